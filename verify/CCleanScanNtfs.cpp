#include <algorithm>
#include <climits>
#include <optional>
#include <cstring>
#include <vector>

#include "verify/CCleanScan.h"
#include "platform/LeBytes.h"
#include "verify/ScanReading.h"
#include "verify/VerifyMessages.h"

// The NTFS scan: the system records, every file record, the root folder's
// index and every cluster of the volume against its bitmap.

namespace {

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


constexpr uint32_t kAttrObjectId = 0x40, kAttrSecurity = 0x50, kAttrVolumeName = 0x60, kAttrVolumeInformation = 0x70,
                   kAttrBitmap = 0xB0, kAttrLoggedStream = 0x100;

struct AllowedAttribute {
  uint32_t type;
  const char* name;  // "" for an unnamed attribute
};

bool AnyAllows(std::initializer_list<AllowedAttribute> allowed, const AttributeView& attr) {
  for (const AllowedAttribute& a : allowed) {
    if (a.type == attr.type && AttributeNameIs(attr, a.name)) return true;
  }
  return false;
}

// What a fresh format gives system records 0-15, by attribute type and
// name: mkntfs, and Windows' format with its first mount. A named stream
// (a $DATA attribute with a name) on any of them that is not in this list,
// or any attribute of another kind, is something put there afterwards.
bool SystemAttributeAllowed(uint32_t record, const AttributeView& attr) {
  if ((attr.type == kAttrStandardInformation || attr.type == kAttrFileName) && AttributeNameIs(attr, "")) {
    return record < 12 || attr.type == kAttrStandardInformation;
  }
  switch (record) {
    case 0: return AnyAllows({{kAttrData, ""}, {kAttrBitmap, ""}}, attr);
    case 1:
    case 2:
    case 6: return AnyAllows({{kAttrData, ""}}, attr);
    case 3:
      return AnyAllows({{kAttrObjectId, ""}, {kAttrSecurity, ""}, {kAttrVolumeName, ""}, {kAttrVolumeInformation, ""},
                        {kAttrData, ""}},
                       attr);
    case 4:
    case 7: return AnyAllows({{kAttrSecurity, ""}, {kAttrData, ""}}, attr);
    case 5:
      return AnyAllows({{kAttrSecurity, ""}, {kAttrObjectId, ""}, {kAttrIndexRoot, "$I30"},
                        {kAttrIndexAllocation, "$I30"}, {kAttrBitmap, "$I30"}, {kAttrLoggedStream, "$TXF_DATA"}},
                       attr);
    case 8: return AnyAllows({{kAttrData, ""}, {kAttrData, "$Bad"}}, attr);
    case 9:
      return AnyAllows({{kAttrData, "$SDS"}, {kAttrIndexRoot, "$SDH"}, {kAttrIndexRoot, "$SII"},
                        {kAttrIndexAllocation, "$SDH"}, {kAttrIndexAllocation, "$SII"}, {kAttrBitmap, "$SDH"},
                        {kAttrBitmap, "$SII"}},
                       attr);
    case 10: return AnyAllows({{kAttrData, ""}, {kAttrData, "$Info"}}, attr);
    case 11: return AnyAllows({{kAttrIndexRoot, "$I30"}, {kAttrIndexAllocation, "$I30"}, {kAttrBitmap, "$I30"}}, attr);
    default: return AnyAllows({{kAttrSecurity, ""}, {kAttrData, ""}}, attr);  // 12-15, reserved
  }
}

// Records past the system ones that a format or Windows' first mount makes
// itself, by their name and the folder they lie in: $Extend's members, the
// transaction manager's files under $Extend\$RmMetadata, and the two files
// Windows puts in "System Volume Information". Each with the attributes
// Windows gives it and nothing a user could add beside them.
enum class Place { kNone, kExtend, kRmMetadata, kTxfLog, kRoot, kVolumeInformation };

// Whether `name` belongs in a folder of `place`; for folders among them,
// the place they are for their own members.
bool NameBelongs(Place place, const std::string& name, Place& ownPlace) {
  ownPlace = Place::kNone;
  switch (place) {
    case Place::kExtend:
      if (name == "$RmMetadata") ownPlace = Place::kRmMetadata;
      return name == "$Quota" || name == "$ObjId" || name == "$Reparse" || name == "$RmMetadata" ||
             name == "$Deleted";
    case Place::kRmMetadata:
      if (name == "$TxfLog") ownPlace = Place::kTxfLog;
      return name == "$Repair" || name == "$TxfLog" || name == "$Txf";
    case Place::kTxfLog: return name == "$Tops" || name == "$TxfLog.blf" || IsTxfContainerName(name);
    case Place::kRoot:
      ownPlace = Place::kVolumeInformation;
      return name == "System Volume Information";
    case Place::kVolumeInformation: return name == "IndexerVolumeGuid" || name == "WPSettings.dat";
    case Place::kNone: return false;
  }
  return false;
}

// The attributes such a record may hold, by its name. The two small files
// of "System Volume Information" keep their data in the record, no longer
// than Windows writes it (a volume GUID as text, a 12-byte setting).
bool FormattedAttributeAllowed(const std::string& name, const AttributeView& attr, uint32_t residentLength) {
  if (AnyAllows({{kAttrStandardInformation, ""}, {kAttrFileName, ""}, {kAttrSecurity, ""}, {kAttrObjectId, ""}}, attr)) {
    return true;
  }
  auto index = [&](const char* n) {
    return AnyAllows({{kAttrIndexRoot, n}, {kAttrIndexAllocation, n}, {kAttrBitmap, n}}, attr);
  };
  if (name == "$Quota") return index("$O") || index("$Q");
  if (name == "$ObjId") return index("$O");
  if (name == "$Reparse") return index("$R");
  if (name == "$RmMetadata" || name == "$TxfLog" || name == "$Deleted" || name == "System Volume Information") {
    return index("$I30");
  }
  if (name == "$Txf") return index("$I30") || AnyAllows({{kAttrLoggedStream, "$TXF_DATA"}}, attr);
  if (name == "$Repair") {
    return AnyAllows({{kAttrData, ""}, {kAttrData, "$Corrupt"}, {kAttrData, "$Verify"}, {kAttrData, "$Config"}}, attr);
  }
  if (name == "$Tops") return AnyAllows({{kAttrData, ""}, {kAttrData, "$T"}}, attr);
  if (name == "$TxfLog.blf" || IsTxfContainerName(name)) return AnyAllows({{kAttrData, ""}}, attr);
  if (name == "IndexerVolumeGuid" || name == "WPSettings.dat") {
    const uint32_t most = name == "WPSettings.dat" ? 12 : 76;
    return !attr.nonResident && AnyAllows({{kAttrData, ""}}, attr) && residentLength <= most;
  }
  return false;
}

bool AsciiName(std::span<const uint8_t> utf16, std::string& out) {
  out.clear();
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    if (utf16[i + 1] != 0 || utf16[i] == 0 || utf16[i] >= 0x80) return false;
    out += static_cast<char>(utf16[i]);
  }
  return true;
}

