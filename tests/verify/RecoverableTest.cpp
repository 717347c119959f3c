// What a recovery tool would get back from volumes the real tools made: a
// note a quick re-format left, data past the end of the file system, text in
// the reserved sectors. Each is dirty, and exactly where it lies; the same
// volumes without the leftover, over blank media of zeros or ones, are
// clean.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "LogPages.h"
#include "VerifyHarness.h"
#include "Volumes.h"
#include "platform/linux/LinuxBackend.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using fixtures::FileSystem;
using verifytest::RunOptions;
using verifytest::RunResult;
using verifytest::RunVerify;

bool WriteAt(const std::string& image, uint64_t offset, const std::string& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool Fill(const std::string& image, uint64_t bytes, uint8_t value) {
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  const std::string block(1 << 20, static_cast<char>(value));
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
  }
  return static_cast<bool>(out);
}

CDriveController::BackendFactory ImageFactory(const std::string& image) {
  return [image](char) {
    platform::LinuxBackendOptions options;
    options.readOnly = true;
    return platform::MakeLinuxBackend(image, options);
  };
}

// The formatter's command for a volume of `volumeBytes` at the start of the
// image (the rest of the image is left as it was).
std::vector<std::string> FormatCommand(FileSystem fs, const std::string& image, uint64_t volumeBytes,
                                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv;
  if (fs == FileSystem::NTFS) {
    argv = {"mkntfs", "-F", "-Q", "-q", "-L", "CLEANED"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(image);
    if (volumeBytes) argv.push_back(std::to_string(volumeBytes / 512));
    return argv;
  }
  argv = {"mkfs.fat", "-I", "-n", "CLEANED", "-F",
          fs == FileSystem::FAT12 ? "12" : fs == FileSystem::FAT16 ? "16" : "32"};
  if (fs == FileSystem::FAT16) argv.insert(argv.end(), {"-s", "1"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(image);
  if (volumeBytes) argv.push_back(std::to_string(volumeBytes / 1024));  // 1 KiB blocks
  return argv;
}

uint32_t UnitSectors(const std::string& image, FileSystem fs) {
  if (fs != FileSystem::NTFS) return 1;
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  const uint8_t spc = static_cast<uint8_t>(boot[13]);
  const uint32_t bps = static_cast<uint8_t>(boot[11]) | static_cast<uint8_t>(boot[12]) << 8;
  return bps / 512 * (spc <= 0x80 ? spc : 1u << (256 - spc));
}

// The dirty set as the sectors it covers (what --list-dirty prints).
std::set<uint64_t> DirtySectors(const RunResult& r, uint32_t unitSectors) {
  std::set<uint64_t> out;
  if (!r.dirty) return out;
  auto add = [&](uint64_t unit) {
    for (uint32_t i = 0; i < unitSectors; ++i) out.insert(unit * unitSectors + i);
  };
  const uint64_t n = r.dirty->BitCount();
  for (uint64_t u = r.dirty->FindFirst(); u < n; u = r.dirty->FindNext()) add(u);
  if (r.dirty->IsDirty(n)) add(n);
  return out;
}

// The units holding `sectors`, as sectors.
std::set<uint64_t> UnitsOf(const std::vector<uint64_t>& sectors, uint32_t unitSectors) {
  std::set<uint64_t> out;
  for (uint64_t s : sectors) {
    for (uint32_t i = 0; i < unitSectors; ++i) out.insert(s / unitSectors * unitSectors + i);
  }
  return out;
}

const std::string kNote = "PIN 4711 and the safe code 2213";

// 32 bytes shaped as a volume-label entry: 11 bytes of name, the label
// attribute, 14 more bytes of text, and six zeros where a label keeps its
// cluster and size.
std::string LabelShapedNote() {
  std::string e = "PIN 4711   ";
  e += '\x08';
  e += "SAFE CODE 2213";
  e += std::string(6, '\0');
  return e;
}

struct Leftover {
  const char* name;
  FileSystem fs;
  int level;             // the wipe's last pass over the whole image
  uint64_t imageBytes;
  uint64_t volumeBytes;  // 0: the whole image
  // Puts the leftover on the formatted image; the sectors holding it.
  std::function<bool(const std::string& image, std::vector<uint64_t>& where, std::string& error)> leave;
  bool quickSees = true;  // false: it lies between quick mode's samples
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class RecoverableLeftover : public testing::TestWithParam<Leftover> {};

TEST_P(RecoverableLeftover, IsDirtyExactlyWhereItLies) {
  const Leftover c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(verifytest::WriteLastPass(image, c.imageBytes, c.level));
  const auto formatted = fixtures::RunTool(FormatCommand(c.fs, image, c.volumeBytes));
  ASSERT_TRUE(formatted.ok()) << formatted.output;
  std::vector<uint64_t> where;
  std::string error;
  ASSERT_TRUE(c.leave(image, where, error)) << error;
  ASSERT_FALSE(where.empty());
  const uint32_t unit = UnitSectors(image, c.fs);
  for (bool quick : {false, true}) {
    if (quick && !c.quickSees) continue;
    SCOPED_TRACE(quick ? "quick" : "full");
    RunOptions options;
    options.quick = quick;
    const RunResult r = RunVerify(ImageFactory(image), options);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.fsType, fixtures::Name(c.fs));
    EXPECT_EQ(r.errorCount, 0u);
    EXPECT_EQ(DirtySectors(r, unit), UnitsOf(where, unit));
  }
}

// A file's first cluster: the first data sector a fresh volume gives out.
uint64_t FirstFileSector(const std::string& image) {
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(boot[at])) | uint32_t(uint8_t(boot[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const uint32_t reserved = u16(0x0E), fats = uint8_t(boot[0x10]), rootEntries = u16(0x11);
  const uint32_t fatSize = u16(0x16) != 0 ? u16(0x16) : u32(0x24);
  const uint64_t data = reserved + uint64_t{fats} * fatSize + (rootEntries * 32 + 511) / 512;
  // FAT32's root folder takes cluster 2; a file gets cluster 3.
  return rootEntries == 0 ? data + uint8_t(boot[0x0D]) : data;
}

// A note copied in as a file, then the volume formatted again the quick way
// (new FATs and root folder over the same place): its data stays. A file of
// the wipe's own byte goes first and fills 640 sectors, so the scan's
// reference sector (the first data sector) holds residue and the note lies
// where quick mode takes its second sample.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> NoteAfterQuickReformat(
    FileSystem fs, uint8_t blank, std::string note) {
  return [fs, blank, note](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    fixtures::TempDir host;
    const std::string pad = host.File("PAD.BIN"), file = host.File("NOTE.TXT");
    if (!fixtures::WriteFile(pad, std::string(640 * 512, static_cast<char>(blank))) ||
        !fixtures::WriteFile(file, note)) {
      return false;
    }
    const auto padded = fixtures::RunTool({"mcopy", "-i", image, pad, "::PAD.BIN"});
    const auto copied = fixtures::RunTool({"mcopy", "-i", image, file, "::NOTE.TXT"});
    const auto again = fixtures::RunTool(FormatCommand(fs, image, 0));
    error = padded.output + copied.output + again.output;
    const uint64_t s = FirstFileSector(image) + 640;
    if (!padded.ok() || !copied.ok() || !again.ok() || fixtures::ReadBytes(image, s * 512, note.size()) != note) {
      error += "the note is not where the second file begins";
      return false;
    }
    where.push_back(s);
    return true;
  };
}

std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> TextAt(uint64_t sector,
                                                                                     std::string text = kNote) {
  return [sector, text](const std::string& image, std::vector<uint64_t>& where, std::string&) {
    where.push_back(sector);
    return WriteAt(image, sector * 512 + 100, text);
  };
}

// NTFS facts from the boot sector: 512-byte sectors per cluster and the
// sector of MFT record `n` (1 KiB records, as mkntfs makes them).
struct NtfsPlaces {
  uint64_t spc = 0, mft = 0;
  uint64_t Record(uint64_t n) const { return mft + 2 * n; }
};
NtfsPlaces PlacesOf(const std::string& image) {
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  NtfsPlaces p;
  p.spc = static_cast<uint8_t>(boot[13]);
  uint64_t cluster = 0;
  for (int i = 7; i >= 0; --i) cluster = cluster << 8 | static_cast<uint8_t>(boot[0x30 + i]);
  p.mft = cluster * p.spc;
  return p;
}

// The first cluster of a system file's data (record `inode`), from
// ntfsinfo's run list.
int64_t FirstCluster(const std::string& image, int inode) {
  const auto r = fixtures::RunTool({"ntfsinfo", "-v", "-i", std::to_string(inode), image});
  const size_t at = r.output.find("Runlist:");
  if (!r.ok() || at == std::string::npos) return -1;
  const size_t line = r.output.find('\n', at);
  std::istringstream fields(r.output.substr(line + 1));
  std::string vcn, lcn;
  fields >> vcn >> lcn;
  return static_cast<int64_t>(std::stoull(lcn, nullptr, 16));
}
int64_t LogFileCluster(const std::string& image) { return FirstCluster(image, 2); }

// Text in a system file's last cluster, `offset` bytes into its data's
// first cluster, past its data; with `clusterBytes`, the image wiped (zeros)
// and formatted again with clusters of that size first.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> InSystemFileSlack(
    int inode, uint64_t offset, uint32_t clusterBytes = 0) {
  return [inode, offset, clusterBytes](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    if (clusterBytes != 0) {
      if (!verifytest::WriteLastPass(image, 12ull << 20, 1)) return false;
      const auto r = fixtures::RunTool(FormatCommand(FileSystem::NTFS, image, 0, {"-c", std::to_string(clusterBytes)}));
      error = r.output;
      if (!r.ok()) return false;
    }
    const int64_t lcn = FirstCluster(image, inode);
    if (lcn < 0) {
      error += "no run list for record " + std::to_string(inode);
      return false;
    }
    const uint64_t at = static_cast<uint64_t>(lcn) * PlacesOf(image).spc * 512 + offset;
    where.push_back(at / 512);
    return WriteAt(image, at, kNote);
  };
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

void PutLe(std::string& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A log page's update sequence at `usa`: sequence number 1 in the last two
// bytes of each of its eight sectors, their bytes saved in the array.
std::string WithUpdateSequence(std::string page, size_t usa) {
  page[4] = static_cast<char>(usa);
  page[6] = 9;
  page[usa] = 1;
  for (int s = 1; s <= 8; ++s) {
    page[usa + 2 * s] = page[s * 512 - 2];
    page[usa + 2 * s + 1] = page[s * 512 - 1];
    page[s * 512 - 2] = 1;
    page[s * 512 - 1] = 0;
  }
  return page;
}

// A page of log records as Windows writes them ("RCRD", its update
// sequence over the eight sectors), holding `payload` at 0x100. With an LSN
// its header is filled in: the page's last LSN, one page written alone,
// records up to the end of the payload.
std::string LogRecordPage(const std::string& payload, uint64_t lastLsn = 0) {
  std::string page(4096, '\0');
  page.replace(0, 4, "RCRD");
  page.replace(0x100, payload.size(), payload);
  if (lastLsn != 0) {
    PutLe(page, 0x08, lastLsn, 8);
    PutLe(page, 0x10, 1, 4);
    PutLe(page, 0x14, 1, 2);
    PutLe(page, 0x16, 1, 2);
    PutLe(page, 0x18, (0x100 + payload.size() + 7) / 8 * 8, 2);
  }
  return WithUpdateSequence(page, 0x28);
}

// A restart page ("RSTR") whose restart area names the log's newest LSN, 44
// bits of lap count and the log's size, as Windows' format leaves them.
std::string LogRestartPage(uint64_t currentLsn, uint64_t logBytes) {
  std::string page(4096, '\0');
  page.replace(0, 4, "RSTR");
  PutLe(page, 0x10, 4096, 4);
  PutLe(page, 0x14, 4096, 4);
  PutLe(page, 0x18, 0x30, 2);
  PutLe(page, 0x30, currentLsn, 8);
  PutLe(page, 0x38, 1, 2);
  PutLe(page, 0x40, 44, 4);
  PutLe(page, 0x48, logBytes, 8);
  return WithUpdateSequence(page, 0x1E);
}

// A file's bytes that no text search finds: every byte above 0x7F.
std::string BinaryData(size_t bytes) {
  std::mt19937 random(99);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(0x80 | random());
  return out;
}

// `page` as the log's page `number`, after `restart` as its first two pages
// when given.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> InLogPage(std::string page,
                                                                                      std::string restart = "",
                                                                                      uint64_t number = 2) {
  return [page, restart, number](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    const int64_t lcn = LogFileCluster(image);
    if (lcn < 0) {
      error = "no run list for $LogFile";
      return false;
    }
    const uint64_t log = static_cast<uint64_t>(lcn) * PlacesOf(image).spc * 512;
    const uint64_t at = log + number * 4096;
    where.push_back(at / 512);
    return (restart.empty() || (WriteAt(image, log, restart) && WriteAt(image, log + 4096, restart))) &&
           WriteAt(image, at, page);
  };
}

// Log records as Windows writes them of its own files, as the log's pages
// 40 on after a restart area naming the last of them. With `foreign`, one
// more: a deleted file's bytes (binary, no text a search finds) written
// into its record, 64, which no file has now.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> InLogRecords(bool foreign) {
  return [foreign](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    auto binary = [](size_t n) {
      const std::string b = BinaryData(n);
      return std::vector<uint8_t>(b.begin(), b.end());
    };
    verifytest::LogPageWriter writer(40);
    (void)writer.Add({0, 0, 0, {}, {}, 2});
    (void)writer.Add({0x02, 0x00, 5, binary(400), {}});
    (void)writer.Add({0x0C, 0x0D, 5, verifytest::FolderEntry(11, "$Extend"), {}});
    (void)writer.Add({0x1C, 0x00, 0, verifytest::OpenAttributeEntry(9), {}});
    (void)writer.Add({0x08, 0x08, 0, binary(5000), binary(100)});
    if (foreign) (void)writer.Add({0x07, 0x07, 64, binary(300), binary(300)});
    const int64_t lcn = LogFileCluster(image);
    if (lcn < 0) {
      error = "no run list for $LogFile";
      return false;
    }
    const uint64_t log = static_cast<uint64_t>(lcn) * PlacesOf(image).spc * 512;
    const std::string restart = LogRestartPage(writer.LastLsn(), 1 << 20);
    bool ok = WriteAt(image, log, restart) && WriteAt(image, log + 4096, restart);
    for (size_t i = 0; i < writer.PageCount(); ++i) ok = ok && WriteAt(image, log + writer.PageOffset(i), writer.OnDisk(i));
    if (foreign) {
      for (size_t i : writer.PagesOfLast()) where.push_back((log + writer.PageOffset(i)) / 512);
    }
    return ok;
  };
}

// A named stream on the root folder, written with ntfs-3g's ntfscp: its
// record's sector, and the sectors holding its text when it lies outside.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> StreamOnTheRoot(size_t bytes) {
  return [bytes](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    fixtures::TempDir host;
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) text += "secret line " + std::to_string(i) + "\n";
    text.resize(bytes);
    const std::string file = host.File("stream.txt");
    if (!fixtures::WriteFile(file, text)) return false;
    const auto r = fixtures::RunTool({"ntfscp", "-f", "-i", "-N", "secret", image, file, "5"});
    error = r.output;
    if (!r.ok()) return false;
    where.push_back(PlacesOf(image).Record(5));
    if (bytes > 1024) {
      const std::string disk = fixtures::ReadFile(image);
      for (size_t at = 0; at + 512 <= text.size(); at += 512) {
        const size_t found = disk.find(text.substr(at, 512));
        if (found == std::string::npos) return false;
        where.push_back(found / 512);
      }
    }
    return true;
  };
}

// The second stage of a boot loader as Windows' format writes it in $Boot's
// sectors 1-15: the table its boot code reads (the UTF-16 name of the file
// to load, then "$I30") and real-mode code after it, ending in zeros. The
// code here is made of the instructions such a loader uses (disk reads
// through int 13h, moves, compares, short jumps, calls) with small
// operands: 512 bytes of it use about a hundred byte values.
std::string BootLoader() {
  std::string out = std::string("\x07\0", 2) + Utf16("BOOTMGR") + std::string("\x04\0", 2) + Utf16("$I30");
  static const std::vector<std::string> kInstructions{
      "\x66\x60", "\x66\x61", "\xCD\x13", "\x8B\x46", "\x89\x46", "\xB8", "\xBB", "\xE8", "\xEB", "\x74",
      "\x75", "\x3B\x46", "\x81\xFB", "\x1E", "\x06", "\x50", "\x53", "\x58", "\x5B", "\x8E\xC0", "\xC3",
      "\x66\x8B\x0E", "\x66\x03\x06", "\xF7\xE1", "\x72"};
  std::mt19937 random(2213);
  while (out.size() < 9 * 512) {
    out += kInstructions[random() % kInstructions.size()];
    out += static_cast<char>(random() % 48);  // an operand
  }
  out.resize(15 * 512, '\0');
  return out;
}

// mkntfs's volume with Windows' boot loader in $Boot, which lies at cluster
// 0; `sector` (1-15) then gets `bytes`.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> InTheBootLoader(uint64_t sector,
                                                                                            std::string bytes) {
  return [sector, bytes](const std::string& image, std::vector<uint64_t>& where, std::string&) {
    where.push_back(sector);
    return WriteAt(image, 512, BootLoader()) && WriteAt(image, sector * 512, bytes);
  };
}

