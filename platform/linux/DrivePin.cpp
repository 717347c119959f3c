// Resolving a drive letter to the device or image file itself.
#include "platform/DrivePin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/linux/Mounts.h"
#include "platform/linux/PinnedOpen.h"

namespace platform {
namespace {

std::string SysDir(dev_t d) { return "/sys/dev/block/" + std::to_string(major(d)) + ":" + std::to_string(minor(d)); }

// The serial udev read from the drive ("" when it has none: a loop device,
// a virtual disk).
std::string UdevSerial(dev_t d) {
  std::ifstream in("/run/udev/data/b" + std::to_string(major(d)) + ":" + std::to_string(minor(d)));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("E:ID_SERIAL=", 0) == 0) return line.substr(12);
  }
  return {};
}

}  // namespace

void ReadMediumIdentity(dev_t device, DrivePin& pin) {
  pin.device = true;
  pin.deviceNumber = device;
  // Sequence number, serial and loop attachment belong to the whole disk.
  dev_t disk = device;
  struct stat st {};
  if (::stat((SysDir(device) + "/partition").c_str(), &st) == 0) {
    if (const dev_t parent = SysfsDevice(SysDir(device) + "/..")) disk = parent;
  }
  pin.diskSequence = std::strtoull(ReadFirstLine(SysDir(disk) + "/diskseq").c_str(), nullptr, 10);
  pin.serial = UdevSerial(disk);
  pin.backingDevice = pin.backingInode = 0;
  for (const LoopBacking& b : LoopBackings()) {
    if (b.loop == disk) {
      pin.backingDevice = b.fileDevice;
      pin.backingInode = b.inode;
    }
  }
}

bool MatchesPin(const struct stat& st, const DrivePin& pin) {
  if (S_ISBLK(st.st_mode)) {
    if (!pin.device) return false;
    DrivePin now;
    ReadMediumIdentity(st.st_rdev, now);
    return SameDrive(pin, now);
  }
  return S_ISREG(st.st_mode) && !pin.device && st.st_dev == pin.fileDevice && st.st_ino == pin.inode;
}

int OpenMedium(const std::string& path, int flags, const DrivePin* pin) {
  // A descriptor that only names the file: taking it runs no driver's open.
  const int named = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (named < 0) return -1;
  struct stat st {};
  if (::fstat(named, &st) != 0) {
    const int e = errno;
    ::close(named);
    errno = e;
    return -1;
  }
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    ::close(named);
    errno = ENOTBLK;
    return -1;
  }
  if (pin && !MatchesPin(st, *pin)) {
    ::close(named);
    errno = EXDEV;
    return -1;
  }
  // Opened again through the descriptor: the file examined is the file
  // opened, whatever the path has come to name meanwhile.
  const int fd = ::open(("/proc/self/fd/" + std::to_string(named)).c_str(), flags | O_CLOEXEC);
  const int e = errno;
  ::close(named);
  errno = e;
  return fd;
}

std::optional<DrivePin> PinDrive(const DriveTable& table, char letter) {
  const std::optional<DriveEntry> entry = table.Find(letter);
  if (!entry || entry->path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(entry->path.c_str(), &st) != 0) return std::nullopt;
  DrivePin pin;
  pin.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  pin.entry = *entry;
  if (S_ISBLK(st.st_mode)) {
    ReadMediumIdentity(st.st_rdev, pin);
  } else if (S_ISREG(st.st_mode)) {
    pin.fileDevice = st.st_dev;
    pin.inode = st.st_ino;
  } else {
    return std::nullopt;
  }
  return pin;
}

}  // namespace platform