// The files a fresh format puts in the root folder, by record and name.
bool IsRootSystemName(const FileNameKey& key) {
  for (const char* name : {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".", "$Bitmap", "$Boot",
                           "$BadClus", "$Secure", "$UpCase", "$Extend", "$Quota", "System Volume Information"}) {
    if (FileNameIs(key, name)) return true;
  }
  return false;
}

// The security id of a resident standard information long enough to hold
// one (NTFS 3.0 on).
bool StandardInformationSecurityId(const AttributeView& attr, uint32_t& id) {
  uint32_t valueLength = 0;
  uint16_t valueOffset = 0;
  return !attr.nonResident && le::U32(attr.bytes, 0x10, valueLength) && le::U16(attr.bytes, 0x14, valueOffset) &&
         valueLength >= 0x48 && le::Fits(attr.bytes, valueOffset, valueLength) &&
         le::U32(attr.bytes, size_t{valueOffset} + 0x34, id);
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// How much of a non-resident attribute's data was written: its
// initialized size. What lies on disk past it (up to the data size) is
// whatever was there before; with the field unread, the whole attribute.
uint64_t WrittenSize(const AttributeView& attr) {
  uint64_t initialized = 0;
  return le::U64(attr.bytes, 0x38, initialized) ? initialized : 0;
}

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
  if (!cancelled_ && !rootRecord_.empty()) {
    CheckRootIndex(rootRecord_, rootFirstAttribute_, rootSector_);
  }
  if (!cancelled_ && referenceFound_) {
    JudgeLogFile();
    JudgeBootSpare();
    JudgeSecure();
    JudgeSystemSlack();
  }
  if (!cancelled_) ScanNtfsClusters();
  if (!cancelled_ && referenceFound_) JudgeNtfsTail();
  if (!cancelled_) PostProgress(1, 1, 100.0f);
}

