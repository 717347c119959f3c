#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "drive/CDriveController.h"
#include "platform/AlignedBuffer.h"
#include "platform/MessageTarget.h"
#include "verify/CBitmap.h"
#include "verify/CNumberSet.h"
#include "verify/CleanTest.h"
#include "verify/FatLayout.h"
#include "verify/NtfsLayout.h"
#include "verify/VerifyDisplay.h"

struct CScanReaders;  // the read-ahead workers of a scan (ScanReading.h)

// The clean scans of one verification run: they read the volume through the
// run's controller, mark every dirty unit (a sector on raw and FAT volumes, a
// cluster on NTFS) in the dirty set, count unreadable sectors and post
// WM_VERIFY_NOTIFY messages to the window. The verify thread owns one per
// run; the fuzz target and the tests drive one directly.
class CCleanScan {
 public:
  using TerminateCheck = std::function<bool()>;

  // Sectors read per request by the full scans. The clean rules judge 64
  // sectors at a time; reading 2048 (1 MiB) in one aligned request keeps a
  // direct-I/O scan near the medium's speed. A request that fails is read
  // again 64 sectors at a time so the bad-sector lists stay exact.
  static constexpr uint32_t kReadSectors = 2048;
  static constexpr uint32_t kJudgeSectors = 64;
  static constexpr uint32_t kQuickStride = 640;
  static constexpr uint32_t kMaxReferenceAttempts = 65535;
  static constexpr uint32_t kSystemRecords = 32;
  // The first MFT record a fresh format may leave unused after the system
  // records: from here on every record is judged for what a file left.
  static constexpr uint32_t kFirstFileRecord = 24;

  CCleanScan(CDriveController& drive, platform::MessageTarget* window, TerminateCheck terminated,
             bool quick);
  CCleanScan(const CCleanScan&) = delete;
  CCleanScan& operator=(const CCleanScan&) = delete;

  // One bit per unit, units 0 to unitCount inclusive. False when the set
  // cannot be allocated.
  [[nodiscard]] bool CreateDirtySet(uint64_t unitCount, bool unitsAreSectors);
  // Opens another controller on the scan's drive for reading ahead (null
  // when it cannot). Without one, the scan reads ahead on its own controller.
  using ReaderFactory = std::function<std::unique_ptr<CDriveController>()>;
  void SetReaderFactory(ReaderFactory factory) { readerFactory_ = std::move(factory); }
  // NTFS runs only; the sample must outlive the scan.
  void SetCleanSample(const CCleanSample* sample) { sample_ = sample; }

  void ScanRaw();
  void ScanFat(uint8_t kind);
  // `boot` must describe a valid geometry (NtfsGeometryOf(boot).valid).
  void ScanNtfs(const NtfsBoot& boot);
  void CheckSystemRecords();
  // Every MFT record from kFirstFileRecord to the end of $MFT's data, read
  // through its run list (learnt by CheckSystemRecords from record 0) a
  // buffer at a time: a record in use past the system records is a file or
  // folder; an unused one is clean only when it holds at most a bare
  // standard information attribute and nothing past its end.
  void CheckFileRecords();
  // False when the cluster walk was skipped (no volume bitmap, fewer than two
  // extent numbers, or no readable reference).
  bool ScanNtfsClusters();

  bool IsCleanBlock(std::span<const uint8_t> block, bool pairMode, uint8_t referenceByte) const {
    return ::IsCleanBlock(block, pairMode, referenceByte, sample_);
  }
  bool MatchesCleanSample(std::span<const uint8_t> block) const {
    return sample_ != nullptr && sample_->Matches(block);
  }
  // Counts a unit the first time it is found dirty and marks it.
  void MarkUnitDirty(uint64_t unit);
  // After a failed read: every sector the controller could not read is an
  // error and makes its unit dirty; then VN_ERROR_COUNT is posted.
  void RecordReadErrors();
  // Sectors the volume claims that lie past the end of the medium: each
  // counts as a sector that could not be read.
  void RecordMissingSectors(uint64_t count);

  // Readable from any thread while the scan runs.
  uint32_t DirtyCount() const { return dirtyCount_.load(std::memory_order_relaxed); }
  uint32_t ErrorCount() const { return errorCount_.load(std::memory_order_relaxed); }
  // The part of the drive covered so far, 0 to 1, as finely as the scan
  // knows it: the posted percent moves in whole steps.
  double Covered() const { return covered_.load(std::memory_order_relaxed); }
  // When the scan began reading the volume's sectors for what it covers
  // (the opening, the layout and the reference come before): false until
  // then. The rate of a pass counts from here, as the bytes covered do.
  bool PassBegan(std::chrono::steady_clock::time_point* at) const {
    const int64_t ticks = passBegan_.load(std::memory_order_acquire);
    if (ticks == 0) return false;
    *at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    return true;
  }
  bool HasDirtySet() const { return hasDirtySet_.load(); }
  bool UnitsAreSectors() const { return unitsAreSectors_.load(); }

