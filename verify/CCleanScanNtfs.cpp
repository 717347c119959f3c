#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "verify/CCleanScan.h"
#include "verify/LeBytes.h"
#include "verify/ScanReading.h"
#include "verify/VerifyMessages.h"

// The NTFS scan: the system records, every file record, the root folder's
// index and every cluster of the volume against its bitmap.

namespace {

// Expected attributes of MFT records 0-31: bit (type / 16 - 1) set for each
// attribute type a freshly formatted volume gives the record.
uint16_t ExpectedAttributeMask(uint32_t record) {
  static constexpr uint16_t kFirst[12] = {0x0485, 0x0085, 0x0085, 0x00F5, 0x0095, 0x0795,
                                          0x0085, 0x0095, 0x0085, 0x0785, 0x0085, 0x0105};
  if (record < 12) return kFirst[record];
  if (record < 16) return 0x0091;
  if (record < 24) return 0;
  return 0xFFFF;
}

bool MaskAllows(uint16_t mask, uint32_t type) {
  const uint32_t bit = type / 16 - 1;  // wraps for types below 0x10: not allowed
  return bit < 16 && ((mask >> bit) & 1) != 0;
}

bool NameExpected(uint32_t record, const AttributeView& attr) {
  static constexpr const char* kFirst[12] = {"$MFT",     "$MFTMirr", "$LogFile", "$Volume",
                                             "$AttrDef", ".",        "$Bitmap",  "$Boot",
                                             "$BadClus", nullptr,    "$UpCase",  "$Extend"};
  if (record == 9) return FileNameMatches(attr, "$Quota") || FileNameMatches(attr, "$Secure");
  if (record < 12) return FileNameMatches(attr, kFirst[record]);
  for (const char* name : {"$ObjId", "$Quota", "$Reparse", "$UsnJrnl"}) {
    if (FileNameMatches(attr, name)) return true;
  }
  return false;
}

// The files a fresh format puts in the root folder, by record and name.
bool IsRootSystemName(const FileNameKey& key) {
  for (const char* name : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".", "$Bitmap", "$Boot",
                           "$BadClus", "$Secure", "$UpCase", "$Extend", "$Quota"}) {
    if (FileNameIs(key, name)) return true;
  }
  return false;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A run list no longer than its attribute allows; false when damaged.
bool ReadRuns(const AttributeView& attr, std::vector<DataRun>& runs) {
  runs.clear();
  RunListReader reader(attr);
  DataRun run;
  while (reader.Next(run)) runs.push_back(run);
  return !reader.Damaged();
}

}  // namespace

void CCleanScan::ScanNtfs(const NtfsBoot& boot) {
  ntfsBoot_ = boot;
  ntfs_ = NtfsGeometryOf(boot);
  if (!ntfs_.valid) return;
  sectorsPerUnit_ = ntfs_.sectorsPerCluster;
  Post(VN_TOTAL_SECTORS, static_cast<intptr_t>(static_cast<uint32_t>(boot.totalSectors)));
  Post(VN_CLUSTER_SIZE, static_cast<intptr_t>(ntfs_.clusterBytes));
  CheckSystemRecords();
  if (cancelled_) return;
  if (!bitmap_ || !extents_ || extents_->Count() < 2) {
    // Without the volume bitmap (or the system files' places) no cluster can
    // be judged: such a volume is never called clean.
    MarkUnitDirty(bitmapRecordSector_ / ntfs_.sectorsPerCluster);
  } else {
    // Learnt before the file records, whose blank ones may hold residue.
    (void)FindClusterReference();
  }
  CheckFileRecords();
  if (!cancelled_) ScanNtfsClusters();
  if (!cancelled_ && referenceFound_) JudgeNtfsTail();
  if (!cancelled_) PostProgress(1, 1, 100.0f);
}

uint64_t CCleanScan::ProgressSectors() {
  // The clusters and then the sectors past them, up to the drive's end.
  const uint64_t volume = SaturatingMul(std::min(bitmapBitCount_, ntfs_.clusterCount), ntfs_.sectorsPerCluster);
  return std::max(volume, drive_.GetLastSector() + 1);
}

