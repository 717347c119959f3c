/*
 * Counts the files a FAT or NTFS volume holds and gives its file system and label, reading only
 * through the open CDriveController. For FAT, FatCounter walks the folders breadth-first from the
 * root, following each folder's cluster chain through the first FAT copy. For NTFS, CountNtfsFiles
 * finds the MFT's extents in record 0 and tests every record in use with IsUserFile. Damage or
 * passing the read limit leaves no count, so a count is either whole or absent.
 */
#include "verify/VolumeContents.h"

#include <algorithm>
#include <deque>
#include <span>
#include <unordered_set>
#include <vector>

#include "drive/CDriveController.h"
#include "platform/AlignedBuffer.h"
#include "platform/DriveIdentity.h"
#include "platform/DriveTable.h"
#include "platform/SectorBackend.h"
#include "verify/FatLayout.h"
#include "platform/LeBytes.h"
#include "verify/NtfsLayout.h"

namespace {

// How much of the folders or the MFT is read before the question is shown:
// enough for any stick or card a person recognises by its files, small
// enough that the question comes within moments.
constexpr uint64_t kMaxReadBytes = 64ull << 20;
constexpr uint16_t kChunkSectors = 128;  // 64 KiB a read

// FAT ------------------------------------------------------------------------

class FatCounter {
 public:
  FatCounter(CDriveController& drive, const FatRegions& fat) : drive_(drive), fat_(fat) {}

  // Any failed read or an exhausted budget sets failed_, which empties nothing but stops the queue
  // at once and gives no count, so a partial tree is never reported.
  std::optional<uint64_t> Count() {
    std::deque<uint32_t> folders;  // first clusters of the folders to list
    if (fat_.kind == 32) {
      folders.push_back(fat_.rootCluster);
    } else {
      // The fixed root folder of FAT12/16.
      const uint64_t sectors = fat_.dataStart - fat_.rootStart;
      if (!ListSectors(fat_.rootStart, sectors, folders)) return std::nullopt;
    }
    while (!folders.empty() && !failed_) {
      const uint32_t first = folders.front();
      folders.pop_front();
      // A folder reached twice (a damaged or looping tree) is listed once.
      if (!seenFolders_.insert(first).second) continue;
      ListChain(first, folders);
    }
    if (failed_) return std::nullopt;
    return files_;
  }

 private:
  // Lists `count` sectors from `first` as folder entries.
  bool ListSectors(uint64_t first, uint64_t count, std::deque<uint32_t>& folders) {
    platform::AlignedBuffer buffer(platform::kSectorBytes);
    if (!buffer) return Fail();
    // ended_ is set when ListEntries meets a 0x00 first byte, and it skips this call's remaining
    // sectors. It is cleared before returning so the next call starts fresh.
    for (uint64_t s = 0; s < count && !ended_; ++s) {
      // Every sector read counts against kMaxReadBytes. Going over is handled as a read failure.
      if (!Budget(platform::kSectorBytes) || !drive_.ReadSectorsAt(buffer.data(), first + s, 1)) return Fail();
      ListEntries(std::span<const uint8_t>(buffer.data(), platform::kSectorBytes), folders);
    }
    ended_ = false;
    return true;
  }

  void ListChain(uint32_t cluster, std::deque<uint32_t>& folders) {
    std::unordered_set<uint32_t> seen;
    // A value below 2, or from EndOfChain up, ends the chain. A cluster met twice in one chain, or
    // one past the data area's last cluster, fails the count instead of looping or reading outside
    // the volume.
    while (cluster >= 2 && cluster < EndOfChain() && !failed_) {
      if (!seen.insert(cluster).second || cluster - 2 >= ClusterCount()) {
        Fail();
        return;
      }
      // Cluster 2 is the data area's first cluster. With dataStart 100 and 8 sectors a cluster,
      // cluster 5 starts at sector 124.
      if (!ListSectors(fat_.dataStart + static_cast<uint64_t>(cluster - 2) * fat_.clusterSectors, fat_.clusterSectors,
                       folders)) {
        return;
      }
      uint32_t next = 0;
      if (!FatEntry(cluster, next)) {
        Fail();
        return;
      }
      cluster = next;
    }
  }