  // 512-byte sectors in one unit of the dirty set.
  uint32_t SectorsPerUnit() const { return sectorsPerUnit_; }
  bool Cancelled() const { return cancelled_; }
  bool Quick() const { return quick_; }
  // A quick scan reads one sector in kQuickStride, or on NTFS one cluster
  // in ten.
  VerifySample Sample() const {
    if (!quick_) return {};
    return UnitsAreSectors() ? VerifySample{kQuickStride, "sectors"} : VerifySample{10, "clusters"};
  }
  bool Unreadable() const { return unreadable_; }
  const ReferencePattern& Pattern() const { return pattern_; }

  CDirtyBitmap* DirtySet() { return dirty_.get(); }
  std::unique_ptr<CDirtyBitmap> TakeDirtySet();
  const CBitmap* VolumeBitmap() const { return bitmap_.get(); }
  uint64_t VolumeBitmapBitCount() const { return bitmapBitCount_; }
  const CNumberSet* SystemExtents() const { return extents_.get(); }
  // The volume bitmap and the system extents.
  void ReleaseNtfsState();

 private:
  void Post(uintptr_t code, intptr_t value);
  void PostProgress(uint64_t done, uint64_t whole, float scale);
  bool StopRequested();
  void GiveUpUnreadable();

  // Raw and FAT: the first readable sector from `first` (up to `last`).
  bool FindSectorReference(uint64_t first, uint64_t last);
  // Reads `count` sectors at `first` and calls judge(sector, bytes) for every
  // sector of a successful read; unreadable pieces go to RecordReadErrors.
  template <typename Judge>
  void ReadAndJudge(uint64_t first, uint32_t count, Judge&& judge);
  // Judges a run already read into `buf` (readOk), or reads it again piece
  // by piece when its read failed.
  template <typename Judge>
  void JudgeRead(uint8_t* buf, uint64_t first, uint32_t count, bool readOk, Judge&& judge);
  // Sectors from..last, full (read ahead in long runs) or quick (one in
  // every kQuickStride); false when stopped by a terminate request.
  // `wholeRunClean(first, bytes)` may declare a whole run clean at once (a
  // run of nothing but wipe residue), sparing the sector-by-sector judging.
  // `sample`: one sector in every kQuickStride instead of all.
  template <typename Judge, typename Bulk>
  bool ScanSectors(uint64_t from, uint64_t last, uint64_t progressWhole, Judge&& judge, Bulk&& wholeRunClean,
                   bool sample, float progressScale = 100.0f);
  // Zeros, or the wipe's pattern (a run of zeros may lead it).
  bool IsBlankSector(std::span<const uint8_t> bytes) const;
  // Blank, or wholly one of the patterns a wipe's passes leave.
  bool IsWipeResidue(std::span<const uint8_t> bytes) const;
  // Every sector from `from` to the drive's last: blank, or one the file
  // system keeps there (`formatted` says which: asked with an empty span,
  // whether the sector is such a place at all).
  using FormattedSector = std::function<bool(uint64_t sector, std::span<const uint8_t> bytes)>;
  void JudgeTail(uint64_t from, uint64_t progressWhole, float progressScale = 100.0f,
                 const FormattedSector& formatted = {});

  void MakeReaders(CScanReaders& pool);
  void JudgeRawSector(uint64_t sector, std::span<uint8_t> bytes);
  void JudgeFatSector(const FatRegions& fat, uint64_t sector, std::span<uint8_t> bytes);
  // The sectors before the first FAT, judged by what a formatter puts there.
  void JudgeFatReservedArea(const FatRegions& fat, uint64_t last);
  bool IsBlankFolderSector(std::span<const uint8_t> bytes) const;
  // FAT32: the clusters of the root folder's chain after its first.
  void JudgeFat32RootChain(const FatRegions& fat, uint64_t last);