void CCleanScan::JudgeNtfsTail() {
  // Past the last whole cluster: the sectors of a partial cluster, the boot
  // sector's backup (just past the sectors the boot sector counts), and the
  // rest of a medium longer than the volume.
  const uint64_t scale = ntfsBoot_.bytesPerSector / platform::kSectorBytes;
  const uint64_t backup = SaturatingMul(ntfsBoot_.totalSectors, scale);
  std::vector<uint8_t> boot(static_cast<size_t>(scale * platform::kSectorBytes));
  // A boot sector that cannot be read leaves nothing to compare the backup
  // with (its read error was counted with cluster 0).
  if (!drive_.ReadSectorsAt(buffer_.data(), 0, static_cast<uint16_t>(scale))) boot.clear();
  else std::memcpy(boot.data(), buffer_.data(), boot.size());
  auto formatted = [&](uint64_t s, std::span<const uint8_t> bytes) {
    if (s < backup || s - backup >= scale) return false;
    if (bytes.empty()) return true;
    const size_t at = static_cast<size_t>((s - backup) * platform::kSectorBytes);
    return at + bytes.size() <= boot.size() && std::equal(bytes.begin(), bytes.end(), boot.begin() + at);
  };
  JudgeTail(SaturatingMul(ntfs_.clusterCount, ntfs_.sectorsPerCluster), ProgressSectors(), 99.0f, formatted);
}

uint64_t CCleanScan::MediumBytes() { return SaturatingMul(drive_.GetLastSector() + 1, platform::kSectorBytes); }

bool CCleanScan::ReadStream(const std::vector<DataRun>& runs, uint64_t offset, uint64_t length, uint8_t* out) {
  const uint64_t spc = ntfs_.sectorsPerCluster;
  uint64_t runStart = 0;
  for (const DataRun& run : runs) {
    if (length == 0) break;
    const uint64_t runBytes = SaturatingMul(run.length, ntfs_.clusterBytes);
    if (offset >= SaturatingAdd(runStart, runBytes)) {
      runStart = SaturatingAdd(runStart, runBytes);
      continue;
    }
    const uint64_t within = offset - runStart;
    const uint64_t n = std::min(length, runBytes - within);
    if (run.sparse) {
      std::memset(out, 0, static_cast<size_t>(n));
    } else {
      const uint64_t first = SaturatingAdd(SaturatingMul(run.lcn, spc), within / platform::kSectorBytes);
      const uint64_t sectors = n / platform::kSectorBytes;
      for (uint64_t done = 0; done < sectors; done += kReadSectors) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, sectors - done));
        if (!drive_.ReadSectorsAt(out + done * platform::kSectorBytes, first + done, static_cast<uint16_t>(count))) {
          return false;
        }
      }
    }
    out += n;
    offset += n;
    length -= n;
    runStart = SaturatingAdd(runStart, runBytes);
  }
  return length == 0;
}

bool CCleanScan::StreamSector(const std::vector<DataRun>& runs, uint64_t offset, uint64_t& sector) const {
  uint64_t runStart = 0;
  for (const DataRun& run : runs) {
    const uint64_t runBytes = SaturatingMul(run.length, ntfs_.clusterBytes);
    if (offset < SaturatingAdd(runStart, runBytes)) {
      if (run.sparse) return false;
      sector = SaturatingAdd(SaturatingMul(run.lcn, ntfs_.sectorsPerCluster),
                             (offset - runStart) / platform::kSectorBytes);
      return true;
    }
    runStart = SaturatingAdd(runStart, runBytes);
  }
  return false;
}

void CCleanScan::MarkStream(const std::vector<DataRun>& runs, uint64_t offset, uint64_t length) {
  for (uint64_t at = offset; at < offset + length; at += platform::kSectorBytes) {
    uint64_t sector;
    if (StreamSector(runs, at, sector)) MarkUnitDirty(sector / ntfs_.sectorsPerCluster);
  }
}

