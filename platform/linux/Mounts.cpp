#include "platform/linux/Mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' &&
        s[i + 1] <= '7' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

dev_t SysfsDevice(const std::string& sysDir) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(ReadFirstLine(sysDir + "/dev").c_str(), "%u:%u", &major, &minor) != 2) return 0;
  return makedev(major, minor);
}

uint64_t SysfsSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  // The "size" attribute counts 512-byte units whatever the device's sector.
  const std::string sectors = ReadFirstLine("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                            std::to_string(minor(st.st_rdev)) + "/size");
  return sectors.empty() ? 0 : std::strtoull(sectors.c_str(), nullptr, 10) * 512;
}

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
  std::vector<MountEntry> mounts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) != 2) continue;
    MountEntry m;
    m.device = makedev(major, minor);
    m.fsDevice = m.device;
    m.mountPoint = Unescape(f[4]);
    m.fsType = f[dash + 1];
    m.source = Unescape(f[dash + 2]);
    if (dash + 3 < f.size()) m.superOptions = Unescape(f[dash + 3]);
    // A file system whose st_dev is not its device (btrfs) still names the
    // device as its source.
    if (major == 0 && m.source.rfind("/dev/", 0) == 0) {
      struct stat st {};
      if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) m.device = st.st_rdev;
    }
    mounts.push_back(std::move(m));
  }
  return mounts;
}

dev_t DeviceOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) return st.st_rdev;
  if (!S_ISREG(st.st_mode)) return 0;
  for (const LoopBacking& b : LoopBackings()) {
    if (b.fileDevice == st.st_dev && b.inode == st.st_ino) return b.loop;
  }
  return 0;
}

std::vector<LoopBacking> LoopBackings() {
  std::vector<LoopBacking> found;
  DIR* dir = ::opendir("/sys/block");
  if (!dir) return found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    const std::string sys = "/sys/block/" + name;
    std::string backing = ReadFirstLine(sys + "/loop/backing_file");
    if (backing.empty()) continue;
    LoopBacking b;
    b.loop = SysfsDevice(sys);
    if (b.loop == 0) continue;
    // The kernel keeps the backing file's device and inode; its path in
    // sysfs may be stale (renamed, deleted). Asking needs the device open,
    // which an ordinary user may not do: the path is the fallback.
    const int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    loop_info64 info {};
    if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
      b.fileDevice = static_cast<dev_t>(info.lo_device);
      b.inode = static_cast<ino_t>(info.lo_inode);
    }
    if (fd >= 0) ::close(fd);
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
      backing.resize(backing.size() - deleted.size());
    }
    struct stat st {};
    if (::stat(backing.c_str(), &st) == 0) {
      if (b.inode == 0) {
        b.fileDevice = st.st_dev;
        b.inode = st.st_ino;
      }
      if (S_ISBLK(st.st_mode) && st.st_dev == b.fileDevice && st.st_ino == b.inode) b.blockDevice = st.st_rdev;
    }
    found.push_back(b);
  }
  ::closedir(dir);
  return found;
}

std::string MountPointOfDevice(dev_t device, const std::vector<MountEntry>& mounts) {
  if (device == 0) return {};
  for (const auto& m : mounts) {
    if (m.device == device) return m.mountPoint;
  }
  return {};
}

std::string MountPointOf(const std::string& path) {
  return MountPointOfDevice(DeviceOfPath(path), ReadMountInfo());
}

dev_t RootDevice(const std::vector<MountEntry>& mounts) {
  // The last mount on "/" is the one in force.
  const MountEntry* rootMount = nullptr;
  for (const auto& m : mounts) {
    if (m.mountPoint == "/") rootMount = &m;
  }
  if (!rootMount) return 0;
  if (major(rootMount->device) != 0) return rootMount->device;
  // Btrfs (and other file systems with subvolumes) show an anonymous device
  // number; the device node they were mounted from is the real one. An
  // overlay or a network root has no node.
  struct stat st {};
  if (rootMount->source.rfind("/dev/", 0) == 0 && ::stat(rootMount->source.c_str(), &st) == 0 &&
      S_ISBLK(st.st_mode)) {
    return st.st_rdev;
  }
  return 0;
}

