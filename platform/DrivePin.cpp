/*
 * Compares two resolutions of a drive and checks a pin by resolving its letter afresh in the
 * current table, then matching the two.
 */
#include "platform/DrivePin.h"

#include "platform/ErrorCodes.h"

namespace platform {

bool SameDrive(const DrivePin& a, const DrivePin& b) {
  if (a.device != b.device) return false;
  // An image file is matched only by the device and inode that hold it.
  if (!a.device) return a.fileDevice == b.fileDevice && a.inode == b.inode;
  if (a.deviceNumber != b.deviceNumber) return false;
  // A zero sequence, empty serial or zero backing inode on either side counts as unknown and
  // cannot refuse a match.
  if (a.diskSequence != 0 && b.diskSequence != 0 && a.diskSequence != b.diskSequence) return false;
  if (!a.serial.empty() && !b.serial.empty() && a.serial != b.serial) return false;
  if (a.backingInode != 0 && b.backingInode != 0 &&
      (a.backingDevice != b.backingDevice || a.backingInode != b.backingInode)) {
    return false;
  }
  return true;
}

uint32_t CheckDrivePin(const DrivePin& pin, DriveEntry* now) {
  const DriveTable table = DriveTable::Load();
  const std::optional<DrivePin> current = PinDrive(table, pin.letter);
  if (!current || !SameDrive(pin, *current)) return errc::kWipeDriveChanged;
  if (now) *now = current->entry;
  return 0;
}

std::string DescribePin(const DrivePin& pin) {
  return std::string(1, pin.letter) + ": (" + pin.entry.path + ")";
}

}  // namespace platform