bool CCleanScan::FileRecordClean(uint64_t number, std::span<uint8_t> record) const {
  MftRecordHeader header;
  if (!ReadMftRecordHeader(record, header)) return false;
  // Never made a record: it must hold nothing but blanks or wipe residue.
  if (!header.signature) return IsCleanBlock(record, pattern_.pairMode, pattern_.referenceByte);
  // A file or folder that exists. (Records below 32 in use are the system
  // files, judged by CheckSystemRecords.)
  if (header.InUse()) return number < kSystemRecords;
  // An unused record as formatters leave one: no attribute, or (mkntfs, in
  // records 16-23) a bare standard information, and blanks past its end.
  // A deleted file keeps its name, data and index attributes here.
  if (!ApplyUpdateSequence(record)) return false;
  AttributeWalker walker(record, header.firstAttribute);
  AttributeView attr;
  while (walker.Next(attr)) {
    if (attr.type != kAttrStandardInformation || attr.nonResident) return false;
  }
  uint32_t inUse;
  if (walker.Damaged() || !le::U32(record, 0x18, inUse) || inUse > record.size()) return false;
  return IsCleanBlock(record.subspan(inUse), pattern_.pairMode, pattern_.referenceByte);
}

void CCleanScan::CheckFileRecords() {
  if (!ntfs_.valid) return;
  const uint64_t spc = ntfs_.sectorsPerCluster;
  if (mftRuns_.empty() || mftRecordBytes_ == 0) {
    // Without $MFT's runs no file record can be judged: not clean.
    MarkUnitDirty(ntfs_.firstMftSector / spc);
    return;
  }
  const uint64_t recordBytes = mftRecordBytes_;
  uint64_t runBytes = 0;
  for (const DataRun& run : mftRuns_) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
  const uint64_t records = std::min({mftDataSize_, runBytes, MediumBytes()}) / recordBytes;
  const uint64_t perRead = std::max<uint64_t>(1, buffer_.size() / recordBytes);
  platform::AlignedBuffer single(recordBytes);
  if (!single) return;
  for (uint64_t first = kFirstFileRecord; first < records; first += perRead) {
    if (StopRequested()) return;
    const uint64_t count = std::min(perRead, records - first);
    const bool ok = ReadStream(mftRuns_, first * recordBytes, count * recordBytes, buffer_.data());
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t r = first + i;
      std::span<uint8_t> record(buffer_.data() + i * recordBytes, static_cast<size_t>(recordBytes));
      if (!ok) {
        // Record by record, so each failure names its own sectors. Records
        // below 32 had their errors counted with the system records.
        if (!ReadStream(mftRuns_, r * recordBytes, recordBytes, single.data())) {
          if (r >= kSystemRecords) RecordReadErrors();
          continue;
        }
        record = std::span<uint8_t>(single.data(), static_cast<size_t>(recordBytes));
      }
      if (!FileRecordClean(r, record)) MarkStream(mftRuns_, r * recordBytes, recordBytes);
    }
  }
}

template <typename DirtyAt>
void CCleanScan::FindStaleKeys(std::span<const uint8_t> region, DirtyAt&& dirtyAt) {
  // Removing an entry moves the ones after it down and leaves the tail of
  // the node as it was: a key of a file of the root folder may lie there,
  // 8-byte aligned as every entry is.
  for (size_t at = 0; at + 0x42 <= region.size(); at += 8) {
    FileNameKey key;
    if (!ReadFileNameKey(region.subspan(at), key) || key.parentRecord != 5 || key.name.empty() ||
        key.nameSpace > 3) {
      continue;
    }
    bool blankUnit = false;
    for (size_t i = 0; i + 1 < key.name.size(); i += 2) blankUnit |= key.name[i] == 0 && key.name[i + 1] == 0;
    if (!blankUnit && !IsRootSystemName(key)) dirtyAt(at);
  }
}

template <typename DirtyAt>
void CCleanScan::JudgeIndexNode(std::span<const uint8_t> node, DirtyAt&& dirtyAt) {
  IndexHeader header;
  if (!ReadIndexHeader(node, 0, header) || header.entriesOffset < 0x10 || header.entriesOffset > header.bytesInUse ||
      header.bytesInUse > node.size()) {
    dirtyAt(0);
    return;
  }
  IndexEntryWalker walker(node.subspan(header.entriesOffset, header.bytesInUse - header.entriesOffset));
  IndexEntryView entry;
  size_t at = header.entriesOffset;
  while (walker.Next(entry)) {
    FileNameKey key;
    if (!entry.Last() && (!ReadFileNameKey(entry.key, key) || entry.fileRecord >= 16 || !IsRootSystemName(key))) {
      dirtyAt(at);
    }
    at += entry.length;
  }
  if (walker.Damaged()) dirtyAt(at);
  const size_t slackStart = (size_t{header.bytesInUse} + 7) / 8 * 8;
  const size_t slackEnd = std::min<size_t>(std::max(header.bytesAllocated, header.bytesInUse), node.size());
  if (slackStart < slackEnd) {
    FindStaleKeys(node.subspan(slackStart, slackEnd - slackStart), [&](size_t o) { dirtyAt(slackStart + o); });
  }
}

