#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/DriveTable.h"

namespace platform {

// What a drive letter named at the moment the person said Yes. A letter is
// only this program's name for a drive and can come to name another one at
// any time: a stick plugged in or pulled, a loop device attached, the drive
// map edited. So a wipe is resolved once, to the thing itself, and every
// later step (the open, each pass, the unmount, the format) checks that the
// letter still names that same thing before it touches anything.
struct DrivePin {
  char letter = 0;           // upper case
  DriveEntry entry;          // the table's line for the letter then
  bool device = false;       // a block device; otherwise an image file
  uint64_t deviceNumber = 0; // a device: its device number (st_rdev)
  uint64_t fileDevice = 0;   // an image file: the device and inode holding it
  uint64_t inode = 0;
  // What tells one medium in a device from the next one, where the system
  // says it (0 or empty where it does not): the kernel's sequence number of
  // the disk (new for every medium and every loop attachment), the disk's
  // serial as udev knows it, and the device and inode of the file a loop
  // device is attached to.
  uint64_t diskSequence = 0;
  std::string serial;
  uint64_t backingDevice = 0;
  uint64_t backingInode = 0;
};

// Resolves `letter` in `table` to what it names now. Nothing when the letter
// names no drive or its path cannot be examined (a missing image, a node of
// another type).
std::optional<DrivePin> PinDrive(const DriveTable& table, char letter);

// Whether two resolutions are of the same drive, letters aside. Where one
// side could not learn a detail (a serial, a sequence number), that detail
// does not count.
bool SameDrive(const DrivePin& a, const DrivePin& b);

// 0 when the letter still names the pinned drive in the machine's drive
// table now; errc::kWipeDriveChanged when it names another one or none.
// `now` (when given) receives the table's line for the letter as it is now,
// with its current mount point.
uint32_t CheckDrivePin(const DrivePin& pin, DriveEntry* now = nullptr);

// One line for messages: "E: (/dev/sdb1)".
std::string DescribePin(const DrivePin& pin);

}  // namespace platform