// 512 bytes as compressed or encrypted data looks: every byte value alike.
std::string Scrambled() {
  std::mt19937 random(4711);
  std::string out(512, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// mkntfs's $Secure with one entry of an index changed to name a
// descriptor the stream does not hold (id 0x1FF), as an index entry of a
// file's descriptor reads: the index by id (`byHash` false) or by hash.
std::function<bool(const std::string&, std::vector<uint64_t>&, std::string&)> SecureIndexEntryOfNoDescriptor(
    bool byHash) {
  return [byHash](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
    const uint64_t record = PlacesOf(image).Record(9);
    const std::string bytes = fixtures::ReadBytes(image, record * 512, 1024);
    // The entry of the system files' descriptor 0x101: its header (data at
    // 0x14 or 0x18, 20 bytes), then its key, with the id last.
    const std::string header = byHash ? std::string("\x18\0\x14\0\0\0\0\0\x30\0\x08\0", 12)
                                      : std::string("\x14\0\x14\0\0\0\0\0\x28\0\x04\0", 12);
    const size_t idInKey = byHash ? 0x14 : 0x10, idInData = byHash ? 0x1C : 0x18;
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1)) {
      if (bytes.compare(at + idInKey, 4, std::string("\x01\x01\0\0", 4)) != 0) continue;
      const std::string id("\xFF\x01\0\0", 4);
      where.push_back(record + (at + idInKey) / 512);
      return WriteAt(image, record * 512 + at + idInKey, id) && WriteAt(image, record * 512 + at + idInData, id);
    }
    error = "no entry of descriptor 0x101 in record 9";
    return false;
  };
}

