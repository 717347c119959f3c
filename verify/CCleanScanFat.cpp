#include <algorithm>
#include <cstring>

#include "verify/CCleanScan.h"
#include "verify/LeBytes.h"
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
    dirty = !IsBlankFolderSector(bytes);
  } else if (pattern_.pairMode) {
    // The last sector is data like any other: after a three-pass wipe it
    // holds that pass's pairs, and judging it byte by byte as metadata would
    // call every such volume dirty.
    const bool data = s >= fat.checkStart && static_cast<int64_t>(s) <= fat.lastSector;
    if (data) {
      dirty = FirstNonComplementaryPair(bytes) < bytes.size();
    } else {
      dirty = false;
      size_t i = FirstByteNotEqual(bytes, 0);
      while (i < bytes.size()) {
        if (i + 32 <= bytes.size() && IsVolumeLabelEntry(bytes.subspan(i, 32))) {
          i = FirstByteNotEqual(bytes, 0, i + 32);
          continue;
        }
        dirty = true;
        break;
      }
    }
  } else {
    // FAT runs carry no clean sample. A sector that begins with a label
    // entry is judged on what follows it, not let through whole.
    const size_t from = IsVolumeLabelEntry(bytes.first(32)) ? 32 : 0;
    dirty = !::IsCleanBlock(bytes.subspan(from), false, pattern_.referenceByte, nullptr);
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
      completed = ScanSectors(fat.firstFat, metadataEnd, static_cast<uint64_t>(fat.lastSector), judge, wholeRunClean, false);
    }
    if (completed) JudgeFat32RootChain(fat, last);
    if (completed && fat.checkStart <= last) {
      completed = ScanSectors(fat.checkStart, last, static_cast<uint64_t>(fat.lastSector), judge, wholeRunClean, true);
    }
  } else {
    JudgeFat32RootChain(fat, last);
    completed = ScanSectors(fat.firstFat, last, static_cast<uint64_t>(fat.lastSector), judge, wholeRunClean, false);
  }
  // What the medium lacks of the volume was not verified: it is not clean,
  // and the run is not cut short either (it covered all there is).
  if (completed && static_cast<uint64_t>(fat.lastSector) > last) {
    RecordMissingSectors(static_cast<uint64_t>(fat.lastSector) - last);
    PostProgress(1, 1, 100.0f);
  }
}
