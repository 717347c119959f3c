// The program's folders on Windows: the user's roaming application data
// for the drive map (the settings live in the registry), the local one for
// the demo image, the temporary folder for what lasts one session.
#include <windows.h>

#include <cstdlib>

#include "platform/Paths.h"

namespace platform {
namespace {
std::string FromEnv(const char* name, const std::string& fallback) {
  if (const char* v = std::getenv(name); v && *v) return v;
  return fallback;
}
}  // namespace

std::string ConfigDir() { return FromEnv("APPDATA", "C:\\") + "\\Ostrand"; }
std::string DataDir() { return FromEnv("LOCALAPPDATA", FromEnv("APPDATA", "C:\\")) + "\\Nullifex"; }
std::string RuntimeDir() { return FromEnv("TEMP", "C:\\Windows\\Temp"); }

// The folder the program itself is in, where its data comes with it.
std::string ProgramDataDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string program(path, n);
  const size_t slash = program.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

std::string LogFolderFor(const std::string& folder) { return folder; }

}  // namespace platform
