// The verification's promise on real volumes: a drive overwritten with any
// level's last pattern and then freshly formatted by the platform's
// formatters is 100% clean, full and quick; the same volume holding real
// files is dirty where the files' data lies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "NtfsMount.h"
#include "VerifyHarness.h"
#include "Volumes.h"
#include "drive/NtfsCluster.h"
#include "platform/linux/LinuxBackend.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using fixtures::FileSystem;
using verifytest::RunOptions;
using verifytest::RunResult;
using verifytest::RunVerify;
using verifytest::Format;
using verifytest::SizeFor;
using verifytest::WriteLastPass;

// One parameter of WipedAndFormatted: the file system to format, the wipe level passed to
// WriteLastPass, and an image size in bytes.
struct Case {
  FileSystem fs;
  int level;
  uint64_t size = 0;  // 0: the usual size of the file system's test volume
};

// Builds the test's name from the case. For FAT32, level 3 and size 16 << 20, size >> 20 gives 16,
// so the name ends "_level3_16MiB". A zero size adds no suffix, so the two FAT32 level 3 cases
// still get distinct names.
std::string CaseText(const Case& c) {
  return std::string(fixtures::Name(c.fs)) + "_level" + std::to_string(c.level) +
         (c.size ? "_" + std::to_string(c.size >> 20) + "MiB" : "");
}
// Adapts CaseText to gtest's name generator, which needs each instantiated name to be unique
// within the suite.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return CaseText(info.param); }
// A failure names the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << CaseText(c); }

// Holds no state; each test builds its own image in a temporary folder.
class WipedAndFormatted : public testing::TestWithParam<Case> {};

// Writes the level's last pass over the whole image, formats it with the platform's formatter,
// then verifies twice, full first and quick second. The image is loaded anew for each mode, so
// both runs start from the bytes on file.
TEST_P(WipedAndFormatted, IsCleanFullAndQuick) {
  const Case c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  // A zero size in the case falls back to SizeFor, the file system's usual test volume size.
  ASSERT_TRUE(WriteLastPass(image, c.size ? c.size : SizeFor(c.fs), c.level));
  const auto formatted = Format(image, c.fs);
  // On failure, prints the formatter's own output so the cause can be seen without rerunning.
  ASSERT_TRUE(formatted.ok()) << formatted.output;
  for (bool quick : {false, true}) {
    auto disk = verifytest::LoadImage(image);
    // Guards against a failed or empty load before the run dereferences the disk.
    ASSERT_TRUE(disk && disk->SectorCount() > 0);
    RunOptions options;
    options.quick = quick;
    const RunResult r = RunVerify(disk, options);
    ASSERT_TRUE(r.opened);
    // The "quick"/"full" tag on each expectation tells which of the two runs failed.
    EXPECT_EQ(r.fsType, fixtures::Name(c.fs)) << (quick ? "quick" : "full");
    EXPECT_EQ(r.dirtyCount, 0u) << (quick ? "quick" : "full");
    EXPECT_EQ(r.errorCount, 0u) << (quick ? "quick" : "full");
    // Progress reaching 100 shows the run went through the whole volume rather than stopping
    // early.
    EXPECT_GE(r.lastProgress, 100) << (quick ? "quick" : "full");
    EXPECT_FALSE(r.cancelled);
    // Asserted before use, because the block below dereferences the dirty map.
    ASSERT_TRUE(r.dirty);
    // Reports only the first dirty unit, as a place to start looking. UnitsAreSectors tells
    // whether that number counts sectors or clusters.
    if (r.dirty->DirtyCount() != 0) {
      const uint64_t first = r.dirty->FindFirst();
      ADD_FAILURE() << "first dirty unit " << first << (r.dirty->UnitsAreSectors() ? " (sector)" : " (cluster)");
    }
  }
}

// Every file system is paired with several wipe levels. The 16 MiB FAT32 case is the only one with
// an explicit size; the rest use SizeFor.
INSTANTIATE_TEST_SUITE_P(EveryLevel, WipedAndFormatted,
                         testing::Values(Case{FileSystem::FAT12, 1}, Case{FileSystem::FAT12, 3},
                                         Case{FileSystem::FAT12, 7}, Case{FileSystem::FAT12, 12},
                                         Case{FileSystem::FAT16, 1}, Case{FileSystem::FAT16, 3},
                                         Case{FileSystem::FAT16, 12}, Case{FileSystem::FAT32, 1},
                                         Case{FileSystem::FAT32, 3}, Case{FileSystem::FAT32, 12},
                                         // below 32 MiB the sector count sits in the 16-bit field
                                         Case{FileSystem::FAT32, 3, 16ull << 20},
                                         Case{FileSystem::NTFS, 1}, Case{FileSystem::NTFS, 3},
                                         Case{FileSystem::NTFS, 7}, Case{FileSystem::NTFS, 12}),
                         CaseName);

}  // namespace

