// The real formatter on real images: each kind with its label, progress from
// mkntfs's full format, failures reported as failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "drive/CDriveController.h"
#include "platform/DrivePin.h"
#include "platform/Formatter.h"
#include "tests/fixtures/Fixtures.h"

namespace {

// Keeps everything the formatter reports, so each test can check the percents, the tool's text,
// and that Done came exactly once with its outcome.
struct Recorded : platform::FormatObserver {
  bool Percent(uint32_t p) override {
    // Percents are kept in arrival order, so a test can check that they never step back and that
    // they end at 100.
    percents.push_back(p);
    return true;
  }
  bool Text(const std::string& line) override {
    // A newline goes after each line, so the whole output can be streamed into a failed
    // expectation.
    output += line + "\n";
    return true;
  }
  void Done(bool ok) override {
    // Done is counted, not just flagged, so a second call would show up as doneCalls of 2.
    ++doneCalls;
    success = ok;
  }
  std::vector<uint32_t> percents;
  std::string output;
  int doneCalls = 0;
  bool success = false;
};

// Each case formats a zeroed image and reads it back through CDriveController; shownLabel is the
// label after fitting, e.g. "a.b*c" on FAT16 reads back as "A_B_C".
TEST(MkfsFormatter, MakesEachFileSystemWithItsLabelOnAnImage) {
  struct Case {
    platform::FormatKind kind;
    uint64_t size;
    bool quick;
    const char* label;
    uint8_t type;
    const char* shownLabel;
  };
  using K = platform::FormatKind;
  for (const Case c : {Case{K::kFat12, 1474560, true, "floppy", FS_FAT12, "FLOPPY"},
                       Case{K::kFat16, 6ull << 20, true, "a.b*c", FS_FAT16, "A_B_C"},
                       Case{K::kFat32, 40ull << 20, false, "CLEANED", FS_FAT32, "CLEANED"},
                       Case{K::kNtfs, 4ull << 20, true, "Mixed Case", FS_NTFS, "Mixed Case"},
                       Case{K::kNtfs, 4ull << 20, false, "", FS_NTFS, ""}}) {
    SCOPED_TRACE(c.label);
    fixtures::TempDir dir;
    const std::string image = dir.File("x.img");
    ASSERT_TRUE(fixtures::MakeZeroImage(image, c.size));
    // The map has to give X this image before OpenDrive('x') below can reach it.
    fixtures::DriveMap map({{'X', "fixed", image}});
    platform::FormatRequest request;
    request.devicePath = image;
    request.kind = c.kind;
    request.label = c.label;
    request.quick = c.quick;
    Recorded r;
    platform::CurrentFormatter().Format(request, r);
    EXPECT_TRUE(r.success) << r.output;
    EXPECT_EQ(r.doneCalls, 1);
    // Even a format that went well must have said something.
    EXPECT_FALSE(r.output.empty());

    CDriveController drive;
    ASSERT_TRUE(drive.OpenDrive('x')) << drive.GetLastErrorCode();
    EXPECT_EQ(drive.GetFileSystemType(), c.type);
    char label[64] = {};
    CDriveController::GetVolumeLabel('x', label, sizeof label);
    EXPECT_EQ(std::string(label), c.shownLabel);
    // Only the full NTFS format is expected to report percents.
    if (c.kind == K::kNtfs && !c.quick) {
      // mkntfs zeroes the volume first and says how far it is.
      ASSERT_FALSE(r.percents.empty());
      EXPECT_EQ(r.percents.back(), 100u);
      // is_sorted lets a value repeat but never fall back.
      EXPECT_TRUE(std::is_sorted(r.percents.begin(), r.percents.end()));
    }
  }
}

// Three ways to fail: an image too small for NTFS, a path to no file, and an empty path; each must
// still end in one Done(false) with some text.
TEST(MkfsFormatter, FailuresEndInAFailedDone) {
  fixtures::TempDir dir;
  const std::string tiny = dir.File("tiny.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(tiny, 512 * 1024));  // below NTFS's 1 MiB
  struct Case {
    std::string path;
    platform::FormatKind kind;
  };
  for (const Case& c : {Case{tiny, platform::FormatKind::kNtfs}, Case{dir.File("missing.img"), platform::FormatKind::kFat16},
                        Case{"", platform::FormatKind::kFat12}}) {
    SCOPED_TRACE(c.path);
    platform::FormatRequest request;
    request.devicePath = c.path;
    request.kind = c.kind;
    request.label = "X";
    Recorded r;
    platform::CurrentFormatter().Format(request, r);
    EXPECT_EQ(r.doneCalls, 1);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.output.empty());
  }
}

// FAT labels come out uppercased, cut to eleven characters, with characters such as * ? . " | and
// tab replaced by _. NTFS keeps case and dots and replaces only the non-ASCII byte. An empty label
// stays empty.
TEST(MkfsFormatter, LabelsAreMadeToFit) {
  using K = platform::FormatKind;
  struct Case {
    K kind;
    std::string in, out;
  };
  for (const Case& c : {Case{K::kFat16, "cleaned", "CLEANED"}, Case{K::kFat32, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"},
                        Case{K::kFat12, "a*b?c.d\"e|f", "A_B_C_D_E_F"}, Case{K::kFat12, "tab\there", "TAB_HERE"},
                        Case{K::kNtfs, "Keep.Case", "Keep.Case"}, Case{K::kNtfs, "caf\xE9", "caf_"},
                        Case{K::kNtfs, "-L", "-L"}, Case{K::kFat32, "", ""}}) {
    EXPECT_EQ(platform::FitLabel(c.kind, c.in), c.out) << c.in;
  }
}

}  // namespace

namespace {

// The formatter works on the drive the wipe was confirmed for: when its path
// has come to lead to another file, that file is not formatted. And the tool
// is the system's own: a mkfs.fat planted in PATH (which root may have
// inherited from a user) is never run.
TEST(MkfsFormatter, FormatsOnlyThePinnedImageWithTheSystemsOwnTool) {
  fixtures::TempDir dir;
  const std::string mine = dir.File("mine.img"), other = dir.File("other.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(mine, 2u << 20));
  ASSERT_TRUE(fixtures::MakeZeroImage(other, 2u << 20));
  fixtures::DriveMap map({{'X', "removable", mine}});
  // The pin is taken while X still names mine.img, before that path is made to lead elsewhere.
  const auto pin = platform::PinDrive(platform::DriveTable::Load(), 'X');
  ASSERT_TRUE(pin);

  const std::string bin = dir.File("bin"), marker = dir.File("planted-ran");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  // The planted script only touches a marker file, so the marker existing afterwards would prove
  // it ran.
  ASSERT_TRUE(fixtures::WriteFile(bin + "/mkfs.fat", "#!/bin/sh\ntouch " + marker + "\nexit 0\n"));
  ASSERT_EQ(::chmod((bin + "/mkfs.fat").c_str(), 0755), 0);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The planted folder goes first in PATH, so a lookup by name would find it before the system's
  // tool.
  ASSERT_EQ(::setenv("PATH", (bin + ":" + path).c_str(), 1), 0);

  platform::FormatRequest request;
  request.devicePath = mine;
  request.kind = platform::FormatKind::kFat12;
  request.label = "MINE";
  request.pin = pin;
  Recorded made;
  platform::CurrentFormatter().Format(request, made);
  EXPECT_TRUE(made.success) << made.output;
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the mkfs.fat planted in PATH ran";
  // fatlabel confirms the label the real tool wrote.
  EXPECT_EQ(fixtures::RunTool({"fatlabel", mine}).output, "MINE\n");

  // The path now leads to the other image.
  ASSERT_EQ(::rename(mine.c_str(), dir.File("moved.img").c_str()), 0);
  // mine.img is now a symlink to other.img: the same devicePath reaches another file, while
  // request.pin still holds the first.
  ASSERT_EQ(::symlink(other.c_str(), mine.c_str()), 0);
  const std::string before = fixtures::ReadFile(other);
  Recorded refused;
  platform::CurrentFormatter().Format(request, refused);
  // PATH is put back right after the last Format call, before the checks.
  ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.doneCalls, 1);
  EXPECT_NE(refused.output.find("is no longer the drive that was chosen"), std::string::npos) << refused.output;
  // Comparing the whole contents shows that no byte of other.img changed.
  EXPECT_TRUE(fixtures::ReadFile(other) == before) << "the other image was formatted";
}

}  // namespace
