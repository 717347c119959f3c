/*
 * Creates files and folders for the user to keep, and reads small ones back, refusing links and
 * files or folders other users can reach. Each of the three functions reports failure as false,
 * with a text built by Reason ("what path: system message") or its own wording in `error`, and
 * leaves nothing behind that it half made.
 */
#include "platform/SafeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // Windows has no links a user can plant this way
#endif
#ifndef O_CLOEXEC
// A flag the platform lacks is defined as 0, so OR-ing it into the open flags below changes
// nothing there.
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace platform {
namespace {
std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}
}  // namespace

bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode, std::string& error,
                  bool* exists) {
  // Cleared first, so `exists` is true only when open failed with EEXIST.
  if (exists) *exists = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    if (exists) *exists = errno == EEXIST;
    error = Reason("cannot create", path, errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // write may move fewer bytes than asked, so the loop carries on from `done`; a return of 0 is
  // reported as ENOSPC, so the loop cannot spin without progress.
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = Reason("cannot write", path, n < 0 ? errno : ENOSPC);
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
#ifndef _WIN32
  // The data is forced to the medium before success is reported.
  if (ok && ::fsync(fd) != 0) {
    error = Reason("cannot write", path, errno);
    ok = false;
  }
#endif
  // A close error is recorded only when nothing failed before, so the first reason is the one
  // kept.
  if (::close(fd) != 0 && ok) {
    error = Reason("cannot write", path, errno);
    ok = false;
  }
  // Any failure after the file was created removes it; a failed open returned earlier and never
  // touches a file that was already there.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool MakeFolder(const std::string& folder, bool privateFolder, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(folder);
  // Folders above are made with default modes; only the last one is made private.
  if (path.has_parent_path() && path.parent_path() != path) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      error = "cannot make " + path.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
#ifdef _WIN32
  (void)privateFolder;
  fs::create_directory(path, ec);
  if (ec) {
    error = "cannot make " + folder + ": " + ec.message();
    return false;
  }
  return true;
#else
  // EEXIST is accepted so an existing folder passes on to the checks below.
  if (::mkdir(folder.c_str(), privateFolder ? 0700 : 0777) != 0 && errno != EEXIST) {
    error = Reason("cannot make", folder, errno);
    return false;
  }
  struct stat st {};
  // lstat for a private folder, so a link standing in its place is not a folder and is refused.
  if ((privateFolder ? ::lstat(folder.c_str(), &st) : ::stat(folder.c_str(), &st)) != 0) {
    error = Reason("cannot read", folder, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  // Any group or other bit fails: mode 0750 gives 0750 & 077 = 050, so it is refused.
  if (privateFolder && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
    error = folder + " is not a private folder of this user (owner only, mode 0700)";
    return false;
  }
  return true;
#endif
}

bool ReadSmallFile(const std::string& path, size_t maxBytes, bool noFollow, bool ownerOnly, std::string& out,
                   std::string& error) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_BINARY | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    error = Reason("cannot open", path, errno);
    return false;
  }
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + " is not a plain file";
    return false;
  }
#ifndef _WIN32
  if (ownerOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
    ::close(fd);
    error = path + " may be read by others than its owner (it must be mode 0600 and this user's)";
    return false;
  }
#else
  (void)ownerOnly;
#endif
  char buffer[4096];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Reason("cannot read", path, errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Checked after each append: with maxBytes 4096 a file of 4096 bytes passes, one of 4097 fails
    // on the second read. On failure `out` keeps what was read.
    if (out.size() > maxBytes) {
      ::close(fd);
      error = path + " is too large";
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace platform
