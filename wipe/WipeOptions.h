#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/DrivePin.h"

// What the wizard hands to the wipe window.
struct WipeOptions {
  char driveLetter = 0;     // as the drive list holds it
  std::string volumeLabel;  // at most 11 characters, may be empty
  int32_t overwriteCount = 1;  // 1, 3, 7 or 12
  int32_t fileSystem = 32;     // 1 NTFS, 32 FAT
  bool formatWhenFinished = true;
  // What the letter named when the person confirmed: the wipe works on that
  // drive only. Without it the wipe window resolves the letter itself.
  std::optional<platform::DrivePin> pin;
};

// The wizard's "Format when finished (recommended)" choice: true at start,
// never stored. The wipe thread reads it when it is made.
extern std::atomic<bool> FormatWhenFinished;
