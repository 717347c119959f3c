#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/DrivePin.h"

namespace platform {

// Fills the device part of `pin` from the device number: sequence number,
// serial and loop attachment of the disk it belongs to.
void ReadMediumIdentity(dev_t device, DrivePin& pin);
// Whether what `st` describes (an open descriptor's fstat) is the pinned
// drive.
bool MatchesPin(const struct stat& st, const DrivePin& pin);

// Opens a drive's image file or device node with `flags` (O_RDONLY or
// O_RDWR and the like) without touching anything else first. The path is
// looked at before it is opened: a node that is neither a block device nor
// a regular file (a character device, whose open alone may act; a FIFO,
// whose open waits) is never opened, and fails with ENOTBLK. With `pin`,
// what the path leads to must be the pinned drive, or the open fails with
// EXDEV. -1 with errno on failure.
int OpenMedium(const std::string& path, int flags, const DrivePin* pin = nullptr);

}  // namespace platform