  void ListEntries(std::span<const uint8_t> bytes, std::deque<uint32_t>& folders) {
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      const uint8_t first = bytes[at];
      if (first == 0x00) {
        ended_ = true;  // no entry after this one in the folder
        return;
      }
      const uint8_t attributes = bytes[at + 11];
      if (first == 0xE5 || attributes == 0x0F || (attributes & 0x08) != 0) continue;  // deleted, long name, label
      if (first == '.') continue;                                                      // "." and ".."
      if ((attributes & 0x10) != 0) {
        uint16_t high = 0, low = 0;
        if (!le::U16(bytes, at + 20, high) || !le::U16(bytes, at + 26, low)) continue;
        // Only FAT32 uses the high 16 bits of a folder's first cluster. A value below 2 cannot
        // start a folder and is dropped.
        const uint32_t cluster = (fat_.kind == 32 ? static_cast<uint32_t>(high) << 16 : 0) | low;
        if (cluster >= 2) folders.push_back(cluster);
      } else {
        ++files_;
      }
    }
  }

  uint32_t EndOfChain() const { return fat_.kind == 12 ? 0xFF7 : fat_.kind == 16 ? 0xFFF7 : 0x0FFFFFF7; }
  uint64_t ClusterCount() const {
    // With dataStart 100, lastSector 1000 and 8 sectors a cluster, (1000 - 100 + 1) / 8 gives 112
    // clusters, numbered 2 to 113.
    if (fat_.clusterSectors == 0 || fat_.lastSector < 0) return 0;
    const uint64_t last = static_cast<uint64_t>(fat_.lastSector);
    return last < fat_.dataStart ? 0 : (last - fat_.dataStart + 1) / fat_.clusterSectors;
  }

  // The FAT's entry for `cluster`, from the first copy.
  bool FatEntry(uint32_t cluster, uint32_t& next) {
    // FAT12 entries take one and a half bytes, so cluster 3 sits at byte 4. FAT16 and FAT32
    // entries are 2 and 4 bytes wide.
    const uint64_t offset = fat_.kind == 12 ? cluster + cluster / 2 : static_cast<uint64_t>(cluster) * (fat_.kind / 8);
    uint8_t bytes[4] = {};
    const int width = fat_.kind == 32 ? 4 : 2;
    for (int i = 0; i < width; ++i) {
      uint8_t b = 0;
      if (!FatByte(offset + static_cast<uint64_t>(i), b)) return false;
      bytes[i] = b;
    }
    const std::span<const uint8_t> view(bytes, 4);
    uint32_t value = 0;
    if (fat_.kind == 32) {
      if (!le::U32(view, 0, value)) return false;
      next = value & 0x0FFFFFFF;
    } else {
      uint16_t v16 = 0;
      if (!le::U16(view, 0, v16)) return false;
      // For FAT12 two bytes are read and the parity of the cluster picks the 12 bits: an odd
      // cluster takes the upper 12, an even one the lower 12.
      next = fat_.kind == 16 ? v16 : (cluster & 1) ? (v16 >> 4) : (v16 & 0x0FFF);
    }
    return true;
  }

  bool FatByte(uint64_t offset, uint8_t& out) {
    if (offset / platform::kSectorBytes >= fat_.fatSectors) return false;
    const uint64_t sector = fat_.firstFat + offset / platform::kSectorBytes;
    // One FAT sector is cached, so neighbouring entries cost a single read. UINT64_MAX as the
    // starting value means nothing is cached yet.
    if (sector != cachedSector_) {
      if (!cache_) cache_ = platform::AlignedBuffer(platform::kSectorBytes);
      if (!cache_) return false;
      if (!Budget(platform::kSectorBytes) || !drive_.ReadSectorsAt(cache_.data(), sector, 1)) return false;
      cachedSector_ = sector;
    }
    out = cache_.data()[offset % platform::kSectorBytes];
    return true;
  }

  bool Budget(uint64_t bytes) {
    read_ += bytes;
    return read_ <= kMaxReadBytes;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }

  CDriveController& drive_;
  const FatRegions& fat_;
  uint64_t files_ = 0;
  uint64_t read_ = 0;
  bool failed_ = false;
  bool ended_ = false;
  std::unordered_set<uint32_t> seenFolders_;
  platform::AlignedBuffer cache_;
  uint64_t cachedSector_ = UINT64_MAX;
};