std::vector<dev_t> DevicesBeneath(dev_t device) {
  std::vector<dev_t> found;
  std::vector<dev_t> pending{device};
  // Device mapper, RAID and the like list the devices they are built on in
  // "slaves"; each of those may be built on others in turn.
  while (!pending.empty() && found.size() < 256) {
    const dev_t d = pending.back();
    pending.pop_back();
    const std::string slaves =
        "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d)) + "/slaves";
    DIR* dir = ::opendir(slaves.c_str());
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const dev_t below = SysfsDevice(slaves + "/" + entry->d_name);
      if (below == 0 || std::find(found.begin(), found.end(), below) != found.end()) continue;
      found.push_back(below);
      pending.push_back(below);
    }
    ::closedir(dir);
  }
  return found;
}

}  // namespace platform

namespace platform {
namespace {

std::string SysDir(dev_t d) {
  return "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

bool IsBlockDevice(dev_t d) {
  struct stat st {};
  return d != 0 && ::stat(SysDir(d).c_str(), &st) == 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// The devices named in a device's "holders" (built on it) or "slaves"
// (it is built on them) folder.
std::vector<dev_t> Linked(dev_t d, const char* folder) {
  std::vector<dev_t> out;
  const std::string dir = SysDir(d) + "/" + folder;
  for (const std::string& name : Names(dir)) {
    if (const dev_t linked = SysfsDevice(dir + "/" + name)) out.push_back(linked);
  }
  return out;
}

std::vector<dev_t> PartitionsOf(dev_t disk) {
  std::vector<dev_t> out;
  const std::string dir = SysDir(disk);
  struct stat st {};
  for (const std::string& name : Names(dir)) {
    if (::stat((dir + "/" + name + "/partition").c_str(), &st) == 0) {
      if (const dev_t p = SysfsDevice(dir + "/" + name)) out.push_back(p);
    }
  }
  return out;
}

dev_t WholeDiskOf(dev_t d) {
  struct stat st {};
  if (::stat((SysDir(d) + "/partition").c_str(), &st) != 0) return d;
  const dev_t parent = SysfsDevice(SysDir(d) + "/..");
  return parent ? parent : d;
}

// The block device behind a file system's device number: the number itself,
// or for a file system that shows an anonymous one (btrfs), the device node
// it was mounted from.
dev_t BlockDeviceOfFileSystem(dev_t fsDevice, const std::vector<MountEntry>& mounts) {
  if (IsBlockDevice(fsDevice)) return fsDevice;
  for (const auto& m : mounts) {
    if (m.fsDevice == fsDevice) {
      struct stat st {};
      if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        return st.st_rdev;
      }
    }
  }
  return 0;
}

dev_t BlockDeviceOfPath(const std::string& path, const std::vector<MountEntry>& mounts) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return BlockDeviceOfFileSystem(st.st_dev, mounts);
}

dev_t BlockDeviceOfMount(const MountEntry& m) {
  if (major(m.device) != 0 && IsBlockDevice(m.device)) return m.device;
  struct stat st {};
  if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    return st.st_rdev;
  }
  return 0;
}

// The swap areas in use: a partition by its node, a swap file by the device
// of the file system holding it.
std::vector<dev_t> SwapDevices(const std::string& swaps, const std::vector<MountEntry>& mounts) {
  std::vector<dev_t> out;
  std::ifstream in(swaps);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    name = Unescape(name);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) continue;
    if (S_ISBLK(st.st_mode)) {
      out.push_back(st.st_rdev);
    } else if (const dev_t d = BlockDeviceOfFileSystem(st.st_dev, mounts)) {
      out.push_back(d);
    }
  }
  return out;
}

// The devices of a ZFS pool, as udev names its members.
std::vector<dev_t> PoolMembers(const std::string& pool, const std::string& udevData) {
  std::vector<dev_t> out;
  for (const std::string& name : Names(udevData)) {
    unsigned maj = 0, min = 0;
    if (std::sscanf(name.c_str(), "b%u:%u", &maj, &min) != 2) continue;
    std::ifstream in(udevData + "/" + name);
    bool member = false, ours = false;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "E:ID_FS_TYPE=zfs_member") member = true;
      if (line == "E:ID_FS_LABEL=" + pool) ours = true;
    }
    if (member && ours) out.push_back(makedev(maj, min));
  }
  return out;
}

