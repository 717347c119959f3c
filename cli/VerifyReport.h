#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "verify/CBitmap.h"

namespace cli {

// What a verify run has told its window, kept as the verify window keeps
// it, for the single-drive and the batch verify alike.
struct VerifyReport {
  std::string type = "Unknown";
  std::string label = "N/A";
  std::string size = "0 bytes";
  std::string clusterSize = "N/A";
  int percent = 0;
  uint32_t errors = 0;
  uint32_t dirtySectors = 0;
  bool cancelled = false;
  bool unreadable = false;
  // The drive stopped answering: its error (21 or 1112), else 0.
  intptr_t notReady = 0;
  bool finished = false;
  std::unique_ptr<CDirtyBitmap> dirty;

  // Takes one WM_VERIFY_NOTIFY message. Texts are copied: call it while
  // the message's text is sure to live (as the worker sends it).
  void Take(uintptr_t code, intptr_t value);
};

}  // namespace cli
