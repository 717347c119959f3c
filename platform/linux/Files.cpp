#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIo.h"

namespace platform {

bool SyncFileData(int fd) { return fdatasync(fd) == 0; }

int OpenForAppend(const std::string& folder, const std::string& name) {
  const int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  // O_NONBLOCK: a pipe planted at the name must not hang the open.
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    errno = openError;
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// On a FAT mount the kernel keeps the DOS attributes; elsewhere the ioctl
// fails and there is nothing to do.
void SetHiddenAttribute(int fd, const std::string&) {
  uint32_t attributes = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0) {
    attributes |= ATTR_HIDDEN;
    (void)ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
  }
}

}  // namespace platform
