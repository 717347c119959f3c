#include "platform/linux/MediumChannel.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrorCodes.h"
#include "platform/linux/Errno.h"
#include "platform/linux/PinnedOpen.h"
#include "platform/linux/UDisks.h"

namespace platform::medium {

void Channel::DuplicateInto(Channel& copy) const {
  copy.Close();
  copy.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  copy.direct = direct;
  copy.align = align;
  copy.blockDevice = blockDevice;
  copy.writeLocked = writeLocked;
  copy.fromService = fromService;
  copy.size = size;
}

void Channel::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool IsBlockNode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

namespace {

// A user who may not open the device node asks the storage service for a
// descriptor; the service asks polkit, which may show the desktop's password
// dialog, and this waits for the answer. A refusal is access denied. A
// write-protected medium the service reports read-only is opened for reading,
// and every write then fails with 19 as it would for root.
int OpenThroughService(const std::string& path, bool forWrite, bool wantDirect, Channel& ch, const DrivePin* pin) {
  bool write = forWrite;
  if (write && udisks::Describe(path).readOnly) write = false;
  const int fd = udisks::OpenDevice(path, write, wantDirect ? O_DIRECT : 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (pin && (::fstat(fd, &st) != 0 || !MatchesPin(st, *pin))) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  // What the service's open gave, not what was asked: a version that
  // leaves O_DIRECT out gives a descriptor through the page cache.
  const int flags = ::fcntl(fd, F_GETFL);
  ch.direct = wantDirect && flags >= 0 && (flags & O_DIRECT) != 0;
  ch.writeLocked = !write;
  ch.fromService = true;
  return fd;
}

}  // namespace

uint32_t OpenChannel(const std::string& path, bool forWrite, bool wantDirect, Channel& ch, bool mayAsk,
                     const DrivePin* pin) {
  ch.Close();
  ch.fromService = false;
  const int access = forWrite ? O_RDWR : O_RDONLY;
  auto tryOpen = [&](int accessMode) {
    int fd = -1;
    if (wantDirect) {
      fd = OpenMedium(path, accessMode | O_DIRECT, pin);
      if (fd >= 0) {
        ch.direct = true;
        return fd;
      }
      // A file system without O_DIRECT (some FUSE and older tmpfs) refuses
      // it at open with EINVAL: fall back to the page cache.
      if (errno != EINVAL) return -1;
    }
    ch.direct = false;
    return OpenMedium(path, accessMode, pin);
  };
  int fd = tryOpen(access);
  // Neither a block device nor an image file: never opened at all.
  if (fd < 0 && errno == ENOTBLK) return errc::kInvalidFunction;
  if (fd < 0 && errno == EXDEV) return errc::kWipeDriveChanged;
  ch.writeLocked = !forWrite;
  if (const int openError = errno; fd < 0 && (openError == EACCES || openError == EPERM)) {
    // When the permission bits allow the open, the refusal came from the
    // medium (write protection), not from the rights.
    if (udisks::OnlyThroughService(path, forWrite)) {
      if (!mayAsk) return errc::kAccessDenied;
      fd = OpenThroughService(path, forWrite, wantDirect, ch, pin);
      if (fd < 0) return errno == EXDEV ? errc::kWipeDriveChanged : errc::kAccessDenied;
    }
    errno = openError;
  }
  if (fd < 0 && forWrite && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // A write-protected medium still reads: open it read-only and let every
    // write fail with 19, as the system does for a locked floppy.
    fd = tryOpen(O_RDONLY);
    ch.writeLocked = true;
  }
  if (fd < 0) return ErrnoToCode(errno, IoOp::Open);
  ch.fd = fd;

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ch.Close();
    return ErrnoToCode(e, IoOp::Open);
  }
  if (S_ISBLK(st.st_mode)) {
    ch.blockDevice = true;
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) ch.size = bytes;
    int logical = 0;
    if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512) {
      ch.align = static_cast<uint32_t>(logical);
    }
    int readOnly = 0;
    if (::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly) ch.writeLocked = true;
  } else if (S_ISREG(st.st_mode)) {
    ch.size = static_cast<uint64_t>(st.st_size);
  } else {
    ch.Close();
    return errc::kInvalidFunction;
  }
  return 0;
}

void RefreshSize(Channel& ch) {
  if (ch.blockDevice) {
    uint64_t bytes = 0;
    if (::ioctl(ch.fd, BLKGETSIZE64, &bytes) == 0) ch.size = bytes;
  } else {
    struct stat st {};
    if (::fstat(ch.fd, &st) == 0) ch.size = static_cast<uint64_t>(st.st_size);
  }
}

int RawIo(int fd, bool write, uint64_t offset, uint8_t* buf, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write ? ::pwrite(fd, buf + done, bytes - done, static_cast<off_t>(offset + done))
                            : ::pread(fd, buf + done, bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool SetDirect(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

}  // namespace platform::medium
