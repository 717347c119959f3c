#pragma once
#include <string>

namespace platform {

// $XDG_CONFIG_HOME/Ostrand (default ~/.config/Ostrand): the settings key file
// and the drive map live here. Tests point XDG_CONFIG_HOME at a temporary
// folder so they never touch the real user's files. On Windows the folders
// are %APPDATA%\Ostrand, %LOCALAPPDATA%\Nullifex and %TEMP%.
//
// A process running as root takes none of these folders from another user:
// started with a desktop user's environment (sudo -E), the user's folders
// would let that user steer root's writes (a planted link) and choose the
// drive map root wipes by. Such a folder is replaced by root's own, and
// the program says so once on stderr.
std::string ConfigDir();
// $XDG_DATA_HOME/Nullifex (default ~/.local/share/Nullifex): the demo image.
std::string DataDir();
// $XDG_RUNTIME_DIR, or without it a folder of the user's own that the
// program makes, mode 0700 (/tmp/nullifex-<uid>, or below the user's cache
// folder when someone else holds that name): the single-instance lock, the
// update check's download.
std::string RuntimeDir();
// The folder of the program's own read-only data, which comes with the
// program: <prefix>/share/nullifex for a program in <prefix>/bin (the
// folder of the program itself on Windows). Never the current folder.
std::string ProgramDataDir();

// The folder a process running as root may keep its log in: `folder` when
// nobody but root can change what it names, otherwise root's own DataDir()
// (said once on stderr). Any other process gets `folder` unchanged.
std::string LogFolderFor(const std::string& folder);

}  // namespace platform
