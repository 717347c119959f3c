// Builds with AddressSanitizer: fontconfig keeps a few caches for the life
// of the process and never frees them (the windows' fonts, and pango's when
// a certificate is drawn, in the windows and in nullifex-cli alike), and so
// does libdbus, which the X11 platform plugin brings in (one block at exit in
// the windows' tests under Xvfb); they are not leaks of this program.
// Compiled into each executable that draws text (a static library's object
// would not be linked, as nothing refers to it).
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif
