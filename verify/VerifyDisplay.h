#pragma once
#include <cstdint>
#include <string>

// Texts the verify window shows and the CLI prints alike.

// The drive size for a sector count as the scan reports it, taken as
// 512-byte sectors whatever the volume's own sector size: KB, then MB or GB
// once the figure reaches 1024, with two decimals ("1439.50 KB" for 2,879).
// Worked in 64 bits, so volumes past 1 TiB (2^31 sectors) show their size
// rather than a negative one.
std::string DriveSizeText(int64_t sectors);

// The share of the drive not clean, in whole percent truncated toward zero:
// dirty / total x 100, 0 when total is 0.
int NotCleanPercent(uint64_t dirtySectors, uint64_t totalSectors);

// The message for a drive that could not be opened or read (verifying and
// viewing only read, so write protection is never the reason).
std::string UnreadableDriveText(char letter);
// A drive that stopped answering during a run (VN_UNREADABLE with 21 or
// 1112): the system's words for a drive that is not ready, without the
// write protection a wipe's message names (a verify only reads).
bool IsDriveNotReady(intptr_t unreadableValue);
inline constexpr char kDriveNotReadyTitle[] = "Drive Not Ready";
inline constexpr char kDriveNotReadyText[] =
    "Failed to access the drive.  Please make sure that there is a disk in the drive and that it is connected.";
// The share of the drive not clean as a report states it: the whole percent
// of NotCleanPercent, or "Less than 1%" when some sector is dirty but the
// percent truncates to 0, so a dirty drive never reads "0%" at a glance.
std::string NotCleanShareText(uint64_t dirtySectors, uint64_t totalSectors);

// How much of the drive a quick run read, as "1 in 640 sectors" or "1 in 10
// clusters"; empty for a full run.
struct VerifySample {
  uint32_t oneIn = 0;       // 0: every unit was read
  const char* unit = "";    // "sectors" or "clusters"
  bool Sampled() const { return oneIn != 0; }
  std::string Text() const;  // "1 in 640 sectors"
};

// The report's verdict over a run that ended with dirty units or errors:
// "37% of drive is not cleaned", with " (12 dirty sectors)" when `withCount`,
// and for a quick run " in the sample (1 in 640 sectors read)".
std::string DirtyReportText(uint64_t dirtySectors, uint64_t totalSectors, bool withCount, const VerifySample& sample);

// The verdict over a run that found nothing: "100% clean" when every sector
// was read; after a quick run, that nothing was found in the sample, how
// much was read and that only a full verify can say more.
std::string CleanReportText(const VerifySample& sample);
