#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drive/CDriveController.h"
#include "platform/AlignedBuffer.h"
#include "platform/DriveClaim.h"
#include "platform/MessageTarget.h"
#include "platform/Thread.h"
#include "report/RunRecord.h"
#include "settings/CLogger.h"
#include "settings/OVTimer.h"
#include "wipe/WipeMessages.h"
#include "wipe/WipeOptions.h"

// The worker that performs one wipe of one drive: the optional format before
// wiping (95/98/ME), the overwrite passes (raw sectors on the NT family, fill
// files on 95/98/ME) with the three-pass read-back, and the final format. It
// reports to its window through messages, asks its questions on the main
// thread, and writes the run's record into the action log.
class DriveWipeThread : public platform::Thread {
 public:
  // Where the thread finds its drive. The defaults are the drive table's:
  // its backend for the letter, its mount point for the drive's files, and
  // a udev change event when the drive changed. Tests replace them.
  struct Environment {
    CDriveController::BackendFactory backends;
    std::string rootFolder;
    std::function<void(char letter)> notifyShell;
    // The drive the person confirmed, resolved when they said Yes. Without
    // backends of a test's own the thread works on this drive only, and
    // stops (20004) as soon as the letter names anything else; without a
    // pin it resolves the letter itself when it is made.
    std::optional<platform::DrivePin> pin;
    // Whether the drive is formatted at the end. Unset: the wizard's
    // "Format when finished" choice as it stands when the thread is made.
    std::optional<bool> formatWhenFinished;
    // Where the format tool's own lines go as they come, besides being
    // kept (FormatterLines); unset: only kept.
    std::function<void(const std::string& line)> formatText;
  };

  DriveWipeThread(platform::MessageTarget* window, bool createSuspended, int32_t overwriteCount,
                  const char* volumeLabel, int32_t fileSystem, char driveLetter, Environment environment = {});
  ~DriveWipeThread() override;

  // Non-zero right after construction: the drive could not be opened, or
  // another run holds it (108).
  int32_t GetErrorCode() const { return errorCode_.load(); }
  // Before the thread is resumed: the run's log record reaches the log in
  // one piece when it ends, for drives run side by side; otherwise each line
  // is written at once.
  void KeepLogRecordWhole() { logRecord_.KeepWhole(); }
  uint32_t GetSectorErrorCount() const { return sectorErrors_.load(); }
  enum class Passes { kNotBegun, kBegun, kDone };
  // How far the passes came; read once the worker has returned.
  bool PassesBegan() const { return passes_ != Passes::kNotBegun; }
  bool PassesDone() const { return passes_ == Passes::kDone; }
  uint64_t GetTotalBytes() const { return totalBytes_.load(); }
  int32_t GetFilesFound() const { return filesFound_; }
  const std::string& GetVolumeLabel() const { return volumeLabel_; }
  bool GetFormatWhenFinished() const { return formatWhenFinished_; }
  // What the run did, for its certificate: read it once the thread has
  // ended (ran is false when Execute never began).
  const report::RunRecord& Record() const { return record_; }
  // The format tool's last different lines (printable, oldest first), the
  // reason a format failed in its own words; read once the worker has
  // returned.
  static constexpr size_t kFormatterLinesKept = 6;
  std::vector<std::string> FormatterLines() const;

  // The phases, called by Execute on the worker thread. Public so that the
  // tests can run one phase on a prepared drive.
  [[nodiscard]] bool OverwritePhase(int32_t passCount);
  [[nodiscard]] bool MakePatternBuffers(int32_t passCount, uint32_t length);
  void FreePatternBuffers();
  [[nodiscard]] bool OverwritePass(const uint8_t* buffer, uint32_t runLength);
  [[nodiscard]] bool VerifyPass(uint32_t runLength);
  [[nodiscard]] bool VerifyFilledArea(uint32_t runLength);
  [[nodiscard]] bool FillFilePasses(char letter, int32_t passCount, uint32_t runLength);
  int32_t CountEntries(const std::string& folder);
  [[nodiscard]] bool DeleteTree(const std::string& folder);
  static bool IsLabelEntry(const uint8_t* entry);
  static bool IsDeletedFillEntry(const uint8_t* entry);

