#include <algorithm>
#include <cstring>

#include "verify/CCleanScan.h"
#include "platform/LeBytes.h"
#include "verify/ScanReading.h"
#include "verify/VerifyMessages.h"

// The FAT scan: the FATs, the root folder and the data area of FAT12, FAT16
// and FAT32 volumes, judged sector by sector.

bool CCleanScan::IsBlankFolderSector(std::span<const uint8_t> bytes) const {
  // Every 32-byte entry is the volume label or blank. Anything else names a
  // file or folder that is there, was deleted (0xE5) or left a long name.
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    const std::span<const uint8_t> entry = bytes.subspan(at, 32);
    if (FirstByteNotEqual(entry, 0) < entry.size() && !IsVolumeLabelEntry(entry)) return false;
  }
  return true;
}

void CCleanScan::JudgeFatSector(const FatRegions& fat, uint64_t s, std::span<uint8_t> bytes) {
  // The first entries of each FAT hold the media descriptor and end-of-chain
  // marks, never zero even on an empty volume.
  if (fat.IsFatStart(s)) std::memset(bytes.data(), 0, fat.reservedEntryBytes);
  bool dirty;
  if (fat.IsRootFolder(s)) {
    // The volume label's entry belongs in the root folder and nowhere else.
    dirty = !IsBlankFolderSector(bytes);
  } else if (pattern_.pairMode) {
    // The last sector is data like any other: after a three-pass wipe it
    // holds that pass's pairs. The FATs read as zeros once their reserved
    // entries are cleared.
    const bool data = s >= fat.checkStart && static_cast<int64_t>(s) <= fat.lastSector;
    dirty = data ? FirstNonComplementaryPair(bytes) < bytes.size() : FirstByteNotEqual(bytes, 0) < bytes.size();
  } else {
    // FAT runs carry no clean sample. Every byte is judged: a sector whose
    // first bytes happen to look like a label entry is, outside the root
    // folder, a short note left behind (a label entry holds 25 bytes of
    // anything), not a label.
    dirty = !::IsCleanBlock(bytes, false, pattern_.referenceByte, nullptr);
  }
  if (dirty) MarkUnitDirty(s);
}

void CCleanScan::JudgeFat32RootChain(const FatRegions& fat, uint64_t last) {
  // The root folder's first cluster is judged with the metadata; the rest of
  // its chain lies in the data area, which quick mode only samples. A chain
  // no folder could have (more clusters than 65,536 entries fill) stops.
  const uint64_t end = static_cast<uint64_t>(fat.lastSector + 1);
  if (fat.kind != 32 || fat.clusterSectors == 0 || end <= fat.dataStart) return;
  const uint64_t clusters = (end - fat.dataStart) / fat.clusterSectors;
  const uint64_t maxHops = 65536 * 32 / (uint64_t{fat.clusterSectors} * platform::kSectorBytes) + 1;
  uint8_t* buf = buffer_.data();
  uint64_t cluster = fat.rootCluster;
  for (uint64_t hop = 0; hop < maxHops; ++hop) {
    const uint64_t entryByte = cluster * 4;
    const uint64_t fatSector = fat.firstFat + entryByte / platform::kSectorBytes;
    // A sector outside the first FAT, or one that cannot be read (the scan
    // of the FATs counts it), ends the walk.
    if (fatSector >= fat.firstFat + fat.fatSectors || fatSector > last || !drive_.ReadSectorsAt(buf, fatSector, 1)) {
      return;
    }
    uint32_t next;
    if (!le::U32(std::span<const uint8_t>(buf, platform::kSectorBytes), entryByte % platform::kSectorBytes, next)) return;
    next &= 0x0FFFFFFF;
    if (next < 2 || next - 2 >= clusters) return;  // end of chain, or no cluster of this volume
    cluster = next;
    const uint64_t first = fat.dataStart + (cluster - 2) * fat.clusterSectors;
    ReadAndJudge(first, static_cast<uint32_t>(std::min<uint64_t>(fat.clusterSectors, last - first + 1)),
                 [&](uint64_t s, std::span<uint8_t> b) {
                   if (!IsBlankFolderSector(b)) MarkUnitDirty(s);
                 });
  }
}


