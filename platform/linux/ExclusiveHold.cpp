#include "platform/linux/ExclusiveHold.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrorCodes.h"
#include "platform/linux/Errno.h"
#include "platform/linux/Mounts.h"
#include "platform/linux/PinnedOpen.h"
#include "platform/linux/UDisks.h"

namespace platform::medium {
namespace {

// The block device the open drive is: the node itself, or the loop device
// an open image file is attached to (0 for none).
dev_t OpenDevice(const Channel& ch) {
  struct stat st {};
  if (::fstat(ch.fd, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) return st.st_rdev;
  for (const LoopBacking& b : LoopBackings()) {
    if (b.fileDevice == st.st_dev && b.inode == st.st_ino) return b.loop;
  }
  return 0;
}

// With its file systems gone, a drive open for writing is held exclusively
// for as long as it stays open: the desktop cannot mount the stick again
// under the passes (a mount of a device held so fails as busy), nor can
// another program claim it. The exclusive descriptor replaces the open one;
// a drive someone else holds exclusively is in use (20003).
uint32_t HoldExclusively(const std::string& path, Channel& ch, const DrivePin* pin) {
  if (ch.fd < 0 || !ch.blockDevice || ch.writeLocked) return 0;
  const int flags = O_EXCL | (ch.direct ? O_DIRECT : 0);
  int fd = -1;
  if (ch.fromService) {
    // Authorisation is kept for a while: this does not ask the person again.
    bool refused = false;
    fd = udisks::OpenDevice(path, true, flags, nullptr, &refused);
    if (fd < 0) return refused ? errc::kAccessDenied : errc::kWipeFormatFailed;
  } else {
    fd = OpenMedium(path, O_RDWR | flags, pin);
    if (fd < 0 && errno == EXDEV) return errc::kWipeDriveChanged;
    if (fd < 0) return errno == EBUSY ? errc::kWipeFormatFailed : ErrnoToCode(errno, IoOp::Open);
  }
  // The new descriptor must be on the device the open one is on.
  struct stat held {}, now {};
  if (::fstat(ch.fd, &held) != 0 || ::fstat(fd, &now) != 0 || held.st_rdev != now.st_rdev) {
    ::close(fd);
    return errc::kWipeDriveChanged;
  }
  ::close(ch.fd);
  ch.fd = fd;
  return 0;
}

}  // namespace

uint32_t UnmountAndHold(const std::string& path, Channel& ch, const DrivePin* pin) {
  // The device of the drive open here, not whatever the path names now.
  const dev_t device = ch.fd >= 0 ? OpenDevice(ch) : DeviceOfPath(path);
  if (device == 0) return 0;
  // Every mount of the device, one at a time; a bounded number of rounds,
  // so a file system that comes back at once cannot hold the wipe forever.
  for (int round = 0; round < 16; ++round) {
    const std::string mountPoint = MountPointOfDevice(device, ReadMountInfo());
    if (mountPoint.empty()) return HoldExclusively(path, ch, pin);
    if (::umount2(mountPoint.c_str(), 0) == 0) continue;
    if (errno == EBUSY) return errc::kWipeFormatFailed;
    if ((errno != EPERM && errno != EACCES) || !IsBlockNode(path)) return ErrnoToCode(errno, IoOp::Other);
    switch (udisks::Unmount(path, nullptr, device)) {
      case udisks::UnmountResult::kDone: continue;
      case udisks::UnmountResult::kBusy: return errc::kWipeFormatFailed;
      case udisks::UnmountResult::kDenied: return errc::kAccessDenied;
      case udisks::UnmountResult::kFailed: return errc::kWipeFormatFailed;
    }
  }
  return errc::kWipeFormatFailed;
}

}  // namespace platform::medium
