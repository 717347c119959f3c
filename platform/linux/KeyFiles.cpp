#include "platform/linux/KeyFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/FileIo.h"

namespace platform::keyfiles {

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

namespace {

// Opens `name` in `folder` without following a link at it, and only when it
// is a regular file (a pipe planted there would hang the open, a device
// would be read or written). -1 with errno otherwise.
int OpenFileIn(const Folder& folder, const std::string& name, int flags, mode_t mode = 0600) {
  const int fd = ::openat(folder.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// A fresh temp file beside `name`, made exclusively under a name no one
// can guess, so nothing already there (a link, someone else's file) is
// ever opened in its place.
int CreateTemp(const Folder& folder, const std::string& name, std::string& temp) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".tmp.";
    for (int i = 0; i < 8; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Folder::Folder(const std::string& dir) {
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0 || ::geteuid() != 0) return;
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd_);
    fd_ = -1;
    errno = EACCES;
  }
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadWholeFile(const Folder& folder, const std::string& name, std::string& text) {
  text.clear();
  if (!folder.Open()) return false;
  int fd = OpenFileIn(folder, name, O_RDONLY);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// A temp file beside the file, flushed, then renamed over it (a rename
// replaces whatever is at the name, a link included, and never writes
// through it), and the folder flushed so the rename itself survives a crash.
bool ReplaceFile(const Folder& folder, const std::string& name, const std::string& text) {
  if (!folder.Open()) return false;
  std::string temp;
  int fd = CreateTemp(folder, name, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) {
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return false;
  }
  // The rename is done; a folder that cannot be flushed (some network
  // file systems) leaves it as durable as that file system makes it.
  (void)::fsync(folder.fd());
  return true;
}

bool LocateKeyText(const std::string& file, std::string& dir, std::string& name) {
  dir = DirOf(file);
  name = NameOf(file);
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  if (st.st_uid != ::geteuid()) {
    errno = EACCES;
    return false;
  }
  char* real = ::realpath(file.c_str(), nullptr);
  if (!real) return false;
  const std::string target = real;
  std::free(real);
  dir = DirOf(target);
  name = NameOf(target);
  return true;
}

FileLock::FileLock(const Folder& folder, const std::string& name) {
  if (!folder.Open()) return;
  fd_ = OpenFileIn(folder, name + ".lock", O_RDWR | O_CREAT);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool KeyFileExists(const std::string& file) {
  struct stat st{};
  return ::lstat(file.c_str(), &st) == 0;
}

}  // namespace platform::keyfiles