// The folders an overlay is made of.
std::vector<std::string> OverlayFolders(const std::string& options) {
  std::vector<std::string> folders;
  std::istringstream parts(options);
  std::string part;
  while (std::getline(parts, part, ',')) {
    for (const char* key : {"lowerdir=", "upperdir=", "workdir="}) {
      if (part.rfind(key, 0) != 0) continue;
      std::istringstream dirs(part.substr(std::strlen(key)));
      std::string dir;
      while (std::getline(dirs, dir, ':')) {
        if (!dir.empty()) folders.push_back(dir);
      }
    }
  }
  return folders;
}

}  // namespace

bool SystemDevices::HoldsDevice(dev_t device) const {
  return device != 0 && std::find(devices.begin(), devices.end(), device) != devices.end();
}

bool SystemDevices::HoldsFile(dev_t fileDevice, ino_t inode) const {
  return std::find(files.begin(), files.end(), std::make_pair(fileDevice, inode)) != files.end();
}

SystemDevices FindSystemDevices(const std::vector<MountEntry>& mounts, const std::string& swaps,
                                const std::string& udevData) {
  SystemDevices found;
  std::vector<dev_t> seeds;
  static const char* const kSystemFolders[] = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var"};
  for (const char* folder : kSystemFolders) {
    // The last mount on a folder is the one in force.
    const MountEntry* in = nullptr;
    for (const auto& m : mounts) {
      if (m.mountPoint == folder) in = &m;
    }
    if (!in) continue;
    const dev_t device = BlockDeviceOfMount(*in);
    if (device != 0) {
      seeds.push_back(device);
      continue;
    }
    if (std::strcmp(folder, "/") != 0) continue;
    found.rootOnBlockDevice = false;
    found.rootNotice = "The root file system is not on a block device (" + in->fsType + " from " + in->source +
                       "): every disk it could be traced to is refused as the system drive.";
    if (in->fsType == "overlay") {
      for (const std::string& dir : OverlayFolders(in->superOptions)) {
        if (const dev_t d = BlockDeviceOfPath(dir, mounts)) seeds.push_back(d);
      }
    } else if (in->fsType == "zfs") {
      const std::string pool = in->source.substr(0, in->source.find('/'));
      for (const dev_t d : PoolMembers(pool, udevData)) seeds.push_back(d);
    }
  }
  for (const dev_t d : SwapDevices(swaps, mounts)) seeds.push_back(d);

  const std::vector<LoopBacking> loops = LoopBackings();
  std::set<dev_t> seen;
  std::vector<dev_t> work;
  auto add = [&](dev_t d) {
    if (IsBlockDevice(d) && seen.insert(d).second) work.push_back(d);
  };
  for (const dev_t d : seeds) add(d);
  // A bounded walk: a machine with thousands of devices still ends.
  while (!work.empty() && seen.size() < 4096) {
    const dev_t d = work.back();
    work.pop_back();
    for (const dev_t below : Linked(d, "slaves")) add(below);
    const dev_t disk = WholeDiskOf(d);
    add(disk);
    for (const dev_t p : PartitionsOf(disk)) add(p);
    for (const dev_t p : PartitionsOf(d)) add(p);
    for (const dev_t above : Linked(d, "holders")) add(above);
    for (const LoopBacking& b : loops) {
      if (b.blockDevice == d) add(b.loop);
      if (b.loop != d) continue;
      if (b.blockDevice != 0) {
        add(b.blockDevice);
      } else if (b.inode != 0) {
        // The image behind a system device, and the disk that holds it.
        found.files.emplace_back(b.fileDevice, b.inode);
        add(BlockDeviceOfFileSystem(b.fileDevice, mounts));
      }
    }
  }
  found.devices.assign(seen.begin(), seen.end());
  return found;
}

}  // namespace platform
