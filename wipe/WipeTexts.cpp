#include "wipe/WipeTexts.h"

#include <cctype>
#include <cstdio>

#include "drive/CDriveController.h"
#include "platform/ErrorCodes.h"
#include "platform/RateMeter.h"
#include "settings/CSettings.h"

namespace {
// The drives changed under the run: said the same way at the start and in
// the middle of it.
WipeMessageText DriveChangedMessage() {
  return {"Drive Changed",
          "The drive letter no longer names the drive you chose to wipe: the drives changed (a drive was plugged "
          "in or removed, or the drive map was edited).  Nullifex stopped before writing anything more, and no "
          "other drive was touched.  The drive you chose may not be clean.  Check which drive is which, then wipe "
          "it again."};
}

std::string Upper(char letter) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}
}  // namespace

WipeMessageText PreFormatQuestion(char driveLetter) {
  const std::string d = Upper(driveLetter);
  return {"Drive " + d + ":",
          "Before wiping drive " + d + ":, Nullifex needs to format the drive.  When you click Ok, a system window "
          "will appear prompting you to format drive " + d +
              ":.  When it appears click \"Start\" and when it finishes click \"Close.\""};
}

WipeMessageText FinalFormatQuestion(char driveLetter) {
  const std::string d = Upper(driveLetter);
  return {"Drive " + d + ":",
          "As a final step in the cleaning process, drive " + d +
              ": needs to be reformatted.  When you click Ok, a system window will appear prompting you to format "
              "drive " + d + ":.  When it appears click \"Start\" and when it finishes click \"Close.\""};
}

WipeMessageText ErrorQuestion(uint32_t code) {
  if (code == errc::kSectorNotFound || code == errc::kWriteFault) {
    return {"Write Error",
            "Nullifex was unable to write to one or more sectors on your drive.  This means the drive probably "
            "contains bad sectors.  Would you like to continue formatting this drive?"};
  }
  if (code == WIPE_ERR_VERIFY_DIRTY) {
    return {"Verification Error",
            "Dirty sectors were encountered on the drive while verifying.  This could be because the drive contains "
            "bad sectors.  Verification will not continue.  Would you like to continue formatting this drive?"};
  }
  return {"Unknown Error",
          "An unknown error occurred and the cleaning process cannot continue.  Would you like to continue "
          "formatting this drive?"};
}

WipeMessageText WipeFailedMessage(uint32_t code) {
  switch (code) {
    case WIPE_ERR_DRIVE_CHANGED:
      return DriveChangedMessage();
    case errc::kWriteProtect:
      return {"Write Protected",
              "This drive is write protected, which will prevent it from being wiped.  You must turn off write "
              "protection before wiping."};
    case errc::kNotReady:
    case errc::kNoMediaInDrive:
      // The drive went away under the run: the same words as when it is
      // missing at the start, not an unknown error.
      return StartErrorMessage(code);
    case WIPE_ERR_VERIFY_DIRTY:
      return {"Verification Failed", "Data verification failed.  You should reboot your computer and try again."};
    case WIPE_ERR_FORMAT_FAILED:
      return {"Format Error",
              "The formatting process did not complete successfully.  Drive cleaning will not continue.  It may be "
              "that the drive is in use by another program.  Please reboot your computer and try again.  When "
              "wiping a drive, always make sure the contents of the drive are not being viewed by Windows Explorer "
              "and that no files on the drive are in use."};
    default:
      return {"Unknown Error",
              "An unknown error occurred and the cleaning process cannot continue.  Try rebooting your computer and "
              "wipe the media again."};
  }
}

WipeMessageText StartErrorMessage(uint32_t code) {
  if (code == WIPE_ERR_DRIVE_CHANGED) return DriveChangedMessage();
  if (code == errc::kNotReady || code == errc::kNoMediaInDrive) {
    return {"Drive Not Ready",
            "Failed to access the drive.  Please make sure that there is a disk in the drive and that it is not "
            "write-protected."};
  }
  if (code == errc::kDriveLocked) {
    return {"Drive In Use",
            "Another wipe or verification of this drive is running.  Wait until it has finished, then try again."};
  }
  if (code == WIPE_ERR_SYSTEM_DRIVE) {
    return {"Cannot Wipe System Drive",
            "The drive you selected is the system drive.  It cannot be wiped with this program.  If you want to "
            "erase all the data on your system drive, please visit " +
                GetBrandingText(kBrandingSiteName) + " for more information on Vastrase."};
  }
  return {"Unknown Error",
          "An unknown error occurred while attempting to wipe the drive.  Please try again.  If you continue to see "
          "this error message, your computer may need to be rebooted."};
}

std::string CancelledWipeState(bool passesBegan, bool passesDone) {
  if (!passesBegan) return "Nothing was written to the drive.";
  if (passesDone) return "The drive is overwritten but not formatted: it has no file system until it is formatted.";
  return "The drive is partly overwritten and has no file system: wipe it again, or format it before you use it.";
}

std::string FormatPlanText(char letter, const FormatPlan& plan, const std::string& typed) {
  const std::string name = FormatKindName(plan.kind);
  std::string text = "After wiping, drive " + Upper(letter) + ": becomes " + name;
  if (plan.kindBySize) text += " (chosen by the drive's size)";
  if (plan.label.empty()) return text + ", with no label.";
  text += ", labelled \"" + plan.label + "\"";
  if (plan.label != typed.substr(0, 11)) text += " (changed to fit " + name + ")";
  return text + ".";
}

std::string RunRateText(const platform::RateMeter& meter, uint64_t bytesAfter) {
  std::string text = meter.Text();
  const double rate = meter.BytesPerSecond();
  if (text.empty() || bytesAfter == 0 || rate <= 0) return text;
  const std::string whole = platform::RateText(rate, meter.SecondsLeft() + static_cast<double>(bytesAfter) / rate);
  const size_t comma = whole.find(", ");
  if (comma == std::string::npos) return text;
  return text + " (whole wipe: " + whole.substr(comma + 2) + ")";
}

std::string ElapsedText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "Elapsed time: %02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buffer;
}