void CCleanScan::CheckIndexAllocation(const AttributeView& attr, uint32_t blockBytes, uint64_t recordCluster) {
  std::vector<DataRun> runs;
  uint64_t allocated = 0, dataSize = 0;
  if (!ReadRuns(attr, runs) || !ReadNonResidentSizes(attr, allocated, dataSize)) {
    MarkUnitDirty(recordCluster);
    return;
  }
  uint64_t runBytes = 0;
  for (const DataRun& run : runs) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
  const uint64_t total = std::min({std::max(allocated, dataSize), runBytes, MediumBytes()});
  platform::AlignedBuffer block(blockBytes);
  if (!block) return;
  const std::span<uint8_t> bytes(block.data(), blockBytes);
  for (uint64_t offset = 0; offset + blockBytes <= total; offset += blockBytes) {
    if (StopRequested()) return;
    if (!ReadStream(runs, offset, blockBytes, block.data())) {
      RecordReadErrors();
      continue;
    }
    auto dirtyAt = [&](size_t at) {
      uint64_t sector;
      if (StreamSector(runs, offset + at, sector)) MarkUnitDirty(sector / ntfs_.sectorsPerCluster);
    };
    const bool indexBlock = bytes[0] == 'I' && bytes[1] == 'N' && bytes[2] == 'D' && bytes[3] == 'X' &&
                            ApplyUpdateSequence(bytes);
    if (indexBlock) {
      JudgeIndexNode(bytes.subspan(0x18), [&](size_t at) { dirtyAt(0x18 + at); });
    } else {
      // A block not (or no longer) an index block: any key in it is stale.
      FindStaleKeys(bytes, dirtyAt);
    }
  }
}

void CCleanScan::CheckRootIndex(std::span<const uint8_t> record, uint16_t firstAttribute, uint64_t recordSector) {
  const uint64_t spc = ntfs_.sectorsPerCluster;
  auto dirtyAt = [&](size_t at) { MarkUnitDirty((recordSector + at / platform::kSectorBytes) / spc); };
  uint32_t blockBytes = 4096;
  AttributeWalker walker(record, firstAttribute);
  AttributeView attr;
  while (walker.Next(attr)) {
    if (attr.type == kAttrIndexRoot && !attr.nonResident) {
      uint32_t valueLength, size;
      uint16_t valueOffset;
      if (!le::U32(attr.bytes, 0x10, valueLength) || !le::U16(attr.bytes, 0x14, valueOffset) ||
          !le::Fits(attr.bytes, valueOffset, valueLength) || valueLength < 0x20) {
        dirtyAt(attr.offset);
        continue;
      }
      const std::span<const uint8_t> value = attr.bytes.subspan(valueOffset, valueLength);
      // The index block size, 4 KiB on every volume formatters make.
      if (le::U32(value, 0x08, size) && size >= 512 && size <= kMaxMftRecordBytes && size % 512 == 0) {
        blockBytes = size;
      }
      const size_t node = size_t{attr.offset} + valueOffset + 0x10;
      JudgeIndexNode(value.subspan(0x10), [&](size_t at) { dirtyAt(node + at); });
    } else if (attr.type == kAttrIndexAllocation && attr.nonResident) {
      CheckIndexAllocation(attr, blockBytes, (recordSector + attr.offset / platform::kSectorBytes) / spc);
    }
  }
  // Past the record's last attribute: a key an index root that shrank left.
  uint32_t inUse;
  if (le::U32(record, 0x18, inUse) && inUse < record.size()) {
    const size_t from = (size_t{inUse} + 7) / 8 * 8;
    if (from < record.size()) FindStaleKeys(record.subspan(from), [&](size_t at) { dirtyAt(from + at); });
  }
}

