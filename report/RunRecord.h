#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SectorBackend.h"

// What one wipe or verify run really did, for its erasure certificate. The
// run fills it as it goes (never from what it was asked to do); the front end
// adds who ran it and on which machine, then writes the certificate. One per
// run, owned by the run's thread and read after the thread has ended.
namespace report {

// Results of a wipe, as the certificate names them.
inline constexpr const char kErased[] = "Erased";
inline constexpr const char kErasedWithErrors[] = "Erased with errors";
inline constexpr const char kFailed[] = "Failed";
inline constexpr const char kCancelled[] = "Cancelled";
// Verdicts of a verify.
inline constexpr const char kClean[] = "Clean";
inline constexpr const char kNotClean[] = "Not clean";
inline constexpr const char kNotVerified[] = "Not verified";

// The result mark: green for a drive shown clean, amber for a run that did
// its work with errors or was stopped, red for a drive that may hold data.
enum class Mark { kGreen, kAmber, kRed };
Mark MarkOf(const std::string& result);

struct SectorRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Sector ranges in the order they were met, adjacent ones joined; only the
// first kKept are stored, but every sector is counted.
class RangeList {
 public:
  static constexpr size_t kKept = 64;
  void Add(uint64_t first, uint64_t count);
  const std::vector<SectorRange>& Ranges() const { return ranges_; }
  uint64_t RangeCount() const { return rangeCount_; }
  uint64_t SectorCount() const { return sectorCount_; }
  bool Empty() const { return rangeCount_ == 0; }

 private:
  std::vector<SectorRange> ranges_;
  uint64_t rangeCount_ = 0;
  uint64_t sectorCount_ = 0;
  SectorRange last_{};
};

struct DriveSection {
  char letter = 0;
  std::string path;  // device node or image file
  std::string vendor;
  std::string model;
  std::string serial;  // empty: the drive reports none
  uint64_t sizeBytes = 0;
  uint32_t logicalSectorSize = 512;
  std::string transport;  // usb, ata, nvme, mmc, loop, image file, ...
  std::optional<bool> rotational;
};

struct HostSection {
  std::string hostName;
  std::string operatingSystem;
  std::string toolVersion;
  std::string buildStamp;
};

struct PeopleSection {
  std::string operatorName;
  std::string organisation;
  std::string assetTag;
  std::string notes;
};

struct PassRecord {
  int number = 0;  // 1-based
  std::string pattern;
  bool completed = false;   // wrote to the end of the volume
  uint64_t bytesWritten = 0;
  uint32_t writeErrors = 0;
  bool readBack = false;    // this pass was read back
  std::string readBackResult;  // "Clean", "Dirty", "Unreadable", "Stopped"
};

struct WipeSection {
  int level = 0;  // overwrites chosen
  std::string levelName;
  std::string category = "Clear";
  std::vector<PassRecord> passes;
  bool formatRequested = false;
  std::string formatResult;  // "Formatted", "Failed", "Not reached", "Not requested"
  std::string fileSystem;    // the format's, "FAT" or "NTFS"
  std::string label;
};

struct VerifySection {
  bool sampled = false;
  uint64_t sectorsRead = 0;   // 512-byte sectors the scan read
  uint64_t totalSectors = 0;  // of the volume
  std::string fileSystem;     // found on the volume
  uint32_t sectorsPerUnit = 1;
  uint64_t unitsJudged = 0;
  uint64_t dirtyUnits = 0;
  RangeList dirtyRanges;      // in sectors
  uint32_t readErrors = 0;
  bool unreadable = false;    // no readable reference: the scan gave up
};

struct RunRecord {
  enum class Kind { kWipe, kVerify };
  Kind kind = Kind::kWipe;
  DriveSection drive;
  HostSection host;
  PeopleSection people;
  WipeSection wipe;      // kWipe only
  VerifySection verify;  // kVerify only
  int64_t startMs = 0;   // UTC, milliseconds since 1970
  int64_t endMs = 0;
  uint64_t bytesWritten = 0;
  uint64_t bytesRead = 0;
  uint32_t errorCount = 0;
  RangeList errorRanges;  // sectors that could not be written or read
  uint32_t errorCode = 0; // the run's own code, 0 for none
  std::string result;     // one of the results or verdicts above
  bool ran = false;       // the run began (a refused start writes nothing)

  void Begin();  // stamps the start
  void End(const std::string& outcome);  // stamps the end and the result
  PassRecord* Pass(int number);  // the pass of that number, made on first use
};

// One drive of a batch for the batch's summary: its run as recorded (the
// drive described even when the run never began), the result to show and
// the name of its certificate's JSON file (empty when none was written).
struct BatchRow {
  RunRecord record;
  std::string result;
  std::string certificate;
};

// The level names as the wizard shows them and the pass patterns.
std::string LevelName(int passes);
std::string PatternName(int passNumber, int passCount);
// What an overwrite cannot reach on this kind of medium; empty when nothing
// needs saying.
std::string CoverageNote(const DriveSection& drive);

// Where certificates go unless the settings name a folder:
// $XDG_DATA_HOME/Nullifex/Certificates.
std::string DefaultCertificateFolder();

// Milliseconds since 1970, UTC.
int64_t NowMs();
// "2026-12-13T00:44:01Z".
std::string IsoUtc(int64_t ms);
// "01:02:05" (hours grow past 99).
std::string DurationText(int64_t ms);

// Counts the bytes its backend reads successfully into a counter shared with
// the run, so a run learns how much of the medium it really read whichever
// of its controllers did the reading.
class CountingBackend : public platform::SectorBackend {
 public:
  CountingBackend(std::unique_ptr<platform::SectorBackend> inner, std::shared_ptr<std::atomic<uint64_t>> bytesRead)
      : inner_(std::move(inner)), bytesRead_(std::move(bytesRead)) {}
  uint32_t Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  void SetOsFamily(uint16_t family) override { inner_->SetOsFamily(family); }
  uint32_t Read(void* buffer, uint32_t bytes, uint32_t& done) override {
    const uint32_t error = inner_->Read(buffer, bytes, done);
    if (error == 0) bytesRead_->fetch_add(done, std::memory_order_relaxed);
    return error;
  }
  uint32_t Write(const void* buffer, uint32_t bytes, uint32_t& done) override {
    return inner_->Write(buffer, bytes, done);
  }
  uint32_t SetPosition(uint64_t sector) override { return inner_->SetPosition(sector); }
  uint32_t Skip(uint64_t sectors) override { return inner_->Skip(sectors); }
  uint64_t Position() const override { return inner_->Position(); }
  uint32_t ReadAt(uint64_t sector, void* buffer, uint32_t count) override {
    const uint32_t error = inner_->ReadAt(sector, buffer, count);
    if (error == 0) bytesRead_->fetch_add(uint64_t{count} * platform::kSectorBytes, std::memory_order_relaxed);
    return error;
  }
  uint64_t DeviceSize() override { return inner_->DeviceSize(); }
  uint32_t FreeSpace(uint64_t& freeBytes) override { return inner_->FreeSpace(freeBytes); }
  bool GetVolumeInformation(platform::VolumeInformation& info) override { return inner_->GetVolumeInformation(info); }
  uint32_t Flush() override { return inner_->Flush(); }
  uint32_t Unmount() override { return inner_->Unmount(); }
  std::string MediumName() const override { return inner_->MediumName(); }

 private:
  std::unique_ptr<platform::SectorBackend> inner_;
  std::shared_ptr<std::atomic<uint64_t>> bytesRead_;
};

}  // namespace report
