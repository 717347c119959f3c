#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/DriveIdentity.h"
#include "platform/DriveTable.h"

namespace platform {

// What an erasure certificate names a drive by, beyond what the
// confirmation shows: the serial number, the logical sector size, how it is
// attached and whether it spins.
struct DriveFacts {
  DriveIdentity identity;
  std::string serial;              // empty: the drive reports none
  uint32_t logicalSectorSize = 512;
  std::string transport;           // "usb", "ata", "nvme", "mmc", "loop", "image file", ... ; empty: unknown
  std::optional<bool> rotational;  // unknown for an image file
};

// Reads them now. `sysfsRoot` and `udevDataRoot` are where the kernel's
// device tree and udev's database live (tests give folders of their own).
DriveFacts ReadDriveFacts(const DriveEntry& entry, const std::string& sysfsRoot = "/sys",
                          const std::string& udevDataRoot = "/run/udev/data");

// The machine's host name; empty when it cannot be read.
std::string HostName();
// The user's full name from the account database (its first comment field),
// or the login name when that is empty.
std::string UserFullName();

}  // namespace platform
