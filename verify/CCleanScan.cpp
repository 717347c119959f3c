#include "verify/CCleanScan.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "verify/ScanReading.h"
#include "verify/VerifyMessages.h"

// What every scan shares: the dirty set and its counts, the messages to the
// window, the reference pattern, and the raw scan of a volume with no file
// system the verify knows. FAT's judgements are in CCleanScanFat.cpp, NTFS's
// in CCleanScanNtfs.cpp.

CCleanScan::CCleanScan(CDriveController& drive, platform::MessageTarget* window,
                       TerminateCheck terminated, bool quick)
    : drive_(drive),
      window_(window),
      terminated_(std::move(terminated)),
      quick_(quick),
      buffer_(size_t{kReadSectors} * platform::kSectorBytes),
      spare_(size_t{kReadSectors} * platform::kSectorBytes),
      third_(size_t{kReadSectors} * platform::kSectorBytes) {}

bool CCleanScan::CreateDirtySet(uint64_t unitCount, bool unitsAreSectors) {
  auto set = std::make_unique<CDirtyBitmap>(unitCount, unitsAreSectors);
  if (!set->IsAllocated() || !buffer_ || !spare_ || !third_) return false;
  dirty_ = std::move(set);
  unitsAreSectors_.store(unitsAreSectors);
  hasDirtySet_.store(true);
  return true;
}

std::unique_ptr<CDirtyBitmap> CCleanScan::TakeDirtySet() {
  // The unit kind stays known, so the counts still read in sectors.
  return std::move(dirty_);
}

void CCleanScan::ReleaseNtfsState() {
  bitmap_.reset();
  extents_.reset();
  mftRuns_.clear();
}

void CCleanScan::Post(uintptr_t code, intptr_t value) {
  if (window_) window_->Post(WM_VERIFY_NOTIFY, code, value);
}

// Percent as done / whole x scale in single precision, truncated, posted
// only when it differs from the last one posted: a scan of millions of units
// would otherwise flood the window with identical messages.
void CCleanScan::PostProgress(uint64_t done, uint64_t whole, float scale) {
  const float ratio = whole == 0 ? 1.0f : static_cast<float>(done) / static_cast<float>(whole);
  const float value = ratio * scale;
  // The last step of a scan passes the end of the volume. Posted as it is,
  // a small volume would report several hundred percent, which a window
  // that shows the value's low byte reads as some small figure and then
  // calls a finished run cancelled; so the value stops at 100.
  const int64_t percent = value >= 100.0f ? int64_t{100} : static_cast<int64_t>(value);
  covered_.store(std::clamp(static_cast<double>(done) / static_cast<double>(whole == 0 ? 1 : whole) * scale / 100.0,
                            0.0, 1.0),
                 std::memory_order_relaxed);
  if (percent == lastProgress_) return;
  lastProgress_ = percent;
  Post(VN_PROGRESS, static_cast<intptr_t>(percent));
}

void CCleanScan::MarkPassBegun() {
  if (passBegan_.load(std::memory_order_relaxed) != 0) return;
  // Never 0, which means "not yet".
  const int64_t now = std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
  passBegan_.store(now, std::memory_order_release);
}

bool CCleanScan::StopRequested() {
  if (terminated_ && terminated_()) {
    cancelled_ = true;
    return true;
  }
  // A drive that stopped answering cannot be judged any further, and what
  // is left unread is not clean.
  if (drive_.MediumGone()) {
    if (!unreadable_) GiveUpUnreadable();
    return true;
  }
  return false;
}

void CCleanScan::GiveUpUnreadable() {
  unreadable_ = true;
  // A drive that stopped answering is not one too dirty to go on: the
  // window names the cause by its error.
  Post(VN_UNREADABLE, drive_.MediumGone() ? static_cast<intptr_t>(drive_.MediumGoneError()) : intptr_t{-1});
}