namespace {

// Where a host file's bytes lie on the image: the sectors of every 512-byte
// block of the file found in the image (fresh volumes do not fragment it).
std::vector<uint64_t> SectorsHolding(const std::string& image, const std::string& content) {
  // Reads the whole image into memory; the test volumes are small enough for this.
  std::ifstream in(image, std::ios::binary);
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint64_t> sectors;
  // Only whole 512-byte blocks are matched, so a trailing partial block would be skipped; 700 *
  // 512 bytes leaves none. Each block is searched from the start of the disk, so identical blocks
  // would all map to the first hit; random text keeps blocks distinct.
  for (size_t at = 0; at + 512 <= content.size(); at += 512) {
    const size_t found = disk.find(content.substr(at, 512));
    // A missing block or an unaligned hit returns an empty list. That makes the caller's size
    // assertion fail rather than check wrong sectors. Example: a hit at byte 66560 is aligned and
    // gives sector 130.
    if (found == std::string::npos || found % 512 != 0) return {};
    sectors.push_back(found / 512);
  }
  return sectors;
}

// std::mt19937 is fully specified by the standard, so a given seed yields the same letters A to Z
// on every platform and every run.
std::string RandomText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('A' + rng() % 26);
  return s;
}

// Reads byte 13 of the boot sector as stored. UnitSectors further down decodes the NTFS value
// through NtfsClusterSectors instead.
uint32_t SectorsPerClusterOf(const std::string& image) {
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  return static_cast<uint8_t>(boot[13]);
}

// Parameterised only by file system; the wipe level is fixed at 3 inside the test.
class HoldingFiles : public testing::TestWithParam<FileSystem> {};

// Copies a 700-sector file onto a wiped, formatted volume. The full run must mark every sector
// holding the file's bytes as dirty; the quick run only has to find some dirt.
TEST_P(HoldingFiles, IsDirtyWhereTheFileLies) {
  const FileSystem fs = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  std::string error;
  ASSERT_TRUE(verifytest::MakeWipedVolume(image, fs, 3, &error)) << error;
  // 700 sectors: more than one quick-mode stride of 640.
  const std::string content = RandomText(700 * 512, 42);
  const std::string host = dir.File("REPORT.TXT");
  ASSERT_TRUE(fixtures::WriteFile(host, content));
  ASSERT_TRUE(fixtures::CopyIn(image, fs, host, "REPORT.TXT", &error)) << error;
  // Located after the copy, so the assertion below needs all 700 blocks stored whole and
  // sector-aligned.
  const std::vector<uint64_t> fileSectors = SectorsHolding(image, content);
  ASSERT_EQ(fileSectors.size(), 700u);
  // Passed to SectorDirty so a sector number can be matched against a map kept in cluster units.
  const uint32_t spc = SectorsPerClusterOf(image);

  // Default options give a full run.
  const RunResult full = RunVerify(verifytest::LoadImage(image));
  EXPECT_GT(full.dirtyCount, 0u);
  EXPECT_EQ(full.errorCount, 0u);
  for (uint64_t s : fileSectors) {
    ASSERT_TRUE(full.SectorDirty(s, spc)) << "file sector " << s << " judged clean";
  }
  RunOptions quick;
  quick.quick = true;
  // Quick mode samples the volume, so only a nonzero dirty count is required, not every file
  // sector.
  EXPECT_GT(RunVerify(verifytest::LoadImage(image), quick).dirtyCount, 0u);
}

// Test names come from fixtures::Name, giving one test per file system.
INSTANTIATE_TEST_SUITE_P(EveryFileSystem, HoldingFiles,
                         testing::Values(FileSystem::FAT12, FileSystem::FAT16, FileSystem::FAT32, FileSystem::NTFS),
                         [](const testing::TestParamInfo<FileSystem>& i) { return fixtures::Name(i.param); });