void CCleanScan::JudgeLogFile() {
  if (logRuns_.empty()) return;
  // Log pages are 4 KiB on every volume mkntfs and Windows make.
  constexpr uint64_t kPage = 4096;
  uint64_t runBytes = 0;
  for (const DataRun& run : logRuns_) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
  const uint64_t total = std::min({logDataSize_, runBytes, MediumBytes()});
  const uint64_t perRead = buffer_.size() / kPage;
  const uint64_t lastReadable = drive_.GetLastSector();
  // The restart area of the first two pages, once read: which pages of
  // records belong to this log.
  bool haveRestart = false;
  LogRestart restart;
  // Its records, once the restart area says how LSNs map to pages: each
  // may touch only the files the verify keeps.
  std::optional<LogRecordWalk> walk;
  std::vector<uint64_t> foreignPages;
  LogScope scope{ntfs_.clusterBytes, mftRecordBytes_, [this](uint64_t record) {
                   return record < kFirstFileRecord ||
                          std::find(keptRecords_.begin(), keptRecords_.end(), record) != keptRecords_.end();
                 }};
  auto endRecords = [&] {
    if (!walk) return;
    foreignPages.clear();
    walk->Break(foreignPages);
    for (uint64_t foreign : foreignPages) MarkStream(logRuns_, foreign, kPage);
  };
  auto judge = [&](uint64_t offset, std::span<uint8_t> page) {
    if (AllBytesEqual(page, 0xFF) || IsBlankSector(page)) {
      endRecords();
      return;
    }
    // A restart page (the first two) or a page of records of this log:
    // their fix-ups undone, they may hold Windows' records of its own
    // files. A page of an older log, and a record of a file that was
    // deleted, may hold deleted files' names and data.
    const bool restartPage =
        offset < 2 * kPage && page[0] == 'R' && page[1] == 'S' && page[2] == 'T' && page[3] == 'R';
    const bool records = page[0] == 'R' && page[1] == 'C' && page[2] == 'R' && page[3] == 'D';
    bool clean = (restartPage || records) && ApplyUpdateSequence(page) && FirstForeignText(page) == page.size();
    if (clean && restartPage) {
      LogRestart area;
      clean = ReadLogRestart(page, area);
      if (clean && (!haveRestart || area.currentLsn > restart.currentLsn)) restart = area;
      haveRestart = haveRestart || clean;
    } else if (clean) {
      clean = haveRestart && LogPageIsCurrent(page, offset, restart);
    }
    if (clean && records) {
      if (!walk) walk.emplace(restart, scope);
      foreignPages.clear();
      walk->Page(page, offset, foreignPages);
      for (uint64_t foreign : foreignPages) MarkStream(logRuns_, foreign, kPage);
    } else {
      endRecords();
    }
    if (!clean) MarkStream(logRuns_, offset, kPage);
  };
  for (uint64_t first = 0; first + kPage <= total; first += perRead * kPage) {
    if (StopRequested()) return;
    const uint64_t pages = std::min(perRead, (total - first) / kPage);
    if (ReadStream(logRuns_, first, pages * kPage, buffer_.data())) {
      for (uint64_t p = 0; p < pages; ++p) judge(first + p * kPage, {buffer_.data() + p * kPage, kPage});
      continue;
    }
    // Page by page, so each failure names its own sectors. A page the
    // medium does not reach is counted missing with the cluster walk.
    for (uint64_t p = 0; p < pages; ++p) {
      const uint64_t offset = first + p * kPage;
      uint64_t sector;
      if (StreamSector(logRuns_, offset + kPage - 1, sector) && sector > lastReadable) continue;
      if (!ReadStream(logRuns_, offset, kPage, buffer_.data())) {
        RecordReadErrors();
        continue;
      }
      judge(offset, {buffer_.data(), kPage});
    }
  }
  if (walk) {
    foreignPages.clear();
    walk->End(foreignPages);
    for (uint64_t foreign : foreignPages) MarkStream(logRuns_, foreign, kPage);
  }
}