void CCleanScan::MarkUnitDirty(uint64_t unit) {
  if (!dirty_) return;
  if (unit > dirty_->BitCount()) {
    // Only a damaged layout names a unit past the volume; it still counts,
    // once.
    if (!dirtyOutsideSet_.insert(unit).second) return;
    dirtyCount_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (dirty_->IsDirty(unit)) return;
  dirtyCount_.fetch_add(1, std::memory_order_relaxed);
  dirty_->MarkDirty(unit);
}

void CCleanScan::RecordReadErrors() {
  for (int32_t i = 0;; ++i) {
    const int64_t bad = drive_.GetBadSector(i);
    if (bad < 0) break;
    errorCount_.fetch_add(1, std::memory_order_relaxed);
    MarkUnitDirty(static_cast<uint64_t>(bad) / sectorsPerUnit_);
  }
  Post(VN_ERROR_COUNT, static_cast<intptr_t>(ErrorCount()));
}

void CCleanScan::RecordMissingSectors(uint64_t count) {
  if (count == 0) return;
  const uint32_t before = errorCount_.load(std::memory_order_relaxed);
  const uint64_t after = std::min<uint64_t>(uint64_t{before} + count, UINT32_MAX);
  errorCount_.store(static_cast<uint32_t>(after), std::memory_order_relaxed);
  Post(VN_ERROR_COUNT, static_cast<intptr_t>(ErrorCount()));
}

bool CCleanScan::FindSectorReference(uint64_t first, uint64_t last) {
  uint8_t* buf = buffer_.data();
  uint32_t attempts = 0;
  // Sectors past the last readable one do not exist; trying them would
  // only count phantom errors.
  for (uint64_t s = first; s <= last && attempts < kMaxReferenceAttempts; ++s, ++attempts) {
    if (drive_.ReadSectorsAt(buf, s, 1)) {
      pattern_ = ReferencePatternOf(buf[0], buf[1]);
      return true;
    }
    RecordReadErrors();
    // A drive that stopped answering has no reference left to find: every
    // further attempt, with its retry, would only hold the run.
    if (!drive_.MediumAnswers()) break;
  }
  GiveUpUnreadable();
  return false;
}

void CCleanScan::MakeReaders(CScanReaders& pool) {
  if (readerFactory_) {
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<CDriveController> reader = readerFactory_();
      if (!reader) break;
      pool.own.push_back(std::move(reader));
    }
  }
  if (pool.own.size() == 2) {
    for (auto& reader : pool.own) pool.workers.push_back(std::make_unique<CScanReadAhead>(*reader));
  } else {
    pool.own.clear();
    pool.workers.push_back(std::make_unique<CScanReadAhead>(drive_));
  }
}

void CCleanScan::JudgeRawSector(uint64_t sector, std::span<uint8_t> bytes) {
  // Raw volumes have no leading-zero allowance and no clean sample: every
  // byte must follow the reference.
  const bool clean = pattern_.pairMode ? FirstNonComplementaryPair(bytes) >= bytes.size()
                                       : FirstByteNotEqual(bytes, pattern_.referenceByte) >= bytes.size();
  if (!clean) MarkUnitDirty(sector);
}

void CCleanScan::ScanRaw() {
  sectorsPerUnit_ = 1;
  const uint64_t n = drive_.GetLastSector();
  Post(VN_TOTAL_SECTORS, static_cast<intptr_t>(n));
  if (!FindSectorReference(0, n)) return;
  ScanSectors(
      0, n, n, [this](uint64_t s, std::span<uint8_t> b) { JudgeRawSector(s, b); },
      [this](uint64_t, std::span<const uint8_t> run) {
        return pattern_.pairMode ? AllComplementaryPairs(run) : AllBytesEqual(run, pattern_.referenceByte);
      },
      quick_);
}

bool CCleanScan::IsBlankSector(std::span<const uint8_t> bytes) const {
  return ::IsCleanBlock(bytes, pattern_.pairMode, pattern_.referenceByte, nullptr);
}

bool CCleanScan::IsWipeResidue(std::span<const uint8_t> bytes) const {
  // Past the file system a full format may not have reached: the sectors
  // keep the wipe's last pass, which need not be what the format left
  // inside the volume (the reference). Any pass's pattern is blank there.
  return IsBlankSector(bytes) || AllBytesEqual(bytes, 0x00) || AllBytesEqual(bytes, 0xFF) ||
         AllComplementaryPairs(bytes);
}

void CCleanScan::JudgeTail(uint64_t from, uint64_t progressWhole, float progressScale,
                           const FormattedSector& formatted) {
  // Sectors of the drive past its file system: a volume smaller than its
  // medium, or a medium formatted again smaller, leaves there whatever was
  // written before. Clean only when they hold a wipe's residue, or when the
  // file system keeps a sector of its own there (`formatted`).
  const uint64_t last = drive_.GetLastSector();
  if (from > last) return;
  auto judge = [&](uint64_t s, std::span<uint8_t> bytes) {
    if (!IsWipeResidue(bytes) && !(formatted && formatted(s, bytes))) MarkUnitDirty(s / sectorsPerUnit_);
  };
  auto wholeRunClean = [&](uint64_t first, std::span<const uint8_t> run) {
    if (formatted) {
      const uint64_t runEnd = first + run.size() / platform::kSectorBytes;
      for (uint64_t s = first; s < runEnd; ++s) {
        if (formatted(s, {})) return false;
      }
    }
    return IsWipeResidue(run);
  };
  (void)ScanSectors(from, last, progressWhole, judge, wholeRunClean, quick_, progressScale);
}
