// nullifex-cli wipe and verify with several drives at once, end to end on
// real images and loop devices: every drive left clean with its own whole
// record, one failing drive leaving the others to finish, the refusals
// before anything is written, and Ctrl-C stopping every drive.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "settings/CSettings.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/wipe/DirtyImage.h"

namespace {

using fixtures::ReadFile;
using wipetest::DirtyImage;
using wipetest::FirstSurvivingRun;
using wipetest::Kind;

std::string Cli() { return NFX_CLI_PATH; }
const std::string kRule = std::string(66, '-') + "\r\n\r\n";

class BatchCliTest : public ::testing::Test {
 protected:
  void UseLog() {
    CSettings settings;
    settings.SetLogEnabled(true);
    settings.SetLogLocation(logDir.path());
  }
  // The wipe records of the log by drive. A record runs from its
  // "Operation:" line to the next one; it is whole when it holds its own
  // lines only: one began line, at most one finished line, and, when it
  // closed, its rule last.
  std::map<char, std::string> Records(size_t expected) {
    std::map<char, std::string> records;
    const std::string log = ReadFile(logDir.File("Log.txt"));
    const std::string head = "Operation: Overwrite drive ";
    size_t at = log.find(head);
    while (at != std::string::npos) {
      const size_t next = log.find("Operation: ", at + 1);
      const std::string record = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
      auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t i = record.find(what); i != std::string::npos; i = record.find(what, i + 1)) ++n;
        return n;
      };
      EXPECT_EQ(count("Operation began: "), 1u) << record;
      EXPECT_LE(count("Operation finished: "), 1u) << record;
      EXPECT_LE(count(kRule), 1u) << record;
      if (count(kRule) == 1) {
        EXPECT_EQ(record.substr(record.size() - kRule.size()), kRule) << record;
      }
      const char letter = record[head.size()];
      EXPECT_EQ(records.count(letter), 0u) << "two records of " << letter << ":\n" << log;
      records[letter] = record;
      at = next;
    }
    EXPECT_EQ(records.size(), expected) << log;
    return records;
  }
  fixtures::TempDir logDir;
  fixtures::DriveMap map{{}};
};

struct Level {
  int passes;
};
void PrintTo(const Level& level, std::ostream* os) { *os << level.passes << " passes"; }

class BatchCliLevelTest : public BatchCliTest, public ::testing::WithParamInterface<Level> {};