void CCleanScan::JudgeBootSpare() {
  if (bootCluster_ < 0) return;
  // $Boot's data past the boot sector (8 KiB on every format): mkntfs
  // writes zeros there. What else lies there was not written by a
  // formatter, but for Windows' boot loader.
  const uint64_t sectors = std::min<uint64_t>(std::max<uint64_t>(bootDataSize_, 512), 16 * 512) / 512;
  const uint64_t first = static_cast<uint64_t>(bootCluster_) * ntfs_.sectorsPerCluster;
  uint8_t* buf = buffer_.data();
  if (sectors < 2) return;
  if (!drive_.ReadSectorsAt(buf, first + 1, static_cast<uint16_t>(sectors - 1))) {
    RecordReadErrors();
    return;
  }
  // Windows' format puts the second stage of its boot loader there: code,
  // after a table naming the file it loads. A sector of it that does not
  // read as code holds something else.
  size_t table = 0;
  if (drive_.ReadSectorsAt(buf + 15 * 512, first, 1)) {
    table = BootLoaderTableBytes({buf + 15 * 512, 512}, {buf, static_cast<size_t>(sectors - 1) * 512});
  } else {
    RecordReadErrors();
  }
  // The format writes the loader as one piece from the table on, and
  // zeros after it: a sector that is not blank past the loader's first
  // blank one was not written with it.
  bool loaderEnded = false;
  for (uint64_t s = 1; s < sectors; ++s) {
    const std::span<const uint8_t> bytes(buf + (s - 1) * 512, 512);
    if (IsBlankSector(bytes) || AllBytesEqual(bytes, 0)) {
      loaderEnded = true;
      continue;
    }
    if (table == 0 || loaderEnded || !LoaderSectorReadsAsCode(bytes, s == 1 ? table : 0)) {
      MarkUnitDirty((first + s) / ntfs_.sectorsPerCluster);
    }
  }
}

void CCleanScan::KeepSecurityId(const AttributeView& standardInformation) {
  uint32_t id = 0;
  if (StandardInformationSecurityId(standardInformation, id)) keptSecurityIds_.push_back(id);
}

void CCleanScan::JudgeSecure() {
  if (sdsRuns_.empty()) return;
  // Descriptors are never taken out of the stream: a file deleted long ago
  // leaves its owner's SID and its permissions here. A fresh format writes
  // the few its system files use; Windows adds some naming only the
  // system. Each 256 KiB block is followed by its mirror.
  constexpr uint64_t kPair = 2 * uint64_t{kSdsBlockBytes};
  uint64_t runBytes = 0;
  for (const DataRun& run : sdsRuns_) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
  const uint64_t total = std::min({std::max(sdsAllocated_, sdsDataSize_), runBytes, MediumBytes()}) /
                         platform::kSectorBytes * platform::kSectorBytes;
  const uint64_t dataSize = std::min(sdsDataSize_, total);
  const uint64_t lastReadable = drive_.GetLastSector();
  auto kept = [&](uint32_t id) {
    return std::find(keptSecurityIds_.begin(), keptSecurityIds_.end(), id) != keptSecurityIds_.end();
  };
  // Windows leaves a descriptor of its own unused among those its files
  // use; one newer than all of them was made for a file since.
  const uint32_t newestKept =
      keptSecurityIds_.empty() ? 0 : *std::max_element(keptSecurityIds_.begin(), keptSecurityIds_.end());
  // The headers of the descriptors kept, which the indexes must repeat;
  // with a block unread they are not all known.
  std::vector<SdsEntryHeader> keptEntries;
  bool allRead = true;
  uint8_t* buf = buffer_.data();
  for (uint64_t first = 0; first < total; first += kPair) {
    if (StopRequested()) return;
    const uint64_t length = std::min(kPair, total - first);
    if (!ReadStream(sdsRuns_, first, length, buf)) {
      uint64_t sector;
      // What the medium does not reach is counted missing by the cluster walk.
      if (!(StreamSector(sdsRuns_, first + length - 1, sector) && sector > lastReadable)) RecordReadErrors();
      allRead = false;
      continue;
    }
    const std::span<const uint8_t> pair(buf, static_cast<size_t>(length));
    const size_t inData = static_cast<size_t>(std::min(length, dataSize > first ? dataSize - first : 0));
    const size_t primary = std::min<size_t>(inData, kSdsBlockBytes);
    for (const ByteRange& range : ForeignSdsRanges(pair.first(primary), first, kept, newestKept, &keptEntries)) {
      // Where it lies, and its copy in the mirror.
      const uint64_t from = range.offset / platform::kSectorBytes * platform::kSectorBytes;
      const uint64_t bytes = range.length + range.offset % platform::kSectorBytes;
      MarkStream(sdsRuns_, first + from, bytes);
      if (kSdsBlockBytes + from < inData) {
        MarkStream(sdsRuns_, first + kSdsBlockBytes + from, std::min<uint64_t>(bytes, inData - kSdsBlockBytes - from));
      }
    }
    for (size_t at = 0; at < pair.size(); at += platform::kSectorBytes) {
      const std::span<const uint8_t> sector = pair.subspan(at, platform::kSectorBytes);
      const size_t dataBytes = at < inData ? std::min<size_t>(inData - at, sector.size()) : 0;
      bool clean = true;
      if (at >= kSdsBlockBytes && dataBytes > 0) {
        // The mirror: the primary's bytes again.
        const std::span<const uint8_t> mirror = sector.first(dataBytes);
        clean = std::equal(mirror.begin(), mirror.end(), pair.begin() + (at - kSdsBlockBytes));
      }
      // Past the stream's data: blank, as the format left it.
      if (dataBytes < sector.size()) clean = clean && IsBlankSector(sector.subspan(dataBytes));
      if (!clean) MarkStream(sdsRuns_, first + at, platform::kSectorBytes);
    }
  }
  if (allRead) JudgeSecureIndexes(keptEntries);
}