namespace {

// FSInfo by its fields, as the FAT on-disk format lays them out: the lead, structure
// and trail signatures; the free count and next-free hint may hold anything;
// its reserved bytes are zero.
bool IsFsInfoSector(std::span<const uint8_t> s) {
  uint32_t lead, structure, trail;
  return le::U32(s, 0, lead) && le::U32(s, 484, structure) && le::U32(s, 508, trail) && lead == 0x41615252 &&
         structure == 0x61417272 && trail == 0xAA550000 && FirstByteNotEqual(s.subspan(4, 480), 0) == 480 &&
         FirstByteNotEqual(s.subspan(496, 12), 0) == 12;
}

bool EndsInBootSignature(std::span<const uint8_t> s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

void CCleanScan::JudgeFatReservedArea(const FatRegions& fat, uint64_t last) {
  if (fat.firstFat == 0) return;
  const uint64_t end = std::min(fat.firstFat - 1, last);
  // What a formatter writes in the reserved area, judged by its fields: the
  // boot sector (BPB, boot code and its message), on FAT32 the FSInfo
  // sector, the boot sector's backup and FSInfo's backup after it, and the
  // third boot-code sector Windows puts at logical sector 2 (and its backup)
  // ending in the boot signature. Every other sector, and the rest of each
  // logical sector past its first 512 bytes, holds nothing a formatter
  // wrote: it must be blank, or what a recovery tool finds there is old
  // content.
  const uint64_t third = fat.kind == 32 ? fat.ReservedSector(2) : 0;
  const uint64_t backupThird = fat.backupBoot != 0 && third != 0 ? fat.backupBoot + 2 * fat.logicalSector : 0;
  const uint64_t backupFsInfo = fat.backupBoot != 0 ? fat.backupBoot + fat.logicalSector : 0;
  // The sectors the backups are compared with, read first. One that cannot
  // be read is counted when the area is read below.
  std::vector<uint8_t> boot(platform::kSectorBytes), thirdBytes, backupThirdBytes;
  uint8_t* buf = buffer_.data();
  if (fat.backupBoot != 0 && drive_.ReadSectorsAt(buf, 0, 1)) boot.assign(buf, buf + platform::kSectorBytes);
  if (backupThird != 0 && backupThird < fat.firstFat && drive_.ReadSectorsAt(buf, third, 1)) {
    thirdBytes.assign(buf, buf + platform::kSectorBytes);
    if (drive_.ReadSectorsAt(buf, backupThird, 1)) backupThirdBytes.assign(buf, buf + platform::kSectorBytes);
  }
  auto judge = [&](uint64_t s, std::span<uint8_t> bytes) {
    bool clean;
    if (s == 0) {
      // Recognised by its BPB when the drive was opened; the formatter wrote
      // all of it.
      clean = true;
    } else if (s == fat.backupBoot) {
      clean = IsBlankSector(bytes) || SameBytes(bytes, boot);
    } else if (s == fat.fsInfo || s == backupFsInfo) {
      clean = IsBlankSector(bytes) || IsFsInfoSector(bytes);
    } else if (s == third || s == backupThird) {
      // Windows writes the sector and its backup alike.
      clean = IsBlankSector(bytes) ||
              (EndsInBootSignature(bytes) && (backupThird == 0 || SameBytes(thirdBytes, backupThirdBytes)));
    } else {
      clean = IsBlankSector(bytes);
    }
    if (!clean) MarkUnitDirty(s);
  };
  for (uint64_t c = 0; c <= end; c += kReadSectors) {
    ReadAndJudge(c, static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, end - c + 1)), judge);
  }
}

void CCleanScan::ScanFat(uint8_t kind) {
  sectorsPerUnit_ = 1;
  uint8_t fatBoot[62], fat32Boot[90];
  drive_.CopyFatBootSector(fatBoot);
  drive_.CopyFat32BootSector(fat32Boot);
  FatRegions fat;
  // A layout that gives no sectors to judge is no reason to judge none: the
  // volume is then verified as plain sectors, as an unknown one is, instead
  // of ending with nothing scanned.
  if (!ReadFatRegions(kind, fatBoot, fat32Boot, fat) || fat.lastSector < 0) {
    ScanRaw();
    return;
  }
  Post(VN_TOTAL_SECTORS, static_cast<intptr_t>(fat.lastSector));
  Post(VN_CLUSTER_SIZE, static_cast<intptr_t>(fat.clusterBytes));

  // A boot sector may claim more sectors than the medium has; those cannot
  // be read, so the scan ends at the last readable one.
  const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(fat.lastSector), drive_.GetLastSector());
  if (!FindSectorReference(fat.checkStart, last)) return;
  // Progress runs over the whole drive, whose sectors past the volume are
  // judged last.
  const uint64_t whole = std::max<uint64_t>(static_cast<uint64_t>(fat.lastSector), drive_.GetLastSector());

  JudgeFatReservedArea(fat, last);
  if (last < fat.firstFat) return;
  auto judge = [&](uint64_t s, std::span<uint8_t> b) { JudgeFatSector(fat, s, b); };
  auto wholeRunClean = [&](uint64_t first, std::span<const uint8_t> run) {
    // Clearing the reserved FAT entries only adds zeros, so a run that is
    // all reference byte or all zeros stays clean sector by sector; the
    // root folder must be zeros whatever the reference.
    const uint64_t end = first + run.size() / platform::kSectorBytes - 1;
    const bool touchesRoot = first < fat.checkStart && end >= fat.rootStart;
    if (!pattern_.pairMode) {
      return (!touchesRoot && AllBytesEqual(run, pattern_.referenceByte)) || AllBytesEqual(run, 0);
    }
    if (first >= fat.checkStart && static_cast<int64_t>(end) <= fat.lastSector) return AllComplementaryPairs(run);
    return end < fat.checkStart && AllBytesEqual(run, 0);
  };
  // The FATs and the root folder are small and say what the volume holds:
  // they are read whole even in quick mode, which samples the data area.
  bool completed = true;
  if (quick_) {
    const uint64_t metadataEnd = std::min(last, fat.checkStart - 1);
    if (fat.checkStart > fat.firstFat) {
      completed = ScanSectors(fat.firstFat, metadataEnd, whole, judge, wholeRunClean, false);
    }
    if (completed) JudgeFat32RootChain(fat, last);
    if (completed && fat.checkStart <= last) {
      completed = ScanSectors(fat.checkStart, last, whole, judge, wholeRunClean, true);
    }
  } else {
    JudgeFat32RootChain(fat, last);
    completed = ScanSectors(fat.firstFat, last, whole, judge, wholeRunClean, false);
  }
  // What the medium lacks of the volume was not verified: it is not clean,
  // and the run is not cut short either (it covered all there is).
  if (completed && static_cast<uint64_t>(fat.lastSector) > last) {
    RecordMissingSectors(static_cast<uint64_t>(fat.lastSector) - last);
    PostProgress(1, 1, 100.0f);
  }
  if (completed && !StopRequested()) JudgeTail(static_cast<uint64_t>(fat.lastSector) + 1, whole);
}
