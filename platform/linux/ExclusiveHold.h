#pragma once
#include <string>

#include "platform/DrivePin.h"
#include "platform/linux/MediumChannel.h"

namespace platform::medium {

// Unmounts every file system of the drive: of the device `ch` is open on
// (the node itself, or the loop device an open image is attached to), or
// of what `path` names when nothing is open. Then a block device open for
// writing is held exclusively for as long as it stays open: the desktop
// cannot mount the stick again under the passes (a mount of a device held
// so fails as busy), nor can another program claim it; the exclusive
// descriptor replaces the open one. 0 or the program's error code: busy
// (20003, also when someone else holds the drive exclusively), access
// denied, drive changed (20004).
uint32_t UnmountAndHold(const std::string& path, Channel& ch, const DrivePin* pin);

}  // namespace platform::medium