void CCleanScan::JudgeSecureIndexes(const std::vector<SdsEntryHeader>& descriptors) {
  if (secureRecord_.empty()) return;
  const uint64_t spc = ntfs_.sectorsPerCluster;
  auto recordDirtyAt = [&](size_t at) { MarkUnitDirty((secureSector_ + at / platform::kSectorBytes) / spc); };
  // An entry kept after its descriptor went, or naming one no kept file
  // uses, says a file's descriptor was there.
  auto which = [](const AttributeView& attr, SecureIndex& index) {
    if (AttributeNameIs(attr, "$SII")) {
      index = SecureIndex::kById;
      return true;
    }
    index = SecureIndex::kByHash;
    return AttributeNameIs(attr, "$SDH");
  };
  AttributeWalker walker(secureRecord_, secureFirstAttribute_);
  AttributeView attr;
  while (walker.Next(attr)) {
    SecureIndex index;
    if (!which(attr, index)) continue;
    if (attr.type == kAttrIndexRoot && !attr.nonResident) {
      uint32_t valueLength = 0;
      uint16_t valueOffset = 0;
      if (!le::U32(attr.bytes, 0x10, valueLength) || !le::U16(attr.bytes, 0x14, valueOffset) ||
          !le::Fits(attr.bytes, valueOffset, valueLength) || valueLength < 0x20) {
        recordDirtyAt(attr.offset);
        continue;
      }
      const size_t node = size_t{attr.offset} + valueOffset + 0x10;
      for (size_t at : ForeignSecureIndexEntries(attr.bytes.subspan(valueOffset + 0x10, valueLength - 0x10), index,
                                                 descriptors)) {
        recordDirtyAt(node + at);
      }
    } else if (attr.type == kAttrIndexAllocation && attr.nonResident) {
      std::vector<DataRun> runs;
      uint64_t allocated = 0, dataSize = 0;
      if (!ReadRuns(attr, runs) || !ReadNonResidentSizes(attr, allocated, dataSize)) {
        recordDirtyAt(attr.offset);
        continue;
      }
      // Index blocks of 4 KiB, as every format makes them; a block not
      // (yet) used is blank.
      constexpr uint32_t kBlock = 4096;
      uint64_t runBytes = 0;
      for (const DataRun& run : runs) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
      const uint64_t total = std::min({dataSize, runBytes, MediumBytes()});
      const uint64_t lastReadable = drive_.GetLastSector();
      uint8_t* buf = buffer_.data();
      const uint64_t perRead = buffer_.size() / kBlock;
      for (uint64_t first = 0; first + kBlock <= total; first += perRead * kBlock) {
        if (StopRequested()) return;
        const uint64_t blocks = std::min(perRead, (total - first) / kBlock);
        if (!ReadStream(runs, first, blocks * kBlock, buf)) {
          uint64_t sector;
          if (!(StreamSector(runs, first + blocks * kBlock - 1, sector) && sector > lastReadable)) RecordReadErrors();
          continue;
        }
        for (uint64_t b = 0; b < blocks; ++b) {
          const std::span<uint8_t> block(buf + b * kBlock, kBlock);
          const uint64_t offset = first + b * kBlock;
          if (IsBlankSector(block) || AllBytesEqual(block, 0)) continue;
          const bool indexBlock =
              block[0] == 'I' && block[1] == 'N' && block[2] == 'D' && block[3] == 'X' && ApplyUpdateSequence(block);
          if (!indexBlock) {
            MarkStream(runs, offset, kBlock);
            continue;
          }
          for (size_t at : ForeignSecureIndexEntries(block.subspan(0x18), index, descriptors)) {
            MarkStream(runs, offset + 0x18 + at, 1);
          }
        }
      }
    }
  }
}