// 512 bytes of a table of numbers: few byte values, no text, as binary
// data of a file often is.
std::string NumberTable() {
  std::string out;
  for (uint32_t i = 0; i < 128; ++i) {
    const uint32_t v = i * 8;
    out += {static_cast<char>(v), static_cast<char>(v >> 8), '\0', '\0'};
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, RecoverableLeftover,
    testing::Values(
        // A note shaped like a label entry, outside the root folder.
        Leftover{"FAT12_LabelShapedNoteAfterQuickReformat", FileSystem::FAT12, 1, 1474560, 0,
                 NoteAfterQuickReformat(FileSystem::FAT12, 0x00, LabelShapedNote())},
        Leftover{"FAT16_LabelShapedNoteAfterQuickReformat", FileSystem::FAT16, 12, 20ull << 20, 0,
                 NoteAfterQuickReformat(FileSystem::FAT16, 0xFF, LabelShapedNote())},
        Leftover{"FAT32_LabelShapedNoteAfterQuickReformat", FileSystem::FAT32, 1, 40ull << 20, 0,
                 NoteAfterQuickReformat(FileSystem::FAT32, 0x00, LabelShapedNote())},
        // Past the end of the file system: a volume smaller than its medium.
        // Sector 30,000 lies between quick mode's samples; the last sector
        // of the medium is one of them only by chance, so quick looks at a
        // sampled one.
        Leftover{"FAT16_DataPastTheVolume", FileSystem::FAT16, 1, 20ull << 20, 12ull << 20, TextAt(30000), false},
        Leftover{"FAT32_DataPastTheVolumeOnOnes", FileSystem::FAT32, 12, 40ull << 20, 36ull << 20,
                 TextAt(36ull << 11)},
        Leftover{"NTFS_DataPastTheVolume", FileSystem::NTFS, 1, 16ull << 20, 12ull << 20, TextAt(30000), false},
        Leftover{"NTFS_DataPastTheVolumeOnOnes", FileSystem::NTFS, 12, 16ull << 20, 12ull << 20,
                 TextAt((12ull << 11) - 8 + 640)},
        // Inside the volume, after its last whole cluster (4 KiB clusters,
        // a volume 3 sectors longer than whole clusters; the backup boot
        // sector follows them).
        Leftover{"NTFS_PartialLastCluster", FileSystem::NTFS, 1, 16ull << 20, (12ull << 20) + 3 * 512,
                 TextAt((12ull << 11) + 1), false},
        // The reserved sectors of FAT32: a plain sector, the spare boot
        // sector a formatter leaves blank, the FSInfo sector's reserved
        // bytes, the backup boot sector.
        Leftover{"FAT32_TextInAReservedSector", FileSystem::FAT32, 1, 40ull << 20, 0, TextAt(12)},
        Leftover{"FAT32_TextInTheThirdBootSector", FileSystem::FAT32, 12, 40ull << 20, 0, TextAt(2)},
        Leftover{"FAT32_TextInFsInfo", FileSystem::FAT32, 1, 40ull << 20, 0, TextAt(1, "note")},
        Leftover{"FAT32_TextInTheBackupBootSector", FileSystem::FAT32, 1, 40ull << 20, 0, TextAt(6)},
        Leftover{"FAT12_TextAfterTheBootSectorOf4KiBSectors", FileSystem::FAT12, 1, 8ull << 20, 0,
                 [](const std::string& image, std::vector<uint64_t>& where, std::string& error) {
                   const auto r = fixtures::RunTool(FormatCommand(FileSystem::FAT12, image, 0, {"-S", "4096"}));
                   error = r.output;
                   where.push_back(3);
                   return r.ok() && WriteAt(image, 3 * 512, kNote);
                 }},
        // NTFS system records and files (4 KiB clusters): a named stream on
        // the root folder, in its record or in clusters of its own; text
        // in the slack of a system record ($MFTMirr's, past its 344 bytes
        // in use); a page of $LogFile holding log records that name a file,
        // and one holding plain text; text in $Boot past the boot sector.
        Leftover{"NTFS_ResidentStreamOnTheRootFolder", FileSystem::NTFS, 1, 12ull << 20, 0, StreamOnTheRoot(40)},
        Leftover{"NTFS_StreamOnTheRootFolderInClustersOfItsOwn", FileSystem::NTFS, 12, 12ull << 20, 0,
                 StreamOnTheRoot(64 * 1024), false},
        Leftover{"NTFS_TextInTheSlackOfASystemRecord", FileSystem::NTFS, 3, 12ull << 20, 0,
                 [](const std::string& image, std::vector<uint64_t>& where, std::string&) {
                   const uint64_t record = PlacesOf(image).Record(1);
                   where.push_back(record + 1);
                   return WriteAt(image, record * 512 + 0x300, kNote);
                 }},
        Leftover{"NTFS_LogPageNamingAFile", FileSystem::NTFS, 1, 12ull << 20, 0,
                 InLogPage(LogRecordPage(std::string(24, '') + Utf16("SECRETXY.TXT")))},
        // A page of an older log (its LSN a lap and more behind the restart
        // area's), holding a file's binary data: no text to find, and not
        // a page of this log.
        Leftover{"NTFS_LogPageOfAnOlderLog", FileSystem::NTFS, 3, 12ull << 20, 0,
                 InLogPage(LogRecordPage(BinaryData(1024), 0x100000), LogRestartPage(0x206867, 1 << 20), 40)},
        Leftover{"NTFS_LogPageNewerThanTheLog", FileSystem::NTFS, 1, 12ull << 20, 0,
                 InLogPage(LogRecordPage(BinaryData(1024), 0x206900), LogRestartPage(0x206867, 1 << 20), 40)},
        Leftover{"NTFS_LogPageWithoutRestartArea", FileSystem::NTFS, 12, 12ull << 20, 0,
                 InLogPage(LogRecordPage(BinaryData(1024), 0x206860), "", 40)},
        // A record of the live log about a file that is gone: its bytes.
        Leftover{"NTFS_FileBytesInARecordOfTheLiveLog", FileSystem::NTFS, 3, 12ull << 20, 0, InLogRecords(true)},
        Leftover{"NTFS_LogPageOfPlainText", FileSystem::NTFS, 12, 12ull << 20, 0, InLogPage(kNote + std::string(4096 - kNote.size(), ' '))},
        // Past a system file's data in its last cluster: $AttrDef's 2,560
        // bytes and the volume bitmap's 384 in 4 KiB clusters, $Boot's 8 KiB
        // in a cluster of 64 KiB.
        Leftover{"NTFS_TextPastTheAttributeTableInItsCluster", FileSystem::NTFS, 1, 12ull << 20, 0,
                 InSystemFileSlack(4, 3000)},
        Leftover{"NTFS_TextPastTheVolumeBitmapInItsCluster", FileSystem::NTFS, 12, 12ull << 20, 0,
                 InSystemFileSlack(6, 2048)},
        Leftover{"NTFS_TextPastTheBootFileInItsCluster", FileSystem::NTFS, 1, 12ull << 20, 0,
                 InSystemFileSlack(7, 40000, 65536)},
        Leftover{"NTFS_TextInTheBootFilePastTheBootSector", FileSystem::NTFS, 1, 12ull << 20, 0, TextAt(5)},
        // Beside Windows' boot loader, a sector that is not code.
        Leftover{"NTFS_TextInTheBootLoader", FileSystem::NTFS, 3, 12ull << 20, 0,
                 InTheBootLoader(5, kNote + std::string(512 - kNote.size(), '.'))},
        Leftover{"NTFS_ScrambledDataInTheBootLoader", FileSystem::NTFS, 12, 12ull << 20, 0,
                 InTheBootLoader(12, Scrambled())},
        // Past the loader's end (its sectors end at 9), data that looks no
        // less like code than the loader's own sectors.
        Leftover{"NTFS_NumberTablePastTheBootLoader", FileSystem::NTFS, 1, 12ull << 20, 0,
                 InTheBootLoader(12, NumberTable())},
        // $Secure's indexes, each entry a descriptor the stream keeps.
        Leftover{"NTFS_SecureIdIndexEntryOfNoDescriptor", FileSystem::NTFS, 1, 12ull << 20, 0,
                 SecureIndexEntryOfNoDescriptor(false)},
        Leftover{"NTFS_SecureHashIndexEntryOfNoDescriptor", FileSystem::NTFS, 12, 12ull << 20, 0,
                 SecureIndexEntryOfNoDescriptor(true)}),
    [](const testing::TestParamInfo<Leftover>& i) { return std::string(i.param.name); });

// The other direction: a volume smaller than its medium, over media of
// zeros and of ones, with the formatters' own reserved sectors (and
// Windows' third boot sector on FAT32), is clean full and quick.
struct BlankTail {
  const char* name;
  FileSystem fs;
  uint64_t imageBytes, volumeBytes;
  std::vector<std::string> args;
};
void PrintTo(const BlankTail& c, std::ostream* os) { *os << c.name; }

class FreshVolumeOnALargerMedium : public testing::TestWithParam<BlankTail> {};

TEST_P(FreshVolumeOnALargerMedium, IsCleanOverZerosAndOnes) {
  const BlankTail c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    SCOPED_TRACE(fill ? "ones" : "zeros");
    ASSERT_TRUE(Fill(image, c.imageBytes, fill));
    const auto formatted = fixtures::RunTool(FormatCommand(c.fs, image, c.volumeBytes, c.args));
    ASSERT_TRUE(formatted.ok()) << formatted.output;
    for (bool quick : {false, true}) {
      RunOptions options;
      options.quick = quick;
      const RunResult r = RunVerify(ImageFactory(image), options);
      EXPECT_EQ(r.fsType, fixtures::Name(c.fs));
      EXPECT_EQ(r.dirtyCount, 0u) << (quick ? "quick" : "full");
      EXPECT_EQ(r.errorCount, 0u);
      EXPECT_GE(r.lastProgress, 100);
      if (r.dirty && r.dirty->DirtyCount() != 0) ADD_FAILURE() << "first dirty unit " << r.dirty->FindFirst();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealFormatters, FreshVolumeOnALargerMedium,
    testing::Values(BlankTail{"FAT12", FileSystem::FAT12, 2ull << 20, 1474560, {}},
                    BlankTail{"FAT12_4096ByteSectors", FileSystem::FAT12, 10ull << 20, 8ull << 20, {"-S", "4096"}},
                    BlankTail{"FAT16", FileSystem::FAT16, 24ull << 20, 20ull << 20, {}},
                    BlankTail{"FAT16_2048ByteSectors", FileSystem::FAT16, 24ull << 20, 20ull << 20, {"-S", "2048"}},
                    BlankTail{"FAT32", FileSystem::FAT32, 44ull << 20, 40ull << 20, {}},
                    BlankTail{"FAT32_4096ByteSectors", FileSystem::FAT32, 44ull << 20, 40ull << 20, {"-S", "4096"}},
                    BlankTail{"FAT32_OneFat", FileSystem::FAT32, 44ull << 20, 40ull << 20, {"-f", "1"}},
                    BlankTail{"NTFS", FileSystem::NTFS, 16ull << 20, 12ull << 20, {}},
                    BlankTail{"NTFS_PartialCluster", FileSystem::NTFS, 16ull << 20, (12ull << 20) + 3 * 512, {}},
                    BlankTail{"NTFS_64KiBClusters", FileSystem::NTFS, 72ull << 20, 64ull << 20, {"-c", "65536"}}),
    [](const testing::TestParamInfo<BlankTail>& i) { return std::string(i.param.name); });

// Windows' FAT32 format writes a third boot-code sector at 2 and its backup
// at 8, each ending in the boot signature: the formatter's own, not old
// content. The same sector alone (no backup beside it) is not.
TEST(ReservedSectors, WindowsThirdBootSectorAndItsBackupAreTheFormattersOwn) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(verifytest::WriteLastPass(image, 40ull << 20, 1));
  ASSERT_TRUE(fixtures::RunTool(FormatCommand(FileSystem::FAT32, image, 0)).ok());
  std::string code(512, '\0');
  for (size_t i = 0; i < 400; ++i) code[i] = static_cast<char>(0x30 + i % 64);
  code[510] = '\x55';
  code[511] = '\xAA';
  ASSERT_TRUE(WriteAt(image, 2 * 512, code) && WriteAt(image, 8 * 512, code));
  EXPECT_EQ(RunVerify(ImageFactory(image)).dirtyCount, 0u);
  code[7] = 'x';
  ASSERT_TRUE(WriteAt(image, 8 * 512, code));
  const RunResult r = RunVerify(ImageFactory(image));
  EXPECT_EQ(DirtySectors(r, 1), (std::set<uint64_t>{2, 8}));
}

// Windows' boot loader in $Boot's sectors 1-15 is the formatter's, on a
// volume whose boot sector carries boot code; without that code (or without
// the table it reads) the same sectors are not.
TEST(BootFile, WindowsBootLoaderIsTheFormattersOwn) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(verifytest::WriteLastPass(image, 12ull << 20, 1));
  ASSERT_TRUE(fixtures::RunTool(FormatCommand(FileSystem::NTFS, image, 0)).ok());
  ASSERT_TRUE(WriteAt(image, 512, BootLoader()));
  for (bool quick : {false, true}) {
    RunOptions options;
    options.quick = quick;
    const RunResult r = RunVerify(ImageFactory(image), options);
    EXPECT_EQ(DirtySectors(r, UnitSectors(image, FileSystem::NTFS)), std::set<uint64_t>{}) << quick;
  }
  const std::string withoutTable = dir.File("no-table.img");
  ASSERT_TRUE(fixtures::RunTool({"cp", image, withoutTable}).ok());
  ASSERT_TRUE(WriteAt(withoutTable, 512, std::string(20, '\0')));
  const std::string withoutCode = dir.File("no-code.img");
  ASSERT_TRUE(fixtures::RunTool({"cp", image, withoutCode}).ok());
  // In the boot sector and in its backup, the sector after the volume.
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  uint64_t backup = 0;
  for (int i = 7; i >= 0; --i) backup = backup << 8 | static_cast<uint8_t>(boot[0x28 + i]);
  for (uint64_t sector : {uint64_t{0}, backup}) {
    ASSERT_TRUE(WriteAt(withoutCode, sector * 512 + 0x54, std::string(0x1FE - 0x54, '\0')));
  }
  for (const std::string& spoilt : {withoutTable, withoutCode}) {
    const RunResult r = RunVerify(ImageFactory(spoilt));
    EXPECT_EQ(DirtySectors(r, UnitSectors(spoilt, FileSystem::NTFS)), UnitsOf({1, 9}, UnitSectors(spoilt, FileSystem::NTFS)))
        << spoilt;
  }
}

// Records of this log about the system's own files are Windows' own,
// whatever bytes they carry: the pages its format and first mount write
// look so.
TEST(LogFile, RecordsOfTheSystemsFilesAreTheFormattersOwn) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(verifytest::WriteLastPass(image, 12ull << 20, 1));
  ASSERT_TRUE(fixtures::RunTool(FormatCommand(FileSystem::NTFS, image, 0)).ok());
  std::vector<uint64_t> where;
  std::string error;
  ASSERT_TRUE(InLogRecords(false)(image, where, error)) << error;
  for (bool quick : {false, true}) {
    RunOptions options;
    options.quick = quick;
    const RunResult r = RunVerify(ImageFactory(image), options);
    EXPECT_EQ(DirtySectors(r, UnitSectors(image, FileSystem::NTFS)), std::set<uint64_t>{}) << quick;
  }
}

}  // namespace
