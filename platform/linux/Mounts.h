#pragma once
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace platform {

// One line of /proc/self/mountinfo.
struct MountEntry {
  dev_t device = 0;        // major:minor of the mounted device
  dev_t fsDevice = 0;      // the number the file system shows (st_dev of its files)
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;      // e.g. /dev/sdb1
  std::string superOptions;  // the file system's own options (an overlay's lowerdir=...)
};

std::vector<MountEntry> ReadMountInfo(const std::string& path = "/proc/self/mountinfo");

// The block device a path stands for: its st_rdev for a device node; for an
// image file, the loop device it is attached to (if any); 0 otherwise. The
// file is recognised by its device and inode, so a hard link or a
// bind-mounted path to an attached image is the same image.
dev_t DeviceOfPath(const std::string& path);

// What a loop device is attached to. A file is known by its device and
// inode, which a rename, a hard link or a bind mount does not change.
struct LoopBacking {
  dev_t loop = 0;         // the loop device
  dev_t fileDevice = 0;   // the backing file's device and inode
  ino_t inode = 0;
  dev_t blockDevice = 0;  // the backing is itself a device node: its number
};
// Every attached loop device of the machine.
std::vector<LoopBacking> LoopBackings();

// The devices of the machine that hold the running system, and the image
// files behind them. The system is every file system mounted at /, /boot,
// /boot/efi, /efi, /usr or /var and every swap area in use; what holds it is
// each such device, the devices it is built on, the whole disks beneath
// them and every partition of those disks, every device stacked on any of
// these (device mapper, RAID, a loop device over the disk or one of its
// partitions), and the image file behind each of them that is a loop device.
struct SystemDevices {
  std::vector<dev_t> devices;
  std::vector<std::pair<dev_t, ino_t>> files;
  // The root file system is on no block device (an overlay, ZFS, a
  // network): `rootNotice` says so, and `devices` holds what could be found
  // of the disks it depends on.
  bool rootOnBlockDevice = true;
  std::string rootNotice;

  bool HoldsDevice(dev_t device) const;
  bool HoldsFile(dev_t fileDevice, ino_t inode) const;
};
SystemDevices FindSystemDevices(const std::vector<MountEntry>& mounts, const std::string& swaps = "/proc/swaps",
                                const std::string& udevData = "/run/udev/data");

// Where `device` is mounted ("" when it is not). With several mounts of the
// same device the first listed wins: that is the one the system made first.
std::string MountPointOfDevice(dev_t device, const std::vector<MountEntry>& mounts);
std::string MountPointOf(const std::string& path);

// The first line of a file such as a sysfs attribute, without its newline;
// "" when it cannot be read.
std::string ReadFirstLine(const std::string& path);
// The device number a sysfs device folder gives in its "dev" file; 0 when
// it gives none.
dev_t SysfsDevice(const std::string& sysDir);
// The size in bytes of the block device node `path` as sysfs gives it, which
// any user may read, also one who may not open the node; 0 when `path` is no
// block device.
uint64_t SysfsSize(const std::string& path);

// The block device holding the root file system; 0 when "/" is not on a
// block device (a container's overlay, a network root).
dev_t RootDevice(const std::vector<MountEntry>& mounts);

// The block devices `device` is built on (device mapper, RAID), all the way
// down; empty for a plain disk or partition.
std::vector<dev_t> DevicesBeneath(dev_t device);

}  // namespace platform