void CCleanScan::JudgeSystemSlack() {
  // A format writes a system file's data and leaves the rest of its last
  // cluster as it was: zeros, or the wipe's pattern. A quick format over a
  // used drive leaves whatever was there, so anything else is old content.
  const uint64_t lastReadable = drive_.GetLastSector();
  uint8_t* buf = buffer_.data();
  for (const SystemStream& stream : systemStreams_) {
    uint64_t runBytes = 0;
    for (const DataRun& run : stream.runs) runBytes = SaturatingAdd(runBytes, SaturatingMul(run.length, ntfs_.clusterBytes));
    const uint64_t end = std::min(runBytes, MediumBytes());
    const uint64_t from = stream.dataSize / platform::kSectorBytes * platform::kSectorBytes;
    for (uint64_t first = from; first < end; first += buffer_.size()) {
      if (StopRequested()) return;
      const uint64_t length = std::min<uint64_t>(buffer_.size(), end - first);
      if (!ReadStream(stream.runs, first, length, buf)) {
        uint64_t sector;
        // What the medium does not reach is counted missing by the cluster walk.
        if (!(StreamSector(stream.runs, first + length - 1, sector) && sector > lastReadable)) RecordReadErrors();
        continue;
      }
      for (uint64_t at = 0; at < length; at += platform::kSectorBytes) {
        // In the sector the data ends in, the bytes after it (from an even
        // place, where the wipe's pairs begin).
        const uint64_t inData = first + at < stream.dataSize ? (stream.dataSize - first - at + 1) / 2 * 2 : 0;
        const std::span<const uint8_t> sector(buf + at + inData, static_cast<size_t>(platform::kSectorBytes - inData));
        if (!sector.empty() && !IsBlankSector(sector)) MarkStream(stream.runs, first + at, platform::kSectorBytes);
      }
    }
  }
}

uint64_t CCleanScan::ProgressSectors() {
  // The clusters and then the sectors past them, up to the drive's end.
  // (GetLastSector probes the medium: call this once a walk, never per
  // cluster.)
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
  // (Records from 24 on in use are judged by name and place, see
  // FormattedRecordCandidate.)
  if (header.InUse()) return number < kSystemRecords;
  // An unused record as formatters leave one: no attribute, or (mkntfs, in
  // records 16-23) a bare standard information, and blanks past its end.
  // A deleted file keeps its name, data and index attributes here.
  if (!ApplyUpdateSequence(record)) return false;
  AttributeWalker walker(record, header.firstAttribute);
  AttributeView attr;
  const bool none = !walker.Next(attr) && !walker.Damaged();
  if (!none && !OnlyStandardInformation(record, header.firstAttribute)) return false;
  uint32_t inUse;
  if (!le::U32(record, 0x18, inUse) || inUse > record.size()) return false;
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
  std::vector<FormattedRecord> formatted;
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
      MftRecordHeader header;
      if (ReadMftRecordHeader(record, header) && header.signature && header.InUse()) {
        if (!CollectFormattedRecord(r, record, formatted)) MarkStream(mftRuns_, r * recordBytes, recordBytes);
        continue;
      }
      if (!FileRecordClean(r, record)) MarkStream(mftRuns_, r * recordBytes, recordBytes);
    }
  }
  AcceptFormattedRecords(formatted);
}