  void ReportError(uint32_t code);
  void ReportProgress(uint8_t phase, int32_t passNumber, float percent);
  void NotifyShell(char letter);
  bool FormatProgress(uint32_t command, uint32_t subAction, void* info);

  CDriveController& Controller() { return controller_; }
  // The pattern the 1-based pass writes: random pairs for pass 3 of 3, else
  // zeros on odd and ones on even passes.
  const uint8_t* PatternForPass(int32_t passNumber) const;

  // After this many writes in a row that move no byte, a fill file is given
  // up (each one is counted as an error).
  static constexpr int kMaxStalledWrites = 3;

 protected:
  void Execute() override;

 private:
  // Every message to the window goes through here, so that whichever end
  // message comes first (finished, failed, or the log's stop) is the only one.
  class WindowLink : public platform::MessageTarget {
   public:
    explicit WindowLink(platform::MessageTarget* window) : window_(window) {}
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool EndPosted() const { return endPosted_.load(); }

   private:
    platform::MessageTarget* window_;
    std::atomic<bool> endPosted_{false};
  };

  // Whether the letter still names the drive the wipe was confirmed for;
  // when it does not, the run is stopped with 20004 and false comes back.
  [[nodiscard]] bool DriveStillChosen();
  static CDriveController::BackendFactory BackendsFor(Environment& environment, char letter);
  int AskOnMainThread(const std::string& text, const std::string& title, int buttons, int icon);
  int AskErrorQuestion(uint32_t code);
  void Log(const std::string& text);
  void LogStamped(const std::string& label);
  LogStop MakeLogStop();
  // Writes the run's record into the log, whole; before every end message.
  void FinishRecord();
  void EndAsStopped();
  // The record's closing lines: the time, `result`, the error count.
  void WriteRecordTail(const char* result);
  void EndRecord(const char* result);
  void PostEnd(uint32_t message, uintptr_t wParam, intptr_t lParam);
  [[nodiscard]] bool FormatTheDrive(bool quick);
  void KeepFormatterLine(const std::string& text);
  std::string DrivePath(const std::string& name) const;
  [[nodiscard]] bool WriteFillFile(const std::string& path, uint64_t size, const uint8_t* buffer, uint32_t writeLength);
  void SleepMs(int ms);
  float PercentAfter(uint64_t runs) const;

  CDriveController controller_;
  // Held from the open to the end: no other run works on this medium.
  std::unique_ptr<platform::DriveClaim> claim_;
  LogRecord logRecord_;
  platform::AlignedBuffer zeroBuffer_, onesBuffer_, randomBuffer_;
  platform::AlignedBuffer readBuffer_;
  char driveLetter_;
  bool logging_ = false;
  // How far the passes came, for the record of a stopped run.
  Passes passes_ = Passes::kNotBegun;
  std::atomic<int32_t> errorCode_{0};
  int32_t filesFound_ = 0;
  int32_t fileSystem_;
  bool ntFlag_ = true;
  int32_t passIndex_ = 0;
  int32_t passCount_;
  std::string volumeLabel_;
  OVTimer stopwatch_;
  std::atomic<uint32_t> sectorErrors_{0};
  mutable std::mutex formatterLinesMutex_;
  std::vector<std::string> formatterLines_;
  std::atomic<uint64_t> totalBytes_{0};
  uint64_t remainingBytes_ = 0;
  bool goOnAfterError_ = false;
  bool formatWhenFinished_ = true;
  float percent_ = 0;
  float step_ = 0;
  double stepExact_ = 0;
  // Bytes moved by one controller call: several runs at once, so the medium
  // sees large transfers; failures are still found and counted run by run.
  uint32_t transferLength_ = 0;
  uint32_t runLength_ = 0;
  // The last progress the window was sent, so it is sent only on a change.
  int lastPhase_ = -1;
  int32_t lastPass_ = -1;
  int lastWhole_ = -1;
  uint32_t lastFileError_ = 0;
  Environment env_;
  report::RunRecord record_;
  WindowLink window_;
};