// Deleting a FAT12 file with mdel removes its entry but not its data. The verification must still
// find both.
TEST(DeletedFile, LeavesTheVolumeDirty) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  std::string error;
  ASSERT_TRUE(verifytest::MakeWipedVolume(image, FileSystem::FAT12, 1, &error)) << error;
  const std::string content = RandomText(64 * 512, 7);
  const std::string host = dir.File("SECRET.TXT");
  ASSERT_TRUE(fixtures::WriteFile(host, content));
  ASSERT_TRUE(fixtures::CopyIn(image, FileSystem::FAT12, host, "SECRET.TXT", &error)) << error;
  const auto deleted = fixtures::RunTool({"mdel", "-i", image, "::SECRET.TXT"});
  ASSERT_TRUE(deleted.ok()) << deleted.output;
  // Searched after the delete, so the 64-block assertion also shows that mdel left the data bytes
  // in place.
  const std::vector<uint64_t> fileSectors = SectorsHolding(image, content);
  ASSERT_EQ(fileSectors.size(), 64u);

  const RunResult r = RunVerify(verifytest::LoadImage(image));
  // The data sectors and the root folder's sector holding the deleted
  // entry beside the volume label.
  EXPECT_GE(r.dirtyCount, 65u);
  // Passes 1 as the sectors per unit, unlike HoldingFiles, which reads the value from the boot
  // sector.
  for (uint64_t s : fileSectors) EXPECT_TRUE(r.SectorDirty(s, 1)) << s;
}

}  // namespace

