/*
 * Builds the verify texts from sector counts and a quick run's sample. Sizes and percentages are
 * computed here, and the two report verdicts combine the share text, a thousands-grouped count and
 * the sample's "1 in N" phrase.
 */
#include "verify/VerifyDisplay.h"

#include <cctype>
#include <cstdio>

#include "platform/DriveIdentity.h"
#include "platform/ErrorCodes.h"

std::string DriveSizeText(int64_t sectors) {
  // Sectors times 512, divided by 1024, gives KB. For example, 2,097,152 sectors give 1,048,576
  // KB, which divides down to 1024 MB and then to "1.00 GB".
  double x = static_cast<double>(sectors) * 512.0 / 1024.0;
  const char* unit = "KB";
  if (x >= 1024) {
    x /= 1024;
    unit = "MB";
    if (x >= 1024) {
      x /= 1024;
      unit = "GB";
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%1.2f %s", x, unit);
  return text;
}

int NotCleanPercent(uint64_t dirtySectors, uint64_t totalSectors) {
  if (totalSectors == 0) return 0;
  return static_cast<int>(static_cast<double>(dirtySectors) / static_cast<double>(totalSectors) * 100.0);
}

std::string UnreadableDriveText(char letter) {
  // The letter is passed to toupper as an unsigned char, so a byte above 127 never reaches it as a
  // negative value.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return std::string("Drive ") + upper +
         ": could not be opened or read.  Please make sure that there is a disk in the drive, that it is "
         "connected and that you are allowed to read it.";
}

bool IsDriveNotReady(intptr_t unreadableValue) {
  return unreadableValue == static_cast<intptr_t>(errc::kNotReady) ||
         unreadableValue == static_cast<intptr_t>(errc::kNoMediaInDrive);
}

std::string NotCleanShareText(uint64_t dirtySectors, uint64_t totalSectors) {
  const int percent = NotCleanPercent(dirtySectors, totalSectors);
  // One dirty sector in 1,000 truncates 0.1% to 0, so the text says "Less than 1%". Zero dirty
  // sectors still give "0%".
  if (percent == 0 && dirtySectors > 0) return "Less than 1%";
  return std::to_string(percent) + "%";
}

std::string VerifySample::Text() const {
  if (!Sampled()) return {};
  return "1 in " + std::to_string(oneIn) + " " + unit;
}

std::string DirtyReportText(uint64_t dirtySectors, uint64_t totalSectors, bool withCount, const VerifySample& sample) {
  std::string text = NotCleanShareText(dirtySectors, totalSectors) + " of drive is not cleaned";
  if (withCount) text += " (" + platform::GroupThousands(dirtySectors) + " dirty sectors)";
  // The sample phrase is added only after a quick run; a full run's verdict ends at the share and
  // the count.
  if (sample.Sampled()) text += " in the sample (" + sample.Text() + " read)";
  return text;
}

std::string CleanReportText(const VerifySample& sample) {
  if (!sample.Sampled()) return "100% clean";
  return "No dirty sectors in the sample (" + sample.Text() + " read); run a full verify to be sure";
}
