/*
 * Folds the verify worker's notifications, one code and value at a time, into the report that the
 * command and batch read.
 */
#include "cli/VerifyReport.h"

#include "cli/CliSupport.h"
#include "verify/VerifyDisplay.h"
#include "verify/VerifyMessages.h"

namespace cli {

void VerifyReport::Take(uintptr_t code, intptr_t value) {
  switch (code) {
    // Clamped to 0..100: 130 becomes 100, -5 becomes 0.
    case VN_PROGRESS: percent = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value); break;
    case VN_FINISHED:
      // The value carries the dirty-unit bitmap, which the report holds from now on, replacing any
      // earlier one.
      dirty.reset(reinterpret_cast<CDirtyBitmap*>(value));
      finished = true;
      break;
    case VN_UNREADABLE:
      // -1 and a not-ready code are checked separately.
      if (value == -1) unreadable = true;
      if (IsDriveNotReady(value)) notReady = value;
      break;
    case VN_ERROR_COUNT: errors = static_cast<uint32_t>(value); break;
    case VN_DIRTY_SECTORS: dirtySectors = static_cast<uint32_t>(value); break;
    // The text is copied now, while the worker's string still lives.
    case VN_FS_TYPE: type = reinterpret_cast<const char*>(value); break;
    case VN_CANCELLED: cancelled = true; break;
    case VN_TOTAL_SECTORS: size = DriveSizeText(static_cast<int64_t>(value)); break;
    case VN_CLUSTER_SIZE:
      // A zero leaves the earlier text.
      if (value != 0) clusterSize = Thousands(static_cast<uint64_t>(value)) + " bytes";
      break;
    case VN_VOLUME_LABEL: label = reinterpret_cast<const char*>(value); break;
    default: break;
  }
}

}  // namespace cli
