/*
 * Gathers what an erasure certificate records about a drive beyond its identity. Outside Windows
 * it resolves the entry's path to the kernel's block node under the sysfs root and climbs to the
 * whole disk when that node is a partition. It then reads the sector size, rotation, serial and
 * transport from sysfs attributes and from the udev database entry keyed by the device number. A
 * path that is not a block device stops after identification. HostName and UserFullName give the
 * machine and account names for the same record.
 */
#include "platform/DriveFacts.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/UDisks.h"
#endif

namespace platform {
namespace {

namespace fs = std::filesystem;

// Strips leading and trailing whitespace; an all-blank string comes back empty because begin meets
// end.
std::string Trimmed(std::string s) {
  size_t begin = 0, end = s.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // A missing, unreadable or empty file gives an empty string, which callers treat as an absent
  // attribute.
  if (!in || !std::getline(in, line)) return {};
  return Trimmed(line);
}

// A value of the device's udev database entry ("E:ID_SERIAL_SHORT=...").
std::string UdevProperty(const fs::path& entry, const std::string& name) {
  std::ifstream in(entry);
  const std::string prefix = "E:" + name + "=";
  std::string line;
  while (std::getline(in, line)) {
    // The '=' in the prefix keeps a longer name that shares its start from matching, so asking for
    // ID_SERIAL never returns ID_SERIAL_SHORT; the first matching line wins.
    if (line.compare(0, prefix.size(), prefix) == 0) return Trimmed(line.substr(prefix.size()));
  }
  return {};
}

// rfind from position 0 can only match at the start, so this tests for a prefix without scanning
// the string.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

DriveFacts ReadDriveFacts(const DriveEntry& entry, const std::string& sysfsRoot, const std::string& udevDataRoot) {
  DriveFacts facts;
  facts.identity = IdentifyDrive(entry, sysfsRoot);
  // Anything not seen as a block device, including a path that could not be examined, is called an
  // image file when it has a path; no sysfs or udev data is read for it.
  if (!facts.identity.device) {
    if (!entry.path.empty()) facts.transport = "image file";
    return facts;
  }
#ifndef _WIN32
  std::error_code ec;
  const fs::path real = fs::canonical(entry.path, ec);
  // When the path cannot be resolved, its own last component is used as the kernel name.
  const std::string name = (ec ? fs::path(entry.path) : real).filename().string();
  const fs::path node = fs::canonical(fs::path(sysfsRoot) / "class" / "block" / name, ec);
  // Without a sysfs node the facts keep their defaults: 512-byte sectors, unknown rotation and an
  // empty serial.
  if (ec) return facts;
  const bool partition = fs::exists(node / "partition");
  // A partition's node lies inside its disk's directory, so the parent holds the queue and device
  // attributes shared by the whole disk.
  const fs::path disk = partition ? node.parent_path() : node;
  const std::string diskName = disk.filename().string();

  const std::string logical = FirstLine(disk / "queue" / "logical_block_size");
  // Only a value that starts with a digit replaces the 512 default.
  if (!logical.empty() && std::isdigit(static_cast<unsigned char>(logical[0]))) {
    facts.logicalSectorSize = static_cast<uint32_t>(std::strtoul(logical.c_str(), nullptr, 10));
  }
  const std::string rotational = FirstLine(disk / "queue" / "rotational");
  // Any value other than "0" or "1" leaves rotation unknown.
  if (rotational == "0" || rotational == "1") facts.rotational = rotational == "1";

  // The serial as udev knows it (from the drive's own identify data), then
  // what the kernel shows for NVMe, SCSI and card devices.
  struct stat st {};
  if (::stat(entry.path.c_str(), &st) == 0) {
    // udev names its entries by block major and minor, so device 8:17 is read from the file
    // "b8:17".
    const fs::path udev = fs::path(udevDataRoot) / ("b" + std::to_string(major(st.st_rdev)) + ":" +
                                                    std::to_string(minor(st.st_rdev)));
    facts.serial = UdevProperty(udev, "ID_SERIAL_SHORT");
    const std::string bus = UdevProperty(udev, "ID_BUS");
    // The bus sets the transport for now; the kernel-name checks below override it for nvme,
    // mmcblk and loop disks.
    if (!bus.empty()) facts.transport = bus;
  }
  if (facts.serial.empty()) facts.serial = FirstLine(disk / "device" / "serial");
  if (facts.serial.empty()) facts.serial = FirstLine(disk / "serial");
  // The storage service is asked only when the real /sys is read, so a test tree never reaches it.
  if (facts.serial.empty() && sysfsRoot == "/sys") facts.serial = udisks::Describe(entry.path).serial;

  if (StartsWith(diskName, "nvme")) {
    facts.transport = "nvme";
  } else if (StartsWith(diskName, "mmcblk")) {
    facts.transport = "mmc";
  } else if (StartsWith(diskName, "loop")) {
    facts.transport = "loop";
  } else if (facts.transport.empty()) {
    // A USB device has "usb" in the path of its device in the tree.
    const fs::path device = fs::canonical(disk / "device", ec);
    // Reached only when no name prefix matched and udev gave no bus.
    if (!ec && device.string().find("/usb") != std::string::npos) facts.transport = "usb";
  }
#endif
  return facts;
}

std::string HostName() {
#ifdef _WIN32
  char name[256];
  DWORD size = sizeof name;
  // On success the size holds the name's length without its terminator.
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
  char name[256] = {};
  // One byte is held back, so the zeroed buffer stays terminated even when a long name is cut
  // short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

std::string UserFullName() {
#ifdef _WIN32
  char name[256];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? std::string(name) : std::string();
#else
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) return {};
  // The comment field is "Full Name,Room,Work phone,Home phone".
  std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
  // find gives npos when there is no comma, and substr then keeps the whole field.
  gecos = Trimmed(gecos.substr(0, gecos.find(',')));
  return gecos.empty() ? std::string(pw->pw_name ? pw->pw_name : "") : gecos;
#endif
}

}  // namespace platform