bool CCleanScan::OnlyStandardInformation(std::span<const uint8_t> record, uint16_t firstAttribute) const {
  AttributeWalker walker(record, firstAttribute);
  AttributeView attr;
  int count = 0;
  bool onlySi = true;
  while (walker.Next(attr)) {
    ++count;
    if (attr.type != kAttrStandardInformation || attr.nonResident) onlySi = false;
  }
  return count == 1 && onlySi && !walker.Damaged();
}

bool CCleanScan::ReadVolumeBitmap(const FirstRun& run, uint64_t dataSize) {
  const uint64_t spc = ntfs_.sectorsPerCluster;
  // The bitmap needs one bit per cluster of the volume, rounded up to whole
  // clusters as NTFS allocates it; a run claiming more (a damaged record) is
  // read no further than that, so it cannot exhaust memory.
  const uint64_t deviceClusters = (drive_.GetLastSector() + 1) / spc;
  const uint64_t clusters = std::min(ntfs_.clusterCount, deviceClusters);
  const uint64_t needed = (clusters + 7) / 8;
  const uint64_t cap = (needed + ntfs_.clusterBytes - 1) / ntfs_.clusterBytes * ntfs_.clusterBytes;
  const uint64_t bytes = std::min<uint64_t>(uint64_t{run.length} * ntfs_.clusterBytes, cap);
  const uint64_t sectors = (bytes + platform::kSectorBytes - 1) / platform::kSectorBytes;
  platform::AlignedBuffer data(static_cast<size_t>(std::max<uint64_t>(sectors, 1) * platform::kSectorBytes));
  if (!data) return false;
  const uint64_t first = uint64_t{run.offset} * spc;
  for (uint64_t done = 0; done < sectors; done += kReadSectors) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, sectors - done));
    if (!drive_.ReadSectorsAt(data.data() + done * platform::kSectorBytes, first + done, static_cast<uint16_t>(n))) {
      RecordReadErrors();
      bitmap_.reset();
      return false;
    }
  }
  bitmap_ = std::make_unique<CBitmap>(std::span<const uint8_t>(data.data(), static_cast<size_t>(bytes)), bytes * 8);
  bitmapBitCount_ = dataSize > UINT64_MAX / 8 ? UINT64_MAX : dataSize * 8;
  return true;
}

