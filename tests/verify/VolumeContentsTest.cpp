// What a drive holds, as the wipe's confirmations name it: real images made
// and filled by the real tools, read through a drive letter of the map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/Fixtures.h"
#include "verify/VolumeContents.h"

namespace {

using fixtures::FileSystem;

// One image per case: its file system, its size in bytes, the label given to the image maker, and
// the exact text DescribeDriveContents must return for it; name becomes the test's suffix through
// the lambda at the end of the instantiation.
struct Case {
  const char* name;
  FileSystem fs;
  uint64_t size;
  const char* label;
  const char* expected;
};

class VolumeContentsTest : public ::testing::TestWithParam<Case> {};

TEST_P(VolumeContentsTest, NamesTheFileSystemItsLabelAndItsFiles) {
  const Case c = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("e.img");
  std::string error;
  ASSERT_TRUE(fixtures::MakeImage(image, c.size, c.fs, {.label = c.label, .sectorsPerCluster = 0, .extraArgs = {}}, &error)) << error;
  const std::string host = dir.File("host.txt");
  // One 3000-byte file of 'h' is the source for every copy, under whichever name each copy gets.
  ASSERT_TRUE(fixtures::WriteFile(host, std::string(3000, 'h')));
  if (c.fs == FileSystem::NTFS) {
    // NTFS gets only two files, both at the root, so its expected count is 2.
    for (const char* name : {"a.txt", "b.txt"}) ASSERT_TRUE(fixtures::CopyIn(image, c.fs, host, name, &error)) << error;
  } else {
    // Files at the root and two folders down, and one deleted: five listed.
    for (const char* folder : {"::/SUB", "::/SUB/DEEP"}) {
      // SUB is made before SUB/DEEP because DEEP lies inside it, and both must exist before files
      // are copied into them.
      const auto made = fixtures::RunTool({"mmd", "-i", image, folder});
      ASSERT_TRUE(made.ok()) << made.output;
    }
    for (const char* name : {"A.TXT", "B.TXT", "GONE.TXT", "SUB/C.TXT", "SUB/D.TXT", "SUB/DEEP/E.TXT"}) {
      ASSERT_TRUE(fixtures::CopyIn(image, c.fs, host, name, &error)) << error;
    }
    // Six files are copied and GONE.TXT is then removed, so the expected "5 files" counts across
    // SUB and SUB/DEEP and leaves the deleted entry out.
    const auto gone = fixtures::RunTool({"mdel", "-i", image, "::/GONE.TXT"});
    ASSERT_TRUE(gone.ok()) << gone.output;
  }
  // The map lasts to the end of the test, so both calls below read E through it.
  fixtures::DriveMap map({{'E', "removable", image}});
  EXPECT_EQ(DescribeDriveContents('E'), c.expected);
  // A lower-case letter must give the same text as the upper-case one.
  EXPECT_EQ(DescribeDriveContents('e'), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeContentsTest,
    ::testing::Values(Case{"Fat12", FileSystem::FAT12, 2u << 20, "", "FAT12, no label, 5 files"},
                      Case{"Fat16", FileSystem::FAT16, 32u << 20, "HOLIDAY", "FAT16 'HOLIDAY', 5 files"},
                      Case{"Fat32", FileSystem::FAT32, 64u << 20, "DATA", "FAT32 'DATA', 5 files"},
                      Case{"Ntfs", FileSystem::NTFS, 12u << 20, "Photos", "NTFS 'Photos', 2 files"}),
    [](const auto& info) { return std::string(info.param.name); });

// E is a zeroed 4 MiB image with no file system, while F points at a file that is never created;
// the two texts tell these cases apart.
TEST(VolumeContents, ADriveWithoutAFileSystemOrThatCannotBeReadSaysSo) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::MakeZeroImage(dir.File("blank.img"), 4u << 20));
  fixtures::DriveMap map({{'E', "removable", dir.File("blank.img")}, {'F', "removable", dir.File("missing.img")}});
  EXPECT_EQ(DescribeDriveContents('E'), "no file system found");
  EXPECT_EQ(DescribeDriveContents('F'), "contents could not be read");
}

}  // namespace