bool CCleanScan::CollectFormattedRecord(uint64_t number, std::span<uint8_t> record,
                                        std::vector<FormattedRecord>& out) {
  // A record in use past the system records is a file or folder. Only those
  // a format or Windows' first mount makes may stay, and only when every
  // name they carry is one of theirs, every attribute one they give it, and
  // nothing lies in the record's slack. Where they lie is settled once all
  // records are read (a folder may follow its members).
  if (!ApplyUpdateSequence(record) || !RecordSlackClean(record)) return false;
  MftRecordHeader header;
  if (!ReadMftRecordHeader(record, header)) return false;
  FormattedRecord candidate;
  candidate.number = number;
  AttributeWalker names(record, header.firstAttribute);
  AttributeView attr;
  while (names.Next(attr)) {
    if (attr.type != kAttrFileName) continue;
    uint16_t valueOffset;
    FileNameKey key;
    std::string name;
    if (attr.nonResident || !le::U16(attr.bytes, 0x14, valueOffset) || valueOffset > attr.bytes.size() ||
        !ReadFileNameKey(attr.bytes.subspan(valueOffset), key) || !AsciiName(key.name, name)) {
      return false;
    }
    if (!candidate.name.empty() && name != candidate.name) return false;
    candidate.name = name;
    candidate.parents.push_back(key.parentRecord);
  }
  if (names.Damaged() || candidate.name.empty()) return false;
  Place own;
  bool known = false;
  for (Place p : {Place::kExtend, Place::kRmMetadata, Place::kTxfLog, Place::kRoot, Place::kVolumeInformation}) {
    known = known || NameBelongs(p, candidate.name, own);
  }
  if (!known) return false;
  AttributeWalker walker(record, header.firstAttribute);
  while (walker.Next(attr)) {
    uint32_t residentLength = 0;
    if (!attr.nonResident && !le::U32(attr.bytes, 0x10, residentLength)) return false;
    if (!FormattedAttributeAllowed(candidate.name, attr, residentLength)) return false;
    uint32_t securityId = 0;
    if (attr.type == kAttrStandardInformation && StandardInformationSecurityId(attr, securityId)) {
      candidate.securityIds.push_back(securityId);
    }
    if (!attr.nonResident) continue;
    SystemStream stream;
    uint64_t allocated = 0;
    if (!ReadRuns(attr, stream.runs) || !ReadNonResidentSizes(attr, allocated, stream.dataSize)) return false;
    for (const DataRun& run : stream.runs) {
      if (!run.sparse) candidate.extents.emplace_back(run.lcn, run.lcn + run.length - 1);
    }
    stream.dataSize = std::min(stream.dataSize, WrittenSize(attr));
    candidate.streams.push_back(std::move(stream));
  }
  if (walker.Damaged()) return false;
  out.push_back(std::move(candidate));
  return true;
}