void CCleanScan::CheckSystemRecords() {
  if (!ntfs_.valid) return;
  const uint32_t spc = ntfs_.sectorsPerCluster;
  extents_ = std::make_unique<CNumberSet>(50, 50);
  platform::AlignedBuffer record(kMaxMftRecordBytes);
  if (!record) return;
  uint8_t* buf = record.data();
  uint64_t sector = ntfs_.firstMftSector;

  for (uint32_t r = 0; r < kSystemRecords; ++r) {
    if (StopRequested()) return;
    auto mark = [&] { MarkUnitDirty(sector / spc); };
    if (r == 6) bitmapRecordSector_ = sector;
    if (!drive_.ReadSectorsAt(buf, sector, 1)) {
      // Unread, the record cannot be called clean. The walk moves on by the
      // record size the boot sector gives, so later records are read from
      // their own places instead of this one (1 KiB records when the boot
      // sector gives no size).
      RecordReadErrors();
      sector += (ntfs_.mftRecordBytes != 0 ? ntfs_.mftRecordBytes : 1024) / platform::kSectorBytes;
      continue;
    }
    MftRecordHeader header;
    if (!ReadMftRecordHeader(std::span<const uint8_t>(buf, platform::kSectorBytes), header)) continue;
    if (r <= 15 && !header.signature) {
      mark();
      continue;
    }
    if (r <= 15 && !header.InUse()) mark();
    if (r >= 16 && r <= 23 && header.InUse()) mark();
    if (!header.signature) continue;
    if (!IsPlausibleRecordSize(header.allocatedSize)) {
      // No length to read or to step by: judged damaged, and the walk stays.
      mark();
      continue;
    }
    const uint32_t recordSectors = header.allocatedSize / platform::kSectorBytes;
    if (!drive_.ReadSectorsAt(buf, sector, static_cast<uint16_t>(recordSectors))) {
      RecordReadErrors();
      continue;
    }
    std::span<uint8_t> bytes(buf, header.allocatedSize);
    if (!ApplyUpdateSequence(bytes)) {
      // A torn or damaged record cannot be trusted as a fresh one.
      mark();
      sector += recordSectors;
      continue;
    }
    const uint16_t mask = ExpectedAttributeMask(r);
    // mkntfs leaves the unused records 16-23 with a bare standard
    // information attribute; that is how a fresh volume looks, so it passes.
    // Any other attribute in them is still dirt.
    const bool bareStandardInfo =
        r >= 16 && r <= 23 && !header.InUse() && OnlyStandardInformation(bytes, header.firstAttribute);

    AttributeWalker walker(bytes, header.firstAttribute);
    AttributeView attr;
    bool dropped = false;
    while (walker.Next(attr)) {
      if (!bareStandardInfo && !MaskAllows(mask, attr.type)) mark();
      if (attr.type == kAttrFileName && !NameExpected(r, attr)) mark();
      if (!attr.nonResident) continue;
      FirstRun run;
      uint64_t allocated = 0, dataSize = 0;
      if (!ReadFirstRun(attr, run) || !ReadNonResidentSizes(attr, allocated, dataSize)) {
        mark();
        continue;
      }
      if (run.present && !run.sparse) {
        const int32_t firstCluster = static_cast<int32_t>(run.offset);
        const int32_t lastCluster = static_cast<int32_t>(run.offset + run.length - 1);
        // The set only fails far beyond 32 records' worth of extents.
        (void)extents_->Add(firstCluster, true);
        (void)extents_->Add(lastCluster, true);
      }
      if (r == 0 && attr.type == kAttrData) {
        // $MFT's own data: where every other record lies.
        if (!ReadRuns(attr, mftRuns_)) {
          mftRuns_.clear();
          mark();
        }
        mftDataSize_ = dataSize;
        mftRecordBytes_ = header.allocatedSize;
      }
      const uint64_t covered = uint64_t{ntfs_.clusterBytes} * run.length;
      if (allocated != covered) mark();
      if (run.secondRunFollows) mark();
      if (r == 6 && attr.type == kAttrData) {
        if (!ReadVolumeBitmap(run, dataSize)) {
          dropped = true;
          break;
        }
      }
    }
    if (!dropped && walker.Damaged()) mark();
    if (r == 5 && !dropped) CheckRootIndex(bytes, header.firstAttribute, sector);
    sector += recordSectors;
  }
}

bool CCleanScan::FindClusterReference() {
  const uint64_t spc = ntfs_.sectorsPerCluster;
  // The highest free cluster of the volume: a medium longer than the volume
  // holds clusters past its end (mkntfs keeps its backup boot sector there),
  // which the bitmap does not describe and which hold no wipe residue.
  uint64_t cluster = drive_.GetLastSector() / spc;
  if (ntfs_.clusterCount > 0) cluster = std::min(cluster, ntfs_.clusterCount - 1);
  while (cluster > 0 && bitmap_->GetBit(cluster)) --cluster;
  uint8_t* buf = buffer_.data();
  for (uint32_t attempts = 0; attempts < kMaxReferenceAttempts; ++attempts) {
    // The first MiB of a larger cluster stands for it.
    if (drive_.ReadSectorsAt(buf, cluster * spc, static_cast<uint16_t>(std::min<uint64_t>(spc, kReadSectors)))) {
      pattern_ = ReferencePatternOf(buf[0], buf[1]);
      referenceFound_ = true;
      return true;
    }
    RecordReadErrors();
    if (cluster == 0) break;
    --cluster;
  }
  GiveUpUnreadable();
  return false;
}