TEST_P(BatchCliLevelTest, ThreeDrivesOfThreeFileSystemsAreEachLeftCleanFormattedAndLabelled) {
  const int passes = GetParam().passes;
  // With NTFS asked for, a removable drive below 4 MiB becomes FAT12, one
  // below 512 MiB FAT16, and a fixed one NTFS: three file systems at once.
  fixtures::TempDir e, f, g;
  DirtyImage small(e, Kind::Fat, 3u << 20), ntfs(f, Kind::Ntfs, 3u << 20), larger(g, Kind::Fat, 5u << 20);
  map.WriteRaw("E: removable " + small.path + "\nF: fixed " + ntfs.path + "\nG: removable " + larger.path + "\n");
  UseLog();
  const auto run = fixtures::RunTool({Cli(), "wipe", "E:", "F:", "G:", "--passes", std::to_string(passes), "--fs",
                                      "ntfs", "--label", "Rack1", "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Not on a terminal: the drives named once, then plain lines, one a drive
  // and whole percent; the summary at the end.
  for (char letter : {'E', 'F', 'G'}) {
    const std::string line = std::string("\n") + letter + ": Overwrite " + std::to_string(passes) + " of " +
                             std::to_string(passes) + "  ";
    size_t lines = 0;
    for (size_t at = run.output.find(line); at != std::string::npos; at = run.output.find(line, at + 1)) ++lines;
    EXPECT_GE(lines, 10u) << run.output;
    EXPECT_NE(run.output.find(line + "100%"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::string("\n") + letter + ":     "), std::string::npos) << run.output;
  }
  EXPECT_NE(run.output.find("Drive  Identity"), std::string::npos) << run.output;

  for (const DirtyImage* image : {&small, &ntfs, &larger}) {
    EXPECT_EQ(FirstSurvivingRun(ReadFile(image->path), image->sources), -1) << image->path;
  }
  EXPECT_EQ(fixtures::RunTool({"fatlabel", small.path}).output, "RACK1\n");
  EXPECT_EQ(fixtures::RunTool({"fatlabel", larger.path}).output, "RACK1\n");
  const auto fat12 = fixtures::RunTool({"fsck.fat", "-n", "-v", small.path});
  EXPECT_NE(fat12.output.find(" 12 bit entries"), std::string::npos) << fat12.output;
  const auto fat16 = fixtures::RunTool({"fsck.fat", "-n", "-v", larger.path});
  EXPECT_NE(fat16.output.find(" 16 bit entries"), std::string::npos) << fat16.output;
  const auto info = fixtures::RunTool({"ntfsinfo", "-m", ntfs.path});
  EXPECT_NE(info.output.find("Volume Name: Rack1"), std::string::npos) << info.output;

  const auto records = Records(3);
  for (const auto& [letter, record] : records) {
    size_t at = 0;
    for (const std::string& line :
         {"Operation: Overwrite drive " + std::string(1, letter) + ":\r\nOverwrites: " + std::to_string(passes),
          std::string("Operation began: "), std::string("Operation finished: "),
          std::string("\r\nOperation result: SUCCESS\r\n"), std::string("\r\nTotal disk sector read/write errors: 0\r\n")}) {
      at = record.find(line, at);
      ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << record;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, BatchCliLevelTest, ::testing::Values(Level{1}, Level{3}, Level{7}),
                         [](const auto& info) { return std::to_string(info.param.passes) + "Passes"; });

TEST_F(BatchCliTest, ADriveThatFailsMidPassLeavesTheOthersToFinishClean) {
  // G: is a real block device whose write protection comes on during its
  // first pass, as a stick's switch slid over; E: and F: go on.
  fixtures::TempDir e, f, g;
  DirtyImage first(e, Kind::Fat, 3u << 20), second(f, Kind::Fat, 3u << 20);
  const std::string image = g.File("g.img");
  ASSERT_TRUE(fixtures::MakeImage(image, 1u << 30, fixtures::FileSystem::FAT32));
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  // The loop device outlives the test: its protection goes before it is
  // given back.
  struct Writable {
    std::string node;
    ~Writable() { (void)fixtures::RunTool({"blockdev", "--setrw", node}); }
  } writable{node};
  map.WriteRaw("E: removable " + first.path + "\nF: removable " + second.path + "\nG: removable " + node + "\n");
  UseLog();
  bool protectedNow = false;
  const auto run = fixtures::RunToolWatched(
      {Cli(), "wipe", "E:", "F:", "G:", "--passes", "3", "--fs", "fat", "--yes"},
      [&](const std::string& output, int) {
        const std::string cue = "G: Overwrite 1 of 3  ";
        const size_t at = output.rfind(cue);
        if (protectedNow || at == std::string::npos || std::atoi(output.c_str() + at + cue.size()) < 2) return;
        protectedNow = true;
        const auto set = fixtures::RunTool({"blockdev", "--setro", node});
        EXPECT_TRUE(set.ok()) << set.output;
      });
  ASSERT_TRUE(protectedNow) << run.output;
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_EQ(run.output.find("G: Overwrite 2 of 3"), std::string::npos) << run.output;
  // The summary says which drive failed and how.
  for (const std::string& row :
       {"\nE:     " + first.path, "\nF:     " + second.path, "\nG:     " + node}) {
    EXPECT_NE(run.output.find(row), std::string::npos) << row << "\n" << run.output;
  }
  const std::string summary = run.output.substr(run.output.find("Drive  Identity"));
  auto rowOf = [&](char letter) {
    const size_t at = summary.find(std::string("\n") + letter + ":");
    return at == std::string::npos ? std::string() : summary.substr(at, summary.find('\n', at + 1) - at);
  };
  EXPECT_NE(rowOf('E').find("  clean  "), std::string::npos) << summary;
  EXPECT_NE(rowOf('F').find("  clean  "), std::string::npos) << summary;
  EXPECT_NE(rowOf('G').find("failed: Write Protected (error 19)"), std::string::npos) << summary;
  EXPECT_NE(run.output.find("G: Write Protected (error 19): This drive is write protected"), std::string::npos)
      << run.output;
  for (const DirtyImage* d : {&first, &second}) {
    EXPECT_EQ(FirstSurvivingRun(ReadFile(d->path), d->sources), -1) << d->path;
    EXPECT_TRUE(fixtures::RunTool({"fsck.fat", "-n", d->path}).ok()) << d->path;
  }
  // Each drive has its record, whole; the stopped one its opening lines.
  const auto records = Records(3);
  EXPECT_NE(records.at('E').find("Operation result: SUCCESS"), std::string::npos);
  EXPECT_NE(records.at('F').find("Operation result: SUCCESS"), std::string::npos);
  EXPECT_NE(records.at('G').find("Operation began: "), std::string::npos);
}

TEST_F(BatchCliTest, RefusalsWriteNothingToAnyDrive) {
  fixtures::TempDir e, f;
  DirtyImage first(e, Kind::Fat, 1u << 20), second(f, Kind::Fat, 1u << 20);
  // Another name for E:'s image: the same file through a link.
  const std::string link = f.File("same-as-e.img");
  std::filesystem::create_symlink(first.path, link);
  map.WriteRaw("E: removable " + first.path + "\nF: removable " + second.path + "\nL: removable " + link + "\n");
  const std::string beforeE = ReadFile(first.path), beforeF = ReadFile(second.path);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {Case{{"wipe", "E:", "Q:"}, "drive Q: names no drive"},
                        Case{{"wipe", "E:", "C:"}, "drive C: is the system drive"},
                        Case{{"wipe", "E:", "F:", "e"}, "drive E: is named twice"},
                        Case{{"wipe", "F:", "E:", "L:"}, "drives E: and L: are on the same device"},
                        Case{{"verify", "E:", "L:"}, "drives E: and L: are on the same device"},
                        Case{{"verify", "E:", "F:", "--list-dirty"}, "--list-dirty takes one drive"}}) {
    std::vector<std::string> argv{Cli()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--yes");
    if (c.args[0] == "verify") argv.pop_back();
    const auto run = fixtures::RunTool(argv);
    EXPECT_EQ(run.exitCode, 2) << c.says << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // Without --yes the one confirmation lists every drive; no answer is No.
  const auto asked = fixtures::RunTool({Cli(), "wipe", "E:", "F:"});
  EXPECT_EQ(asked.exitCode, 3) << asked.output;
  EXPECT_NE(asked.output.find("You have selected to wipe 2 drives\nDrive E:  " + first.path +
                              " \xC2\xB7 1,048,576 bytes (1.0 MB)\nDrive F:  " + second.path),
            std::string::npos)
      << asked.output;
  EXPECT_EQ(ReadFile(first.path), beforeE);
  EXPECT_EQ(ReadFile(second.path), beforeF);
}

TEST_F(BatchCliTest, WhileABatchRunsItsDrivesAreRefusedElsewhereAndCtrlCStopsThemAll) {
  fixtures::TempDir e, f;
  DirtyImage first(e, Kind::Fat, 4u << 20), second(f, Kind::Fat, 4u << 20);
  map.WriteRaw("E: removable " + first.path + "\nF: removable " + second.path + "\n");
  UseLog();
  fixtures::ToolResult otherWipe, otherVerify, otherSingleVerify;
  bool interrupted = false;
  const auto run = fixtures::RunToolWatched(
      {Cli(), "wipe", "E:", "F:", "--passes", "12", "--yes"}, [&](const std::string& output, int pid) {
        if (interrupted || output.find("F: Overwrite 2 of 12") == std::string::npos ||
            output.find("E: Overwrite 2 of 12") == std::string::npos) {
          return;
        }
        // Another process, on drives this one is wiping.
        otherWipe = fixtures::RunTool({Cli(), "wipe", "E:", "--yes"});
        otherVerify = fixtures::RunTool({Cli(), "verify", "E:", "F:"});
        otherSingleVerify = fixtures::RunTool({Cli(), "verify", "F:"});
        ::kill(pid, SIGINT);
        interrupted = true;
      });
  ASSERT_TRUE(interrupted) << run.output;
  EXPECT_EQ(otherWipe.exitCode, 2) << otherWipe.output;
  EXPECT_NE(otherWipe.output.find("Drive In Use (error 108)"), std::string::npos) << otherWipe.output;
  EXPECT_EQ(otherVerify.exitCode, 2) << otherVerify.output;
  EXPECT_EQ(otherVerify.output.find("Verifying"), std::string::npos) << otherVerify.output;
  EXPECT_NE(otherVerify.output.find("not started: another run holds the drive (error 108)"), std::string::npos)
      << otherVerify.output;
  EXPECT_EQ(otherSingleVerify.exitCode, 2) << otherSingleVerify.output;
  EXPECT_NE(otherSingleVerify.output.find("Another wipe or verification of drive F: is running (error 108)"),
            std::string::npos)
      << otherSingleVerify.output;

  // Ctrl-C: the Cancel question once, answered Yes, and every drive stops.
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("Are you sure you want to cancel this operation?"), std::string::npos) << run.output;
  for (char letter : {'E', 'F'}) {
    const std::string d(1, letter);
    EXPECT_EQ(run.output.find(d + ": Overwrite 12 of 12"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(d + ": Format"), std::string::npos) << run.output;
  }
  const std::string summary = run.output.substr(run.output.find("Drive  Identity"));
  EXPECT_EQ(summary.find("  clean  "), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nE:     " + first.path), std::string::npos) << summary;
  EXPECT_NE(summary.find("stopped"), std::string::npos) << summary;
  // Each stopped drive's record is in the log, whole.
  Records(2);

  // The drives are free again.
  const auto after = fixtures::RunTool({Cli(), "verify", "E:", "F:"});
  EXPECT_NE(after.output.find("Drive  Identity"), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("error 108"), std::string::npos) << after.output;
}

}  // namespace