  bool ReadVolumeBitmap(const FirstRun& run, uint64_t dataSize);
  // The root folder's index (record 5): entries in use and what lies in the
  // slack past them may name only the system files.
  void CheckRootIndex(std::span<const uint8_t> record, uint16_t firstAttribute, uint64_t recordSector);
  void CheckIndexAllocation(const AttributeView& attr, uint32_t blockBytes, uint64_t recordCluster);
  template <typename DirtyAt>
  void JudgeIndexNode(std::span<const uint8_t> node, DirtyAt&& dirtyAt);
  template <typename DirtyAt>
  void FindStaleKeys(std::span<const uint8_t> region, DirtyAt&& dirtyAt);
  bool FileRecordClean(uint64_t number, std::span<uint8_t> record) const;
  // A record in use past the system ones that a format or Windows' first
  // mount makes itself ($Extend's members, the transaction log's files,
  // "System Volume Information"): its name, the folders it lies in and the
  // clusters of its data, to be accepted once every record is read.
  // A non-resident attribute of a record the verify keeps: its runs, and
  // how much of them its data fills.
  struct SystemStream {
    std::vector<DataRun> runs;
    uint64_t dataSize = 0;
  };
  struct FormattedRecord {
    uint64_t number = 0;
    std::string name;
    std::vector<uint64_t> parents;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // first and last cluster of each run
    std::vector<uint32_t> securityIds;
    std::vector<SystemStream> streams;
  };
  // False when the record cannot be one of them (then it is dirty).
  bool CollectFormattedRecord(uint64_t number, std::span<uint8_t> record, std::vector<FormattedRecord>& out);
  // Accepts those whose every name lies in its place; marks the others.
  void AcceptFormattedRecords(std::vector<FormattedRecord>& candidates);
  // $LogFile's pages: a fresh format fills them with 0xFF; Windows' own
  // restart and record pages may name only what it formats.
  void JudgeLogFile();
  // $Boot past its first sector: blank as a formatter leaves it.
  void JudgeBootSpare();
  // $Secure's descriptors: those the volume's own files use and those that
  // name only the system; past them, and past the stream's data, blank.
  void JudgeSecure();
  // $Secure's two indexes: each entry names a descriptor JudgeSecure kept,
  // past the entries blank.
  void JudgeSecureIndexes(const std::vector<SdsEntryHeader>& descriptors);
  // The system files' bytes past their data in their last clusters: blank,
  // as a format leaves them.
  void JudgeSystemSlack();
  // The security id a record's standard information names, kept when the
  // record is one a format makes.
  void KeepSecurityId(const AttributeView& standardInformation);
  // A non-resident attribute's data through its runs: `length` bytes from
  // `offset` (both whole sectors). Sparse runs read as zeros. False at the
  // first read that fails (the controller's bad-sector list is that read's)
  // or when the runs end first.
  bool ReadStream(const std::vector<DataRun>& runs, uint64_t offset, uint64_t length, uint8_t* out);
  bool StreamSector(const std::vector<DataRun>& runs, uint64_t offset, uint64_t& sector) const;
  void MarkStream(const std::vector<DataRun>& runs, uint64_t offset, uint64_t length);
  uint64_t MediumBytes();
  uint64_t ProgressSectors();
  void JudgeNtfsTail();
  bool OnlyStandardInformation(std::span<const uint8_t> record, uint16_t firstAttribute) const;
  bool FindClusterReference();

  CDriveController& drive_;
  platform::MessageTarget* window_;
  TerminateCheck terminated_;
  bool quick_;
  const CCleanSample* sample_ = nullptr;

  std::unique_ptr<CDirtyBitmap> dirty_;
  std::unordered_set<uint64_t> dirtyOutsideSet_;  // units a hostile layout put past the set
  std::atomic<bool> hasDirtySet_{false};
  std::atomic<bool> unitsAreSectors_{true};
  std::atomic<uint32_t> dirtyCount_{0};
  std::atomic<uint32_t> errorCount_{0};
  uint32_t sectorsPerUnit_ = 1;
  bool cancelled_ = false;
  bool unreadable_ = false;
  ReferencePattern pattern_;
  int64_t lastProgress_ = INT64_MIN;
  std::atomic<double> covered_{0};
  // steady_clock ticks; 0 until the pass began.
  std::atomic<int64_t> passBegan_{0};
  void MarkPassBegun();

  platform::AlignedBuffer buffer_;
  platform::AlignedBuffer spare_;  // the second and third buffers of the read-ahead
  platform::AlignedBuffer third_;
  ReaderFactory readerFactory_;

  // NTFS state.
  NtfsBoot ntfsBoot_;
  NtfsGeometry ntfs_;
  std::unique_ptr<CBitmap> bitmap_;
  uint64_t bitmapBitCount_ = 0;
  std::unique_ptr<CNumberSet> extents_;
  std::vector<DataRun> mftRuns_;  // $MFT's data, from record 0
  uint64_t mftDataSize_ = 0;
  uint32_t mftRecordBytes_ = 0;
  uint64_t bitmapRecordSector_ = 0;  // record 6
  bool referenceFound_ = false;
  uint64_t volumeInformationRecord_ = UINT64_MAX;  // Windows' folder, once accepted
  std::vector<uint8_t> rootRecord_;                // record 5, judged after the file records
  uint16_t rootFirstAttribute_ = 0;
  uint64_t rootSector_ = 0;
  std::vector<DataRun> logRuns_;  // $LogFile's data, from record 2
  uint64_t logDataSize_ = 0;
  std::vector<DataRun> sdsRuns_;  // $Secure's descriptors, from record 9
  uint64_t sdsDataSize_ = 0;
  uint64_t sdsAllocated_ = 0;
  std::vector<uint8_t> secureRecord_;  // record 9, fix-ups applied
  uint16_t secureFirstAttribute_ = 0;
  uint64_t secureSector_ = 0;
  std::vector<uint32_t> keptSecurityIds_;
  std::vector<uint64_t> keptRecords_;
  std::vector<SystemStream> systemStreams_;  // the non-resident attributes of the records kept
  int64_t bootCluster_ = -1;      // $Boot's first cluster, from record 7
  uint64_t bootDataSize_ = 0;
};
