#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "drive/CDriveController.h"
#include "platform/DriveClaim.h"
#include "platform/MessageTarget.h"
#include "platform/Thread.h"
#include "report/RunRecord.h"
#include "settings/CLogger.h"
#include "settings/OVTimer.h"
#include "verify/CBitmap.h"
#include "verify/CCleanScan.h"
#include "verify/CleanTest.h"
#include "verify/VerifyMessages.h"

// The worker of one verification run: opens the volume, picks the scan its
// file system needs, reports to its window with WM_VERIFY_NOTIFY, writes the
// verify record to the action log and hands the dirty set over with its last
// message. The window owns the object, starts it, may stop it and destroys
// it after VN_FINISHED.
class DriveVerifyThread : public platform::Thread {
 public:
  // Opens the drive at once (Opened() tells whether that worked). Not
  // created suspended, the run starts at once. `factory` gives the
  // controller its backends (tests); empty means the drive table's.
  DriveVerifyThread(bool createSuspended, bool quick, char driveLetter, platform::MessageTarget* window,
                    CDriveController::BackendFactory factory = {});
  ~DriveVerifyThread() override;

  // False when the volume could not be opened for a reason other than an
  // unrecognised file system (which is verified as plain sectors), or when
  // another run holds the drive (OpenError 108).
  bool Opened() const { return opened_; }
  // Before the thread is resumed: the run's log record reaches the log in
  // one piece when it ends, for drives run side by side; otherwise each line
  // is written at once.
  void KeepLogRecordWhole() { logRecord_.KeepWhole(); }
  uint32_t OpenError() const { return openError_; }

  // Polled by the window while the run goes: dirty sectors so far (dirty
  // clusters x sectors per cluster on NTFS) and the volume's sector count.
  uint32_t DirtySectorsSoFar() const;
  uint64_t TotalSectors() const { return totalSectors_.load(); }
  // The part of the drive the scan has covered, 0 to 1: finer than the
  // posted percent (a run of a megabyte at a time), for the read rate.
  double CoveredFraction() const { return scan_.Covered(); }
  // When the scan began reading what it covers; false until then. The
  // opening before it (a latency-bound stick answers dozens of one-sector
  // probes slowly) is no part of the pass's rate.
  bool PassBegan(std::chrono::steady_clock::time_point* at) const { return scan_.PassBegan(at); }

  // Readable once the run has ended.
  uint32_t DirtyCount() const { return scan_.DirtyCount(); }
  uint32_t ErrorCount() const { return scan_.ErrorCount(); }
  bool Cancelled() const { return cancelled_; }
  // True when the run could not even begin its scan (no memory for the
  // dirty set); it then hands over no set.
  bool SetUnavailable() const { return setUnavailable_; }
  // True when the scan found no readable reference to learn the pattern.
  bool Unreadable() const { return scan_.Unreadable(); }
  // 512-byte sectors in one unit of the handed-over dirty set.
  uint32_t SectorsPerUnit() const { return scan_.SectorsPerUnit(); }
  // How much of the drive a quick run reads; nothing for a full run. Known
  // once the run has chosen its scan.
  VerifySample Sample() const { return scan_.Sample(); }
  char DriveLetter() const { return letter_; }
  const char* VolumeLabel() const { return label_; }
  // What the run did, for its certificate: read it once the run has ended.
  const report::RunRecord& Record() const { return record_; }

  // The pause before a failed read is tried again, for this run's
  // controllers (tests of many bad sectors shorten it). Before the run only.
  void SetRetryPause(std::chrono::milliseconds pause) {
    retryPause_ = pause;
    controller_.SetRetryPause(pause);
  }

  // Where the known-clean samples are read from (default "CleanData.dat" in
  // the program's own data folder).
  void SetCleanSamplePath(std::string path) { cleanSamplePath_ = std::move(path); }

  // "NTFS", "FAT12", "FAT16", "FAT32" or "Unknown".
  static const char* FileSystemText(uint8_t type);

 protected:
  void Execute() override;

 private:
  void Post(uintptr_t code, intptr_t value);
  LogStop StopOnLogFailure();
  void Log(const std::string& text);
  void LogStamped(const std::string& label);
  void WriteRecordTail();
  void FillRecord(const char* fileSystem);

  char letter_;
  platform::MessageTarget* window_;
  // Bytes every controller of the run read from the medium.
  std::shared_ptr<std::atomic<uint64_t>> bytesRead_ = std::make_shared<std::atomic<uint64_t>>(0);
  CDriveController::BackendFactory factory_;
  std::chrono::milliseconds retryPause_{100};
  CDriveController controller_;
  bool quick_ = false;
  // Held from the open to the end: no other run works on this medium.
  std::unique_ptr<platform::DriveClaim> claim_;
  LogRecord logRecord_;
  bool opened_ = false;
  uint32_t openError_ = 0;
  bool cancelled_ = false;
  bool setUnavailable_ = false;
  bool logging_ = false;
  OVTimer timer_;
  CCleanSample sample_;
  std::string cleanSamplePath_ = CCleanSample::DefaultPath();
  char label_[12] = "N/A";
  std::atomic<uint64_t> totalSectors_{0};
  std::atomic<uint32_t> sectorsPerCluster_{1};
  CCleanScan scan_;
  report::RunRecord record_;
  // Kept only when there is no window to hand it to.
  std::unique_ptr<CDirtyBitmap> unclaimed_;
};
