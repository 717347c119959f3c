// Formatting and labelling a drive. The platform formatter stands in for the
// Windows format library on the NT path and for the shell's format dialog on
// the 95/98/ME path; the attempt loop, the size rules and the error codes
// are the program's own and live here.
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "drive/CDriveController.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/DriveTable.h"
#include "platform/Formatter.h"

namespace {

constexpr uint64_t kFat12Limit = 0x400000;    // 4 MiB
constexpr uint64_t kFat16Limit = 0x20000000;  // 512 MiB
constexpr int kMaxAttempts = 6;
// After a failed attempt the volume gets time to be released by whatever
// held it (a file manager, the kernel's own re-read) before the next one.
constexpr std::chrono::milliseconds kAttemptPause{3000};
constexpr const char kDefaultLabel[] = "CLEANED";

// Passes the formatter's reports on as the callback's commands: 0 progress,
// 11 done, 14 text. A failed "done" also sets the attempt's failed flag, so
// the attempt loop does not depend on what the caller's callback does with
// it. The flag is the call's own: drives formatted side by side each keep
// their attempts apart.
class CallbackObserver : public platform::FormatObserver {
 public:
  CallbackObserver(const FormatCallback& callback, std::atomic<bool>& failed) : callback_(callback), failed_(failed) {}

  bool Percent(uint32_t percent) override {
    uint32_t value = percent;
    return callback_ ? callback_(0, 0, &value) : true;
  }
  bool Text(const std::string& line) override {
    FormatTextOutput out{1, line.c_str()};
    return callback_ ? callback_(14, 0, &out) : true;
  }
  void Done(bool success) override {
    succeeded_ = success;
    if (!success) failed_ = true;
    uint8_t flag = success ? 1 : 0;
    if (callback_) (void)callback_(11, 0, &flag);
  }
  bool Succeeded() const { return succeeded_; }

 private:
  const FormatCallback& callback_;
  std::atomic<bool>& failed_;
  bool succeeded_ = false;
};

// The FAT type for a drive of `size` bytes when the size decides it.
platform::FormatKind FatKindBySize(uint64_t size) {
  return size != 0 && size < kFat12Limit   ? platform::FormatKind::kFat12
         : size != 0 && size < kFat16Limit ? platform::FormatKind::kFat16
                                           : platform::FormatKind::kFat32;
}

// What the format works on: the pinned drive when there is one (with the
// mount point it has now), else what the letter names now.
platform::FormatRequest RequestFor(char letter, const std::optional<platform::DrivePin>& pin,
                                   const platform::DriveEntry* now, platform::FormatKind kind,
                                   const std::string& label, bool quick) {
  platform::FormatRequest request;
  request.letter = letter;
  std::optional<platform::DriveEntry> entry;
  if (pin) {
    entry = pin->entry;
    entry->mountPoint = now ? now->mountPoint : std::string();
    request.pin = pin;
  } else {
    entry = platform::DriveTable::Load().Find(letter);
  }
  if (entry) {
    request.removable = entry->type == platform::DRIVE_REMOVABLE;
    request.devicePath = entry->path;
    request.mountPoint = entry->mountPoint;
  }
  request.kind = kind;
  request.label = label;
  request.quick = quick;
  return request;
}

}  // namespace

FormatPlan PlanFormat(uint64_t sizeBytes, bool removable, bool ntFamily, int32_t fileSystem, const char* label) {
  FormatPlan plan;
  const auto asked = ntFamily && fileSystem == 1 ? platform::FormatKind::kNtfs : platform::FormatKind::kFat32;
  // The same rules as FormatDrive's below.
  if (!ntFamily) {
    plan.kind = FatKindBySize(sizeBytes);
  } else if (removable && sizeBytes != 0 && sizeBytes < kFat16Limit) {
    plan.kind = FatKindBySize(sizeBytes);
  } else {
    plan.kind = asked;
  }
  plan.kindBySize = plan.kind != asked;
  plan.label = platform::FitLabel(plan.kind, label ? label : kDefaultLabel);
  return plan;
}

const char* FormatKindName(platform::FormatKind kind) {
  switch (kind) {
    case platform::FormatKind::kFat12: return "FAT12";
    case platform::FormatKind::kFat16: return "FAT16";
    case platform::FormatKind::kFat32: return "FAT32";
    case platform::FormatKind::kNtfs: return "NTFS";
  }
  return "FAT32";
}

bool CDriveController::FormatDrive(char letter, const char* label, bool quick, const FormatCallback& callback,
                                   int32_t fileSystem) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // The drive is the controller's when it has one, as the format library is
  // handed the controller's root.
  const char root = letter_ ? letter_ : upper;
  platform::Formatter& formatter = platform::CurrentFormatter();

  // A pinned drive is formatted only while its letter still names it: the
  // letters may have moved on since the passes began (a stick pulled, the
  // drive map edited), and a format must never land on another drive.
  platform::DriveEntry now;
  auto pinHolds = [&] {
    if (!pin_) return true;
    if (platform::CheckDrivePin(*pin_, &now) == 0) return true;
    lastError_ = errc::kWipeDriveChanged;
    return false;
  };
  if (!pinHolds()) return false;

  if (osFamily_ != OS_NT) {
    // 95/98/ME: the shell's dialog makes a FAT of the size's kind and keeps
    // the wipe's label; one try, the user's outcome is final.
    const uint64_t size = GetDriveSizeBytes(upper);
    const auto kind = FatKindBySize(size);
    std::atomic<bool> failed{false};
    CallbackObserver observer(callback, failed);
    formatter.Format(RequestFor(root, pin_, &now, kind, label ? label : "", quick), observer);
    if (!observer.Succeeded()) {
      lastError_ = WIPE_ERR_FORMAT_FAILED;
      return false;
    }
    uint32_t hundred = 100;
    if (callback) (void)callback(0, 0, &hundred);
    return true;
  }

  // NT family.
  auto kind = fileSystem == 1 ? platform::FormatKind::kNtfs : platform::FormatKind::kFat32;
  const std::string text = label ? label : kDefaultLabel;
  const uint32_t type = pin_ ? pin_->entry.type : platform::DriveTable::Load().GetDriveType(upper);
  if (type == platform::DRIVE_REMOVABLE) {
    const uint64_t size = GetDriveSizeBytes(upper);
    if (size == 0) {
      lastError_ = errc::kNotReady;
      return false;
    }
    if (size < kFat16Limit) kind = FatKindBySize(size);
  }

  if (!formatter.Available(kind)) {
    platform::Synchronize([] { platform::AskUser("Failed to load FMIFS entry points.", "Error", ButtonsOk, IconError); });
    return false;
  }

  std::atomic<bool> failed{true};
  for (int attempt = 0; attempt < kMaxAttempts && failed; ++attempt) {
    // Each attempt first makes sure the letter still names the drive; the
    // pause after a failed one is time enough for the letters to move.
    if (!pinHolds()) return false;
    const platform::FormatRequest request = RequestFor(root, pin_, &now, kind, text, quick);
    failed = false;
    CallbackObserver observer(callback, failed);
    formatter.Format(request, observer);
    // Only a reported failure tries again; an attempt that never said it
    // was done counts as a success.
    if (failed) std::this_thread::sleep_for(kAttemptPause);
  }
  const bool result = !failed;
  if (!result) lastError_ = WIPE_ERR_FORMAT_FAILED;
  return result;
}