// NTFS -----------------------------------------------------------------------

// Records below 24 are the volume's own metadata files and reserved ones;
// $Extend (record 11) holds the rest of them.
constexpr uint64_t kFirstUserRecord = 24;
constexpr uint64_t kExtendRecord = 11;

// Takes a resident attribute's value from the length at 0x10 and the offset at 0x14 of its header.
// It fails for a non-resident attribute or a value running past the attribute's bytes.
bool ResidentValue(const AttributeView& attr, std::span<const uint8_t>& value) {
  uint32_t length = 0;
  uint16_t offset = 0;
  if (attr.nonResident || !le::U32(attr.bytes, 0x10, length) || !le::U16(attr.bytes, 0x14, offset)) return false;
  if (!le::Fits(attr.bytes, offset, length)) return false;
  value = attr.bytes.subspan(offset, length);
  return true;
}

// Whether a sound, in-use base record is a user's file (not a folder, not
// metadata). Damaged records are not counted.
bool IsUserFile(std::span<uint8_t> record, uint64_t number) {
  MftRecordHeader header;
  // Free records, folders, records below 24 and extension records are turned away by their header,
  // before the update sequence is applied.
  if (!ReadMftRecordHeader(record, header) || !header.signature || !header.InUse()) return false;
  if ((header.flags & 0x02) != 0 || number < kFirstUserRecord) return false;
  uint64_t base = 0;
  // The low 48 bits of the base reference hold the base record's number. Zero means this record is
  // itself a base record.
  if (!le::U64(record, 0x20, base) || (base & 0x0000FFFFFFFFFFFFull) != 0) return false;  // an extension record
  if (!ApplyUpdateSequence(record)) return false;
  AttributeWalker walker(record, header.firstAttribute);
  AttributeView attr;
  bool named = false;
  while (walker.Next(attr)) {
    if (attr.type != kAttrFileName) continue;
    std::span<const uint8_t> value;
    FileNameKey key;
    if (!ResidentValue(attr, value) || !ReadFileNameKey(value, key)) return false;
    if (key.parentRecord == kExtendRecord) return false;
    named = true;
  }
  // A record counts only with at least one readable file name, none of them under $Extend, and an
  // attribute walk that met no damage.
  return named && !walker.Damaged();
}