void CCleanScan::AcceptFormattedRecords(std::vector<FormattedRecord>& candidates) {
  // Places by folder record: $Extend (11) and the root folder (5) first,
  // then the folders among the candidates, as their own place is accepted.
  std::vector<std::pair<uint64_t, Place>> places{{11, Place::kExtend}, {5, Place::kRoot}};
  auto placeOf = [&](uint64_t record) {
    for (const auto& [number, place] : places) {
      if (number == record) return place;
    }
    return Place::kNone;
  };
  std::vector<bool> accepted(candidates.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (accepted[i]) continue;
      const FormattedRecord& c = candidates[i];
      Place own = Place::kNone;
      bool fits = !c.parents.empty();
      for (uint64_t parent : c.parents) fits = fits && NameBelongs(placeOf(parent), c.name, own);
      if (!fits) continue;
      accepted[i] = changed = true;
      if (own != Place::kNone) places.emplace_back(c.number, own);
    }
  }
  const uint64_t recordBytes = mftRecordBytes_;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const FormattedRecord& c = candidates[i];
    if (!accepted[i]) {
      MarkStream(mftRuns_, c.number * recordBytes, recordBytes);
      continue;
    }
    if (c.name == "System Volume Information") volumeInformationRecord_ = c.number;
    keptRecords_.push_back(c.number);
    keptSecurityIds_.insert(keptSecurityIds_.end(), c.securityIds.begin(), c.securityIds.end());
    // Past their data, blank as the format left them.
    systemStreams_.insert(systemStreams_.end(), c.streams.begin(), c.streams.end());
    // Their data is theirs: allocated clusters the walk must not call a
    // user's file.
    for (const auto& [first, last] : c.extents) {
      if (last > static_cast<uint64_t>(INT32_MAX)) continue;
      (void)extents_->Add(static_cast<int32_t>(first), true);
      (void)extents_->Add(static_cast<int32_t>(last), true);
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
    if (!entry.Last()) {
      // The system files (records below 16), and Windows' own folder where
      // it was found.
      const bool named = ReadFileNameKey(entry.key, key);
      const bool own = named && (entry.fileRecord < 16 || (entry.fileRecord == volumeInformationRecord_ &&
                                                           FileNameIs(key, "System Volume Information")));
      if (!own || !IsRootSystemName(key)) dirtyAt(at);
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
  // A record a formatter made and left unused: a standard information
  // (mkntfs), and Windows adds a security descriptor and an empty unnamed
  // data attribute. Nothing in them came from a file.
  AttributeWalker walker(record, firstAttribute);
  AttributeView attr;
  bool standardInformation = false;
  while (walker.Next(attr)) {
    uint32_t length = 0;
    if (attr.nonResident || !AttributeNameIs(attr, "") || !le::U32(attr.bytes, 0x10, length)) return false;
    if (attr.type == kAttrStandardInformation) {
      standardInformation = true;
    } else if (!(attr.type == kAttrSecurity || (attr.type == kAttrData && length == 0))) {
      return false;
    }
  }
  return standardInformation && !walker.Damaged();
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
    // mkntfs leaves the unused records 16-23 with a bare standard
    // information attribute; that is how a fresh volume looks, so it passes.
    // Any other attribute in them is still dirt. Records from 24 on are
    // judged with the file records, by name and place.
    const bool bareStandardInfo =
        r >= 16 && r <= 23 && !header.InUse() && OnlyStandardInformation(bytes, header.firstAttribute);
    if (r >= 24) {
      sector += recordSectors;
      continue;
    }

    AttributeWalker walker(bytes, header.firstAttribute);
    AttributeView attr;
    bool dropped = false;
    while (walker.Next(attr)) {
      const bool allowed = r <= 15 ? SystemAttributeAllowed(r, attr) : bareStandardInfo;
      if (!allowed) {
        // Its data, if any lies outside the record, is not a system file's:
        // the cluster walk finds it allocated outside every system extent.
        mark();
        continue;
      }
      if (attr.type == kAttrFileName && !NameExpected(r, attr)) mark();
      if (attr.type == kAttrStandardInformation && r <= 15 && header.InUse()) KeepSecurityId(attr);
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
      const bool unnamedData = attr.type == kAttrData && AttributeNameIs(attr, "");
      if (r == 0 && unnamedData) {
        // $MFT's own data: where every other record lies.
        if (!ReadRuns(attr, mftRuns_)) {
          mftRuns_.clear();
          mark();
        }
        mftDataSize_ = dataSize;
        mftRecordBytes_ = header.allocatedSize;
      }
      if (r == 9 && attr.type == kAttrData && AttributeNameIs(attr, "$SDS")) {
        if (!ReadRuns(attr, sdsRuns_)) {
          sdsRuns_.clear();
          mark();
        }
        sdsDataSize_ = dataSize;
        sdsAllocated_ = allocated;
      }
      // Its bytes past the data, but for $BadClus (its bad-cluster stream
      // spans the volume, sparse) and $Secure's descriptors (judged whole).
      if (r != 8 && !(r == 9 && attr.type == kAttrData)) {
        SystemStream stream;
        stream.dataSize = std::min(dataSize, WrittenSize(attr));
        if (ReadRuns(attr, stream.runs)) systemStreams_.push_back(std::move(stream));
      }
      if (r == 2 && unnamedData && !ReadRuns(attr, logRuns_)) logRuns_.clear();
      if (r == 2 && unnamedData) logDataSize_ = dataSize;
      if (r == 7 && unnamedData && run.present && !run.sparse) {
        bootCluster_ = run.offset;
        bootDataSize_ = dataSize;
      }
      // The first run covers the whole attribute: as many clusters as its
      // allocated size fills (Windows gives $Boot 8 KiB of a 2 MiB cluster).
      const uint64_t clusters = (allocated + ntfs_.clusterBytes - 1) / ntfs_.clusterBytes;
      if (clusters != run.length) mark();
      if (run.secondRunFollows) mark();
      if (r == 6 && unnamedData) {
        if (!ReadVolumeBitmap(run, dataSize)) {
          dropped = true;
          break;
        }
      }
    }
    if (!dropped && walker.Damaged()) mark();
    if (!dropped && header.InUse() && r <= 15 && !RecordSlackClean(bytes)) mark();
    if (r == 9 && !dropped) {
      secureRecord_.assign(bytes.begin(), bytes.end());
      secureFirstAttribute_ = header.firstAttribute;
      secureSector_ = sector;
    }
    if (r == 5 && !dropped) {
      // Judged once the records past the system ones are known: Windows
      // lists its own folder there.
      rootRecord_.assign(bytes.begin(), bytes.end());
      rootFirstAttribute_ = header.firstAttribute;
      rootSector_ = sector;
    }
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
    // A drive that stopped answering has no reference left to find.
    if (cluster == 0 || !drive_.MediumAnswers()) break;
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
  // Found once: the drive's last sector is found by probing reads.
  const uint64_t progressWhole = ProgressSectors();
  // Clusters are read in long sequential requests; each request covers whole
  // groups (one cluster, or ten in quick mode).
  const uint64_t perRead = std::max<uint64_t>(step, buffer_.size() / clusterBytes / step * step);
  MarkPassBegun();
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
    PostProgress(k * spc, progressWhole, 99.0f);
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