namespace {

// The image file itself as the drive, read-only: the large layouts need not
// be held in memory.
CDriveController::BackendFactory ImageFactory(const std::string& image) {
  // The char argument is ignored, so every call opens the same image. The backend is read-only, so
  // the verification cannot change the image under test.
  return [image](char) {
    platform::LinuxBackendOptions options;
    options.readOnly = true;
    return platform::MakeLinuxBackend(image, options);
  };
}

// Layouts the real formatters make when asked: each fresh volume, on a
// medium a wipe of each level left, is 100% clean, full and quick.
struct LayoutCase {
  // Used both as the gtest name and by PrintTo.
  const char* name;
  FileSystem fs;
  // Image size in bytes, given to WriteLastPass or MakeZeroImage.
  uint64_t size;
  // Appended after the fixed formatter options and before the image path.
  std::vector<std::string> args;  // the formatter's layout options
  bool everyLevel;                 // false: a sparse zero image only (too large to fill)
};

// Lets a failure print the layout's name instead of the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; each case is a LayoutCase.
class FreshLayout : public testing::TestWithParam<LayoutCase> {};

// For each level, rewrites the image, formats it with the real formatter plus the case's options,
// and verifies it full and quick through the read-only file backend.
TEST_P(FreshLayout, IsCleanAtEveryLevelFullAndQuick) {
  const LayoutCase c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  // Level 0 is only a marker for a sparse zero image; real wipe levels are 1, 3 and 12.
  const std::vector<int> levels = c.everyLevel ? std::vector<int>{1, 3, 12} : std::vector<int>{0};
  for (int level : levels) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Each pass rewrites the whole image, so the previous level's format does not carry over.
    ASSERT_TRUE(level == 0 ? fixtures::MakeZeroImage(image, c.size) : verifytest::WriteLastPass(image, c.size, level));
    std::vector<std::string> argv;
    if (c.fs == FileSystem::NTFS) {
      // -F forces mkntfs to work on a plain file, -Q skips zeroing the volume, -q quiets it, and
      // -L sets the label.
      argv = {"mkntfs", "-F", "-Q", "-q", "-L", "CLEANED"};
    } else {
      // -I lets mkfs.fat format the whole image file, -n sets the label, and -F picks the FAT
      // width. The case's args (-S sector size, -s sectors per cluster, -f number of FATs) follow.
      argv = {"mkfs.fat", "-I", "-n", "CLEANED", "-F",
              c.fs == FileSystem::FAT12 ? "12" : c.fs == FileSystem::FAT16 ? "16" : "32"};
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Both formatters take the target as their last argument.
    argv.push_back(image);
    const auto formatted = fixtures::RunTool(argv);
    ASSERT_TRUE(formatted.ok()) << formatted.output;
    for (bool quick : {false, true}) {
      RunOptions options;
      options.quick = quick;
      // Opens the file through ImageFactory rather than LoadImage, so the 1 GiB layout is never
      // loaded whole.
      const RunResult r = RunVerify(ImageFactory(image), options);
      ASSERT_TRUE(r.opened);
      const char* mode = quick ? "quick" : "full";
      EXPECT_EQ(r.fsType, fixtures::Name(c.fs)) << mode;
      EXPECT_EQ(r.dirtyCount, 0u) << mode;
      EXPECT_EQ(r.errorCount, 0u) << mode;
      EXPECT_GE(r.lastProgress, 100) << mode;
      // Here the dirty map is checked for null instead of asserted, so a missing map does not
      // abort the level loop.
      if (r.dirty && r.dirty->DirtyCount() != 0) ADD_FAILURE() << mode << ": first dirty unit " << r.dirty->FindFirst();
    }
  }
}

// The 2 MiB cluster case needs a 1 GiB image, so it runs only on a sparse zero image. Every other
// layout runs at levels 1, 3 and 12.
INSTANTIATE_TEST_SUITE_P(
    RealFormatters, FreshLayout,
    testing::Values(LayoutCase{"FAT12_16MiB", FileSystem::FAT12, 16ull << 20, {}, true},
                    LayoutCase{"FAT12_4096ByteSectors", FileSystem::FAT12, 8ull << 20, {"-S", "4096"}, true},
                    LayoutCase{"FAT12_OneFat", FileSystem::FAT12, 4ull << 20, {"-f", "1"}, true},
                    LayoutCase{"FAT16_1024ByteSectors", FileSystem::FAT16, 20ull << 20, {"-S", "1024", "-s", "1"}, true},
                    LayoutCase{"FAT16_2048ByteSectors", FileSystem::FAT16, 20ull << 20, {"-S", "2048", "-s", "1"}, true},
                    LayoutCase{"FAT16_4096ByteSectors", FileSystem::FAT16, 20ull << 20, {"-S", "4096", "-s", "1"}, true},
                    LayoutCase{"FAT16_OneFat", FileSystem::FAT16, 20ull << 20, {"-f", "1", "-s", "1"}, true},
                    LayoutCase{"FAT32_4096ByteSectors", FileSystem::FAT32, 40ull << 20, {"-S", "4096"}, true},
                    LayoutCase{"FAT32_OneFat", FileSystem::FAT32, 40ull << 20, {"-f", "1"}, true},
                    LayoutCase{"NTFS_64KiBClusters", FileSystem::NTFS, 64ull << 20, {"-c", "65536"}, true},
                    LayoutCase{"NTFS_2MiBClusters", FileSystem::NTFS, 1ull << 30, {"-c", "2097152"}, false}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// What a file leaves behind, made with the real tools; whatever it is, the
// volume is dirty, and every place on it where the file's name or text
// still lies is in a dirty unit.
constexpr const char kSecret[] = "SECRETXY";
// The part of the secret a deleted FAT entry keeps (its first byte becomes
// 0xE5).
constexpr const char kSecretTail[] = "ECRETXY";

// Sectors holding the tail of the secret, as ASCII or as UTF-16LE.
std::vector<uint64_t> SectorsNaming(const std::string& image) {
  // Builds a UTF-16LE copy of the tail by following each ASCII byte with a zero byte. Then every
  // match of either form is collected, overlapping ones included, because each search restarts at
  // at + 1.
  const std::string disk = fixtures::ReadFile(image);
  std::string wide;
  for (const char* p = kSecretTail; *p; ++p) wide += std::string{*p, '\0'};
  std::vector<uint64_t> sectors;
  for (const std::string& needle : {std::string(kSecretTail), wide}) {
    for (size_t at = disk.find(needle); at != std::string::npos; at = disk.find(needle, at + 1)) {
      // Records the sectors of a match's first and last byte, so a match across a boundary names
      // both. Example: 7 ASCII bytes at byte 1020 give sectors 1 and 2. Repeats are harmless to
      // the callers.
      sectors.push_back(at / 512);
      sectors.push_back((at + needle.size() - 1) / 512);
    }
  }
  return sectors;
}

// Returns the size, in 512-byte sectors, of a verification unit. FAT volumes are checked per
// sector. For NTFS, the little-endian bytes-per-sector field at 11 and 12 is scaled to 512-byte
// sectors, then multiplied by the decoded sectors per cluster. With 4096-byte sectors, each sector
// counts as 8.
uint32_t UnitSectors(const std::string& image, FileSystem fs) {
  if (fs != FileSystem::NTFS) return 1;
  const std::string boot = fixtures::ReadBytes(image, 0, 512);
  const uint32_t bps = static_cast<uint8_t>(boot[11]) | static_cast<uint8_t>(boot[12]) << 8;
  return bps / 512 * NtfsClusterSectors(static_cast<uint8_t>(boot[13]));
}

// Runs any tool, not only mtools. On failure the tool's output is appended to `error`, so failures
// from several steps accumulate.
bool Mtools(const std::vector<std::string>& argv, std::string& error) {
  const auto r = fixtures::RunTool(argv);
  if (!r.ok()) error += r.output;
  return r.ok();
}

// A FAT file's data put back to what the wipe left (its clusters blank),
// found by its content.
bool BlankData(const std::string& image, const std::string& content, int level, const fixtures::TempDir& dir) {
  // Reads the image after the file was written, so the content's bytes can be located.
  const std::string disk = fixtures::ReadFile(image);
  const std::string residue = dir.File("residue.img");
  // Builds a same-sized scratch image holding the level's last pass. The bytes the wipe put at any
  // offset can then be read from it.
  if (!verifytest::WriteLastPass(residue, disk.size(), level)) return false;
  // Only the first occurrence is replaced. The function fails if the content is not on the image
  // at all.
  const size_t at = disk.find(content);
  if (at == std::string::npos) return false;
  // Takes the residue's bytes at the same offset and length as the content. Writing them over the
  // content makes those clusters match what the wipe left there.
  const std::string blank = fixtures::ReadBytes(residue, at, content.size());
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(blank.data(), static_cast<std::streamsize>(blank.size()));
  // The stream's state reports whether the seek and write both succeeded.
  return static_cast<bool>(f);
}

// Puts the leftover on the wiped and formatted image; `where` gets sectors
// that hold it which the secret's text does not show (a long name's
// characters are split between the fields of its entries).
using Leave = std::function<bool(const std::string& image, const fixtures::TempDir& dir, std::string& error,
                                 std::vector<uint64_t>& where)>;
// One leftover scenario: a file system, a wipe level, and the callback that creates the leftover.
struct LeftoverCase {
  const char* name;
  FileSystem fs;
  int level;
  Leave leave;
  // Quick mode samples the data area: false when the secret lies there.
  bool quickSeesAll = true;
};
// Prints the case's name in failure messages.
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

// The sector of the 32-byte directory entry whose name is `name11` (8 + 3,
// space-padded), or -1.
int64_t EntrySector(const std::string& image, const std::string& name11) {
  // Only 32-byte-aligned hits count, which skips the same text inside file data or mid-entry. The
  // first aligned hit wins.
  const std::string disk = fixtures::ReadFile(image);
  for (size_t at = disk.find(name11); at != std::string::npos; at = disk.find(name11, at + 1)) {
    if (at % 32 == 0) return static_cast<int64_t>(at / 512);
  }
  return -1;
}

// On NTFS through ntfs-3g: `act` works on the mounted folder.
bool OnNtfs(const std::string& image, const fixtures::TempDir& dir, std::string& error,
            const std::function<void(const std::string& root)>& act, const std::string& options = "") {
  // The same mount folder is reused; create_directories succeeds when it already exists, so a case
  // can mount twice.
  const std::string mountPoint = dir.File("mnt");
  std::filesystem::create_directories(mountPoint);
  // If the mount fails or an early return happens, NtfsMount's destructor still unmounts and waits
  // for ntfs-3g.
  verifytest::NtfsMount mount(image, mountPoint, options);
  if (!mount.Mounted()) {
    error = mount.Error();
    return false;
  }
  // Runs the callback while the volume is mounted.
  act(mountPoint);
  // Unmount waits for ntfs-3g to exit, so the image holds every write before the caller searches
  // it.
  if (!mount.Unmount()) {
    error = "ntfs-3g did not end cleanly";
    return false;
  }
  return true;
}

// Drops the write's result; a failed write shows up later as a failed search or assertion.
void Write(const std::string& path, const std::string& text) { (void)fixtures::WriteFile(path, text); }

// 2048 bytes of 'h', four sectors of plain filler that BlankData can find and blank.
const std::string kHello(2048, 'h');

class Leftover : public testing::TestWithParam<LeftoverCase> {};

// Wipes and formats a volume, lets the case leave its trace, then collects two sets of sectors.
// `where` comes from the case; `naming` comes from a search for the secret's tail. Both must be
// dirty in the full run.
TEST_P(Leftover, IsDirtyWhereItLies) {
  const LeftoverCase c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  std::string error;
  ASSERT_TRUE(verifytest::MakeWipedVolume(image, c.fs, c.level, &error)) << error;
  std::vector<uint64_t> where;
  ASSERT_TRUE(c.leave(image, dir, error, where)) << error;
  const std::vector<uint64_t> naming = SectorsNaming(image);
  // At least one of the two sets must be non-empty, or the test would check nothing.
  ASSERT_FALSE(naming.empty() && where.empty()) << "no place found that holds the leftover";
  // Matches each sector to the unit the verification reports in: one sector on FAT, one cluster on
  // NTFS.
  const uint32_t unit = UnitSectors(image, c.fs);
  for (bool quick : {false, true}) {
    RunOptions options;
    options.quick = quick;
    const RunResult r = RunVerify(verifytest::LoadImage(image), options);
    const char* mode = quick ? "quick" : "full";
    EXPECT_GT(r.dirtyCount, 0u) << mode;
    EXPECT_EQ(r.errorCount, 0u) << mode;
    // Sectors from `where` are checked in both modes.
    for (uint64_t s : where) EXPECT_TRUE(r.SectorDirty(s, unit)) << mode << ": sector " << s << " holds the leftover";
    // Quick mode skips the text search when the case says the secret lies in the unsampled data
    // area.
    if (quick && !c.quickSeesAll) continue;
    for (uint64_t s : naming) EXPECT_TRUE(r.SectorDirty(s, unit)) << mode << ": sector " << s << " names the file";
  }
}

// An 8.3 name that fits a short entry, so no long-name entries are made for it.
const std::string kSecretName = std::string(kSecret) + ".TXT";

// A file deleted with its clusters put back to what the wipe of `level`
// left: only its entry remains. A long name leaves its long-name entries
// (UTF-16, split over their fields) before the short one, all marked 0xE5.
Leave DeletedEntryBlankClusters(int level, std::string name = kSecretName) {
  return [level, name](const std::string& image, const fixtures::TempDir& dir, std::string& error,
                       std::vector<uint64_t>& where) {
    const std::string host = dir.File("h");
    Write(host, kHello);
    if (!Mtools({"mcopy", "-i", image, host, "::" + name}, error) || !Mtools({"mdel", "-i", image, "::" + name}, error) ||
        !BlankData(image, kHello, level, dir)) {
      return false;
    }
    if (name == kSecretName) return true;
    // The deleted short entry ("\xE5LONGN~1TXT") and the long-name entry
    // just before it.
    const std::string disk = fixtures::ReadFile(image);
    // A deleted entry's first byte is 0xE5, so the short name is matched from offset 1 of the
    // 32-byte entry. The entry 32 bytes earlier must also be marked deleted. Example: an entry at
    // byte 9728 gives sectors 19 and 18.
    for (size_t at = disk.find("LONGN~1TXT"); at != std::string::npos; at = disk.find("LONGN~1TXT", at + 1)) {
      if (at % 32 == 1 && static_cast<uint8_t>(disk[at - 1]) == 0xE5 && static_cast<uint8_t>(disk[at - 33]) == 0xE5) {
        where.push_back((at - 1) / 512);
        where.push_back((at - 33) / 512);
        return true;
      }
    }
    error = "the deleted long-named entry was not found";
    return false;
  };
}

// Each case's name becomes its test name through the generator at the end.
INSTANTIATE_TEST_SUITE_P(
    RealTools, Leftover,
    testing::Values(
        LeftoverCase{"FAT12_DeletedEntryBlankClusters", FileSystem::FAT12, 1, DeletedEntryBlankClusters(1)},
        LeftoverCase{"FAT32_DeletedEntryBlankClusters", FileSystem::FAT32, 12, DeletedEntryBlankClusters(12)},
        LeftoverCase{"FAT16_DeletedLongNamedFileBlankClusters", FileSystem::FAT16, 3,
                     DeletedEntryBlankClusters(3, "A long name " + std::string(kSecret) + ".txt")},
        LeftoverCase{"FAT16_EmptyFileNamedTheSecret", FileSystem::FAT16, 12,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // An empty file takes no data cluster, so only its directory entry names
                       // the secret.
                       const std::string host = dir.File("empty");
                       Write(host, "");
                       return Mtools({"mcopy", "-i", image, host, "::" + kSecretName}, error);
                     }},
        LeftoverCase{"FAT32_LongNameAlone", FileSystem::FAT32, 3,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>& where) {
                       // The long name makes mtools write long-name entries and the short entry
                       // ALONGN~1TXT.
                       const std::string host = dir.File("empty");
                       Write(host, "");
                       if (!Mtools({"mcopy", "-i", image, host, "::A long name " + std::string(kSecret) + ".txt"},
                                   error)) {
                         return false;
                       }
                       // The short entry goes; the long-name entries before it stay.
                       const int64_t sector = EntrySector(image, "ALONGN~1TXT");
                       if (sector < 0) return false;
                       const std::string disk = fixtures::ReadFile(image);
                       // Searches again from the start of that sector to get the entry's exact
                       // byte offset.
                       const size_t at = disk.find("ALONGN~1TXT", static_cast<size_t>(sector) * 512);
                       where.push_back(static_cast<uint64_t>(sector));
                       where.push_back((at - 32) / 512);
                       std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
                       f.seekp(static_cast<std::streamoff>(at));
                       // Zeroing the whole short entry leaves its first byte 0, which FAT reads as
                       // a free slot ending the folder. The long-name entries before it stay on
                       // disk.
                       f.write(std::string(32, '\0').data(), 32);
                       return static_cast<bool>(f);
                     }},
        // 512-byte clusters: the label and 31 entries fill the root folder's
        // first two clusters, so the secret's entry lies in the third cluster
        // of its chain, in the data area, away from quick mode's samples.
        LeftoverCase{"FAT32_EntryDownTheRootFoldersChain", FileSystem::FAT32, 1,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error,
                        std::vector<uint64_t>& where) {
                       const std::string host = dir.File("empty");
                       Write(host, "");
                       // Empty files, so each copy adds only a directory entry and uses no data
                       // cluster.
                       for (int i = 0; i < 31; ++i) {
                         if (!Mtools({"mcopy", "-i", image, host, "::F" + std::to_string(i) + ".TXT"}, error)) return false;
                       }
                       if (!Mtools({"mcopy", "-i", image, host, "::" + kSecretName}, error)) return false;
                       // Records the entry's own sector, wherever the chain put it.
                       const int64_t sector = EntrySector(image, "SECRETXYTXT");
                       if (sector >= 0) where.push_back(static_cast<uint64_t>(sector));
                       return sector >= 0;
                     }},
        LeftoverCase{"FAT16_DeletedFolder", FileSystem::FAT16, 1,
                     [](const std::string& image, const fixtures::TempDir&, std::string& error, std::vector<uint64_t>&) {
                       // Creating and then removing the folder leaves its deleted entry in the
                       // root and its cleared cluster.
                       return Mtools({"mmd", "-i", image, std::string("::") + kSecret}, error) &&
                              Mtools({"mrd", "-i", image, std::string("::") + kSecret}, error);
                     }},
        // The entry is renamed in place; the file's text still names it.
        LeftoverCase{"FAT12_RenamedFile", FileSystem::FAT12, 12,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error,
                        std::vector<uint64_t>& where) {
                       const std::string host = dir.File("h");
                       // The file's text names the secret, and 2000 spaces of padding follow it.
                       Write(host, std::string("the secret is ") + kSecret + std::string(2000, ' '));
                       if (!Mtools({"mcopy", "-i", image, host, "::" + kSecretName}, error) ||
                           !Mtools({"mren", "-i", image, "::" + kSecretName, "::PLAIN.TXT"}, error)) {
                         return false;
                       }
                       // The renamed entry's sector is checked too; the text in the data cluster
                       // is found by SectorsNaming.
                       const int64_t sector = EntrySector(image, "PLAIN   TXT");
                       if (sector >= 0) where.push_back(static_cast<uint64_t>(sector));
                       return sector >= 0;
                     },
                     false},
        LeftoverCase{"FAT16_FileInSubfolder", FileSystem::FAT16, 3,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>& where) {
                       const std::string host = dir.File("h");
                       Write(host, kHello);
                       // Builds DIR/SECRETXY/NOTE.TXT. The comma expression records the sector of
                       // DIR's entry in the root, then yields true.
                       return Mtools({"mmd", "-i", image, "::DIR"}, error) &&
                              Mtools({"mmd", "-i", image, std::string("::DIR/") + kSecret}, error) &&
                              Mtools({"mcopy", "-i", image, host, std::string("::DIR/") + kSecret + "/NOTE.TXT"},
                                     error) &&
                              (where.push_back(static_cast<uint64_t>(EntrySector(image, "DIR        "))), true);
                     },
                     false},
        LeftoverCase{"NTFS_SmallResidentFile", FileSystem::NTFS, 1,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       const std::string host = dir.File("note.txt");
                       Write(host, std::string("the secret is ") + kSecret + "\n");
                       // The file is copied with CopyIn rather than mounted. Its few bytes fit
                       // inside the file's record.
                       return fixtures::CopyIn(image, FileSystem::NTFS, host, "note.txt", &error);
                     }},
        LeftoverCase{"NTFS_FolderWithFile", FileSystem::NTFS, 12,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // A folder named after the secret, holding a small file, made through a
                       // live mount.
                       return OnNtfs(image, dir, error, [](const std::string& root) {
                         std::filesystem::create_directory(root + "/" + kSecret);
                         Write(root + "/" + kSecret + "/note.txt", "hello\n");
                       });
                     }},
        LeftoverCase{"NTFS_EmptyFileNamedTheSecret", FileSystem::NTFS, 3,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // Only the name carries the secret; the file has no data.
                       return OnNtfs(image, dir, error,
                                     [](const std::string& root) { Write(root + "/" + kSecretName, ""); });
                     }},
        LeftoverCase{"NTFS_DeletedSmallFile", FileSystem::NTFS, 1,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // Two mount sessions: the first writes the file to the image, and the
                       // second deletes it.
                       return OnNtfs(image, dir, error,
                                     [](const std::string& root) {
                                       Write(root + "/gone.txt", std::string("the secret is ") + kSecret + "\n");
                                     }) &&
                              OnNtfs(image, dir, error, [](const std::string& root) {
                                std::filesystem::remove(root + "/gone.txt");
                              });
                     }},
        // A file given an owner of its own and deleted: $Secure keeps its
        // descriptor, naming the owner's account, in the stream and its
        // mirror. Those sectors are the ones holding an account's SID
        // (S-1-5-21 and four more numbers); a fresh format names none.
        LeftoverCase{"NTFS_DeletedFilesOwnerInSecure", FileSystem::NTFS, 3,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error,
                        std::vector<uint64_t>& where) {
                       // The ",permissions" option makes ntfs-3g keep the chown's owner and group,
                       // 1234 and 567, on the file.
                       const bool made = OnNtfs(
                           image, dir, error,
                           [](const std::string& root) {
                             Write(root + "/owned.txt", "hello\n");
                             if (chown((root + "/owned.txt").c_str(), 1234, 567) != 0) ADD_FAILURE() << "chown";
                             std::filesystem::remove(root + "/owned.txt");
                           },
                           ",permissions");
                       if (!made) return false;
                       // The 12-byte pattern of the account SID described above; each match adds
                       // its sector.
                       const std::string sid("\x01\x05\0\0\0\0\0\x05\x15\0\0\0", 12);
                       const std::string disk = fixtures::ReadFile(image);
                       for (size_t at = disk.find(sid); at != std::string::npos; at = disk.find(sid, at + 1)) {
                         where.push_back(at / 512);
                       }
                       // At least two matches are required, one in the stream and one in its
                       // mirror.
                       if (where.size() < 2) error = "no copy of the owner's descriptor in $Secure and its mirror";
                       return where.size() >= 2;
                     }},
        LeftoverCase{"NTFS_FileInSubfolder", FileSystem::NTFS, 12,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // Nested two folders deep, so the secret's name lies in the index of folder
                       // b.
                       return OnNtfs(image, dir, error, [](const std::string& root) {
                         std::filesystem::create_directories(root + "/a/b");
                         Write(root + "/a/b/" + kSecretName, "hello\n");
                       });
                     }},
        LeftoverCase{"NTFS_LongNameAlone", FileSystem::NTFS, 3,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // A name too long for a short form, written whole in UTF-16.
                       return OnNtfs(image, dir, error, [](const std::string& root) {
                         Write(root + "/A rather long file name holding " + kSecret + " and more.txt", "");
                       });
                     }},
        LeftoverCase{"NTFS_DeletedFolder", FileSystem::NTFS, 1,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // remove_all in a second session deletes the folder and its file after both
                       // reached the image.
                       return OnNtfs(image, dir, error,
                                     [](const std::string& root) {
                                       std::filesystem::create_directory(root + "/" + kSecret);
                                       Write(root + "/" + kSecret + "/f.txt", "hello\n");
                                     }) &&
                              OnNtfs(image, dir, error, [](const std::string& root) {
                                std::filesystem::remove_all(root + "/" + kSecret);
                              });
                     }},
        LeftoverCase{"NTFS_RenamedFile", FileSystem::NTFS, 12,
                     [](const std::string& image, const fixtures::TempDir& dir, std::string& error, std::vector<uint64_t>&) {
                       // The rename happens in a separate session, after the file under the
                       // secret's name has been written to the image.
                       return OnNtfs(image, dir, error,
                                     [](const std::string& root) { Write(root + "/" + kSecretName, "hello\n"); }) &&
                              OnNtfs(image, dir, error, [](const std::string& root) {
                                std::filesystem::rename(root + "/" + kSecretName, root + "/plain.txt");
                              });
                     }}),
    [](const testing::TestParamInfo<LeftoverCase>& i) { return std::string(i.param.name); });

}  // namespace