std::optional<uint64_t> CountNtfsFiles(CDriveController& drive) {
  uint8_t bootCopy[84];
  drive.CopyNtfsBootSector(bootCopy);
  NtfsBoot boot;
  if (!ReadNtfsBoot(bootCopy, boot)) return std::nullopt;
  const NtfsGeometry g = NtfsGeometryOf(boot);
  if (!g.valid || g.mftRecordBytes == 0 || g.mftRecordBytes % platform::kSectorBytes != 0 ||
      g.mftRecordBytes > kMaxMftRecordBytes) {
    return std::nullopt;
  }
  const uint32_t recordSectors = g.mftRecordBytes / platform::kSectorBytes;

  // Record 0, $MFT itself, says where the rest of the MFT lies.
  platform::AlignedBuffer first(g.mftRecordBytes);
  if (!first || !drive.ReadSectorsAt(first.data(), g.firstMftSector, static_cast<uint16_t>(recordSectors))) {
    return std::nullopt;
  }
  std::span<uint8_t> record0(first.data(), g.mftRecordBytes);
  MftRecordHeader header;
  if (!ReadMftRecordHeader(record0, header) || !header.signature || !ApplyUpdateSequence(record0)) return std::nullopt;
  std::vector<DataRun> runs;
  uint64_t mftBytes = 0;
  {
    AttributeWalker walker(record0, header.firstAttribute);
    AttributeView attr;
    // Only the first non-resident $DATA attribute is used. Its run list gives the MFT's extents,
    // and its sizes give how many bytes of records there are.
    while (walker.Next(attr)) {
      if (attr.type != kAttrData || !attr.nonResident) continue;
      uint64_t allocated = 0;
      if (!ReadNonResidentSizes(attr, allocated, mftBytes)) return std::nullopt;
      RunListReader reader(attr);
      DataRun run;
      while (reader.Next(run)) runs.push_back(run);
      if (reader.Damaged()) return std::nullopt;
      break;
    }
  }
  // An MFT larger than the read limit is refused outright rather than partly counted.
  if (runs.empty() || mftBytes > kMaxReadBytes) return std::nullopt;

  uint64_t files = 0;
  uint64_t number = 0;
  const uint64_t records = mftBytes / g.mftRecordBytes;
  // With 1024-byte records (2 sectors), a chunk holds 64 records in 128 sectors. Records larger
  // than 128 sectors are read one at a time.
  const uint64_t recordsPerChunk = std::max<uint64_t>(1, kChunkSectors / recordSectors);
  platform::AlignedBuffer chunk(static_cast<size_t>(recordsPerChunk) * g.mftRecordBytes);
  if (!chunk) return std::nullopt;
  for (const DataRun& run : runs) {
    if (number >= records) break;
    // A sparse run has no clusters on the drive, so the MFT cannot be read whole.
    if (run.sparse) return std::nullopt;
    // For example, a run of 16 clusters of 4096 bytes with 1024-byte records holds 64 records.
    // number carries on across runs, so each record is tested under its own MFT number.
    const uint64_t runRecords = run.length * g.clusterBytes / g.mftRecordBytes;
    const uint64_t runSector = run.lcn * g.sectorsPerCluster;
    for (uint64_t r = 0; r < runRecords && number < records;) {
      // A read never goes past the chunk, the run's end or the MFT's data size.
      const uint64_t n = std::min({recordsPerChunk, runRecords - r, records - number});
      if (!drive.ReadSectorsAt(chunk.data(), runSector + r * recordSectors, static_cast<uint16_t>(n * recordSectors))) {
        return std::nullopt;
      }
      for (uint64_t i = 0; i < n; ++i, ++number) {
        std::span<uint8_t> record(chunk.data() + i * g.mftRecordBytes, g.mftRecordBytes);
        if (IsUserFile(record, number)) ++files;
      }
      r += n;
    }
  }
  return files;
}

}  // namespace

VolumeContents ReadVolumeContents(CDriveController& drive) {
  VolumeContents out;
  const uint8_t type = drive.GetFileSystemType();
  char label[64] = {};
  if (type == FS_FAT12 || type == FS_FAT16 || type == FS_FAT32) {
    uint8_t fatBoot[62], fat32Boot[90];
    drive.CopyFatBootSector(fatBoot);
    drive.CopyFat32BootSector(fat32Boot);
    FatRegions fat;
    if (!ReadFatRegions(type, fatBoot, fat32Boot, fat)) return out;
    out.recognised = true;
    out.fileSystem = type == FS_FAT12 ? "FAT12" : type == FS_FAT16 ? "FAT16" : "FAT32";
    FatCounter counter(drive, fat);
    out.files = counter.Count();
  } else if (type == FS_NTFS) {
    out.recognised = true;
    out.fileSystem = "NTFS";
    out.files = CountNtfsFiles(drive);
  } else {
    return out;
  }
  (void)CDriveController::GetVolumeLabel(drive.GetDriveLetter(), label, sizeof label);
  out.label = label;
  if (out.label == "N/A") out.label.clear();
  return out;
}

std::string DescribeContents(const VolumeContents& contents) {
  if (!contents.recognised) return "no file system found";
  std::string text = contents.fileSystem;
  text += contents.label.empty() ? ", no label" : " '" + contents.label + "'";
  if (!contents.files) return text + ", files not counted";
  const uint64_t n = *contents.files;
  // Thousands are grouped, and "file" is singular only for exactly one.
  return text + ", " + platform::GroupThousands(n) + (n == 1 ? " file" : " files");
}

std::string DescribeDriveContents(char letter) {
  const platform::DriveTable table = platform::DriveTable::Load();
  // Read-only: nothing is written before the person has said Yes.
  CDriveController drive([table](char l) { return table.OpenBackend(l, true); });
  // A drive whose open reports only an unrecognised volume is still described, so it gets a
  // file-system line rather than "contents could not be read".
  if (!drive.OpenDrive(letter) && drive.GetLastErrorCode() != errc::kUnrecognizedVolume) {
    return "contents could not be read";
  }
  const std::string text = DescribeContents(ReadVolumeContents(drive));
  drive.CloseDrive();
  return text;
}
