#include "platform/Paths.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace {
std::string Home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string FromEnv(const char* name, const std::string& fallback) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  return fallback;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// Root's home from the user database, never from the environment a
// desktop user may have handed down.
std::string RootHome() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/' && found->pw_dir[1] != '\0') {
    return found->pw_dir;
  }
  return "/root";
}

// A folder no one but root can change: owned by root and writable by no
// one else, except a sticky folder (/tmp), in which others cannot rename or
// remove what root made.
bool RootHolds(const struct stat& st, bool mustBeClosed) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return !mustBeClosed && (st.st_mode & S_ISVTX) != 0;
}

// Whether root may use the folder `path` (it need not exist yet): every
// folder from / down to it, after resolving links, is root's own, and the
// part still to be made is made in a folder only root can write to.
// `resolved` is the path with its links resolved, which the caller goes on
// with, so a link changed later does not move root's files.
bool SafeForRoot(const std::string& path, std::string& resolved) {
  if (path.empty() || path[0] != '/') return false;
  // "." and ".." would mean something else once the missing part exists.
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "." || part == "..") return false;
    at = end + 1;
  }
  std::string head = path;
  std::string tail;
  char* real = nullptr;
  while ((real = ::realpath(head.c_str(), nullptr)) == nullptr) {
    if (errno != ENOENT) return false;  // not a folder, a loop of links, no access
    const size_t slash = head.rfind('/');
    if (slash == std::string::npos) return false;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  const std::string existing = real;
  std::free(real);
  // Every folder from / to the last existing one, each looked at as it is
  // (a link found now was put there after the path was resolved).
  for (size_t end = 0;;) {
    end = existing.find('/', end + 1);
    const std::string folder = end == std::string::npos ? existing : existing.substr(0, end);
    const bool last = end == std::string::npos;
    struct stat st{};
    if (::lstat(folder.empty() ? "/" : folder.c_str(), &st) != 0) return false;
    // The folder the missing part is made in must be root's alone: in a
    // sticky one, someone else could make that name first.
    if (!RootHolds(st, last && !tail.empty())) return false;
    if (last) break;
  }
  while (!tail.empty() && tail.back() == '/') tail.pop_back();
  resolved = (existing == "/" ? std::string() : existing) + tail;
  if (resolved.empty()) resolved = "/";
  return true;
}

void SayOnce(const std::string& what, const std::string& given, const std::string& used) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (!said.insert(what).second) return;
  std::fprintf(stderr,
               "Nullifex runs as root: %s %s is not root's own, so it is not used; root's own %s is used "
               "instead.\n",
               what.c_str(), given.c_str(), used.c_str());
}

// `given` for any process but root's; for root, `given` when it is root's
// own (links resolved), otherwise `own`.
std::string ForRoot(const std::string& given, const std::string& own, const char* what) {
  if (!RunningAsRoot()) return given;
  std::string resolved;
  if (SafeForRoot(given, resolved)) return resolved;
  std::string ownResolved;
  const std::string use = SafeForRoot(own, ownResolved) ? ownResolved : own;
  SayOnce(what, given, use);
  return use;
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A folder that is this user's alone: made if missing, and then a real
// folder (not a link), owned by this user, closed to everyone else.
bool PrivateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// Without $XDG_RUNTIME_DIR: a folder of this user's own in /tmp, where the
// lock's name is the same for every start, so a second start finds the
// first. When someone else already holds that name, a folder below the
// user's cache folder stands in.
std::string PrivateRuntimeDir() {
  const std::string shared = "/tmp/nullifex-" + std::to_string(::geteuid());
  if (PrivateFolder(shared)) return shared;
  const std::string cache =
      ForRoot(FromEnv("XDG_CACHE_HOME", Home() + "/.cache"), RootHome() + "/.cache", "the cache folder");
  const std::string own = cache + "/nullifex-runtime";
  (void)MakeDirs(cache);
  (void)PrivateFolder(own);
  return own;
}
}  // namespace

std::string ConfigDir() {
  return ForRoot(FromEnv("XDG_CONFIG_HOME", Home() + "/.config") + "/Ostrand", RootHome() + "/.config/Ostrand",
                 "the settings folder");
}

std::string DataDir() {
  return ForRoot(FromEnv("XDG_DATA_HOME", Home() + "/.local/share") + "/Nullifex",
                 RootHome() + "/.local/share/Nullifex", "the data folder");
}

std::string RuntimeDir() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (!given || *given != '/') return PrivateRuntimeDir();
  if (!RunningAsRoot()) return given;
  std::string resolved;
  if (SafeForRoot(given, resolved)) return resolved;
  const std::string own = PrivateRuntimeDir();
  SayOnce("the runtime folder", given, own);
  return own;
}

std::string ProgramDataDir() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  const std::string program(exe, static_cast<size_t>(n));
  const size_t bin = program.rfind('/');
  if (bin == std::string::npos || bin == 0) return {};
  const size_t prefix = program.rfind('/', bin - 1);
  if (prefix == std::string::npos) return {};
  return program.substr(0, prefix) + "/share/nullifex";
}

std::string LogFolderFor(const std::string& folder) {
  if (!RunningAsRoot()) return folder;
  // The log's path is the folder, "/", "Log.txt": an empty folder is /,
  // and a relative one is taken from the current folder, as open(2) does.
  std::string absolute = folder.empty() ? std::string("/") : folder;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return DataDir();
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::string resolved;
  if (SafeForRoot(absolute, resolved)) return resolved;
  const std::string own = DataDir();
  (void)MakeDirs(own);
  SayOnce("the log folder", folder, own);
  return own;
}

}  // namespace platform