bool CCleanScan::ScanNtfsClusters() {
  if (!ntfs_.valid || !bitmap_ || !extents_ || extents_->Count() < 2) return false;
  if (!referenceFound_ && (unreadable_ || !FindClusterReference())) return false;
  drive_.Rewind();

  const uint64_t spc = ntfs_.sectorsPerCluster;
  const uint64_t clusterBytes = uint64_t{spc} * platform::kSectorBytes;
  const uint64_t lastReadable = drive_.GetLastSector();
  uint32_t nextPair = 0;
  int64_t start = INT_MAX, end = INT_MAX;
  auto takePair = [&] {
    int32_t a = INT_MAX, b = INT_MAX;
    if (!extents_->GetAt(nextPair, a)) a = INT_MAX;
    if (!extents_->GetAt(nextPair + 1, b)) b = INT_MAX;
    start = a;
    end = b;
    nextPair += 2;
  };
  takePair();

  // $Bitmap is padded with set bits past the last cluster; those clusters
  // do not exist, so the walk ends at the volume's cluster count.
  const uint64_t limit = std::min(bitmapBitCount_, ntfs_.clusterCount);
  // Clusters whose first sector the medium holds; the rest of the volume is
  // missing from it and counted as unreadable after the walk.
  const uint64_t walkEnd = std::min(limit, lastReadable / spc + 1);
  const uint64_t step = quick_ ? 10 : 1;
  // Clusters are read in long sequential requests; each request covers whole
  // groups (one cluster, or ten in quick mode).
  const uint64_t perRead = std::max<uint64_t>(step, buffer_.size() / clusterBytes / step * step);
  CScanReaders pool;
  MakeReaders(pool);
  const uint64_t depth = pool.Depth();
  const uint64_t windowCount = depth + 1;
  platform::AlignedBuffer windows[3];
  for (uint64_t i = 0; i < windowCount; ++i) {
    windows[i] = platform::AlignedBuffer(static_cast<size_t>(perRead * clusterBytes));
    if (!windows[i]) return false;
  }
  uint8_t* buf = windows[0].data();
  uint64_t windowStart = 0, windowEnd = 0;  // clusters held in `buf`
  uint64_t nextWindow = 0;                   // index of the window to judge next
  // Never past the volume: a quick group at the end would otherwise read
  // clusters that do not exist and count their sectors as errors.
  auto countFrom = [&](uint64_t k) { return std::min(perRead, walkEnd - k); };
  // Window j holds clusters j x perRead on, read by worker j % depth into
  // buffer j % (depth + 1), as the sector scans do with their runs.
  auto startWindow = [&](uint64_t j) {
    const uint64_t k = j * perRead;
    if (k >= walkEnd) return;
    pool.For(j).Start(windows[j % windowCount].data(), k * spc, static_cast<uint32_t>(countFrom(k) * spc));
  };
  // The next window. When its read failed the same clusters are read again
  // group by group so each failure names its own sectors; a failed group is
  // judged as the controller left it.
  auto fill = [&](uint64_t k) {
    const uint64_t j = nextWindow++;
    buf = windows[j % windowCount].data();
    const bool ok = pool.For(j).Wait();
    const uint64_t count = countFrom(k);
    windowStart = k;
    windowEnd = k + count;
    if (!ok) {
      for (uint64_t g = 0; g < count; g += step) {
        const uint64_t n = std::min(step, count - g);
        if (!drive_.ReadSectorsAt(buf + g * clusterBytes, (k + g) * spc, static_cast<uint16_t>(n * spc))) {
          RecordReadErrors();
        }
      }
    }
    startWindow(j + depth);
  };
  for (uint64_t j = 0; j < depth; ++j) startWindow(j);

  bool stopped = false;
  for (uint64_t k = 0; k < walkEnd; k += step) {
    if (StopRequested()) {
      stopped = true;
      break;
    }
    PostProgress(k * spc, ProgressSectors(), 99.0f);
    const bool allocated = bitmap_->GetBit(k);
    if (k >= windowEnd) fill(k);
    const std::span<const uint8_t> cluster(buf + (k - windowStart) * clusterBytes, clusterBytes);
    const int64_t kk = static_cast<int64_t>(k);
    while (end < kk) takePair();
    if (start > kk) {
      if (allocated || !IsCleanBlock(cluster, pattern_.pairMode, pattern_.referenceByte)) MarkUnitDirty(k);
    } else {
      if (!allocated) MarkUnitDirty(k);
      if (kk == end) takePair();
    }
  }
  if (!stopped && walkEnd < limit) RecordMissingSectors((limit - walkEnd) * spc);
  return true;
}
