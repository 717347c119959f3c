// nullifex-cli wipe and verify with several drives at once, end to end on
// real images and loop devices: every drive left clean with its own whole
// record, one failing drive leaving the others to finish, the refusals
// before anything is written, and Ctrl-C stopping every drive.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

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
  // The certificates a batch left in `folder`: each drive's signed JSON by
  // letter (checked intact), and the summary's text, with its letters and
  // results in its table. Empty where the build writes none.
  struct Written {
    std::map<char, std::string> json;
    std::string summary;
  };
  Written Certificates(const std::string& folder, size_t drives) {
    Written out;
#ifdef NFX_CERTIFICATES
    std::vector<std::string> summaries;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (name.find("-batch_") != std::string::npos && e.path().extension() == ".pdf") summaries.push_back(e.path());
      if (e.path().extension() != ".json") continue;
      // "<date>_<time>_<operation>_<letter>_<serial>.json"
      const size_t letterAt = name.find("_", name.find("_", 11) + 1) + 1;
      const char letter = name[letterAt];
      EXPECT_EQ(out.json.count(letter), 0u) << name;
      out.json[letter] = ReadFile(e.path());
      const auto check = fixtures::RunTool({Cli(), "certificate", "check", e.path()});
      EXPECT_EQ(check.exitCode, 0) << name << "\n" << check.output;
      // Its PDF beside it, and its name in the summary.
      EXPECT_TRUE(std::filesystem::exists(e.path().parent_path() / (e.path().stem().string() + ".pdf"))) << name;
      out.summary += name.substr(0, letterAt + 2) + "\n";
    }
    EXPECT_EQ(out.json.size(), drives) << folder;
    EXPECT_EQ(summaries.size(), 1u) << folder;
    if (summaries.size() == 1) {
      const auto text = fixtures::RunTool({"pdftotext", "-layout", summaries[0], "-"});
      EXPECT_TRUE(text.ok()) << text.output;
      const std::string names = out.summary;
      out.summary = text.output;
      // Every certificate is named in the summary (a long name may wrap).
      std::string flat;
      for (char c : text.output) {
        if (c != ' ' && c != '\n') flat += c;
      }
      for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_NE(flat.find(names.substr(at, end - at)), std::string::npos) << names.substr(at, end - at) << "\n"
                                                                           << text.output;
      }
    }
#else
    (void)folder;
    (void)drives;
#endif
    return out;
  }
  // The result the summary's table gives the drive.
  static std::string SummaryRow(const std::string& summary, char letter) {
    const size_t at = summary.find(std::string("\n") + letter + ":");
    return at == std::string::npos ? std::string() : summary.substr(at + 1, summary.find('\n', at + 1) - at - 1);
  }
  // The drive's "Device or image" cell, put back together: the text of the
  // layout puts a long path's end on the lines below its row, at the same
  // column; and a cell that fills its column may leave one space only
  // before the next, so a piece is the word that starts at the column.
  static std::string DeviceCell(const std::string& summary, char letter) {
    const size_t header = summary.find("Device or image");
    size_t at = summary.find(std::string("\n") + letter + ":");
    if (header == std::string::npos || at == std::string::npos) return {};
    const size_t column = header - (summary.rfind('\n', header) + 1);
    std::string cell;
    // The row, then each line that does not start a row or end the table.
    for (bool first = true;; first = false) {
      const size_t begin = at + 1, end = summary.find('\n', begin);
      const std::string line = summary.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (!first && (line.empty() || line[0] != ' ')) break;
      for (size_t word = column > 2 ? column - 2 : 0; word <= column + 2 && word < line.size(); ++word) {
        if (line[word] != ' ' && (word == 0 || line[word - 1] == ' ')) {
          cell += line.substr(word, line.find(' ', word) - word);
          break;
        }
      }
      if (end == std::string::npos) break;
      at = end;
    }
    return cell;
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
  // NTFS is for the fixed drive only; the others are told they get FAT.
  for (char letter : {'E', 'G'}) {
    EXPECT_NE(run.output.find(std::string("Drive ") + letter +
                              ": is not a fixed drive: it is formatted with FAT instead of NTFS."),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(run.output.find("Drive F: is not a fixed drive"), std::string::npos) << run.output;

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
  const std::string certificates = logDir.File("certificates");
  const auto run = fixtures::RunToolWatched(
      {Cli(), "wipe", "E:", "F:", "G:", "--passes", "3", "--fs", "fat", "--yes", "--certificate-dir", certificates},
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
#ifdef NFX_CERTIFICATES
  // A certificate per drive, and the batch's summary naming each drive's
  // result: the failed one red, the batch's mark with it.
  const auto written = Certificates(certificates, 3);
  for (const auto& [letter, result] : {std::pair{'E', "Erased"}, std::pair{'F', "Erased"}, std::pair{'G', "Failed"}}) {
    EXPECT_NE(written.json.at(letter).find(std::string("\"result\": \"") + result + "\""), std::string::npos)
        << written.json.at(letter);
    EXPECT_NE(SummaryRow(written.summary, letter).find(std::string("  ") + result + "  "), std::string::npos)
        << written.summary;
  }
  EXPECT_NE(written.summary.find("Batch Erasure Summary"), std::string::npos) << written.summary;
  EXPECT_NE(written.summary.substr(0, written.summary.find('\n')).find("Failed"), std::string::npos)
      << written.summary;
  EXPECT_EQ(DeviceCell(written.summary, 'G'), node) << written.summary;
#endif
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
  const std::string certificates = logDir.File("certificates");
  const auto run = fixtures::RunToolWatched(
      {Cli(), "wipe", "E:", "F:", "--passes", "12", "--yes", "--certificate-dir", certificates}, [&](const std::string& output, int pid) {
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

#ifdef NFX_CERTIFICATES
  const auto stopped = Certificates(certificates, 2);
  for (char letter : {'E', 'F'}) {
    EXPECT_NE(stopped.json.at(letter).find("\"result\": \"Cancelled\""), std::string::npos);
    EXPECT_NE(SummaryRow(stopped.summary, letter).find("  Cancelled  "), std::string::npos) << stopped.summary;
  }
#endif

  // The drives are free again; verified side by side, each gets its own
  // verification certificate and the batch its summary.
  const std::string verified = logDir.File("verified");
  const auto after = fixtures::RunTool({Cli(), "verify", "E:", "F:", "--certificate-dir", verified});
  EXPECT_NE(after.output.find("Drive  Identity"), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("error 108"), std::string::npos) << after.output;
#ifdef NFX_CERTIFICATES
  const auto checked = Certificates(verified, 2);
  EXPECT_NE(checked.summary.find("Batch Verification Summary"), std::string::npos) << checked.summary;
  for (char letter : {'E', 'F'}) {
    EXPECT_NE(checked.json.at(letter).find("\"operation\": \"verify\""), std::string::npos) << checked.json.at(letter);
    EXPECT_EQ(DeviceCell(checked.summary, letter), letter == 'E' ? first.path : second.path) << checked.summary;
  }
#endif
}

// A disk the running system stands on, in a private mount namespace: a
// loop device over a partitioned image with its first partition mounted at
// /boot/efi. A batch naming any way to that disk beside a drive that may be
// wiped is refused as a whole: neither is written.
TEST_F(BatchCliTest, ABatchWithAnyDriveOfTheSystemsDisksIsRefusedWhole) {
  if (::geteuid() != 0 || !fixtures::ToolAvailable("unshare") || !fixtures::ToolAvailable("sfdisk") ||
      !fixtures::ToolAvailable("mkfs.ext2")) {
    GTEST_SKIP() << "needs root, unshare, sfdisk and mkfs.ext2";
  }
  fixtures::TempDir dir;
  const std::string image = dir.File("system.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 16u << 20));
  ASSERT_TRUE(fixtures::WriteFile(dir.File("layout"), "label: dos\n,8MiB,ef\n,\n"));
  const auto parted = fixtures::RunTool({"sh", "-c", "sfdisk -q '" + image + "' < '" + dir.File("layout") + "'"});
  ASSERT_TRUE(parted.ok()) << parted.output;
  auto disk = fixtures::LoopDevice::AttachImage(image, false, true);
  NFX_REQUIRE_LOOP(disk);
  const std::string node = disk.device->node();
  for (int i = 0; i < 100 && ::access((node + "p2").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& argv : {std::vector<std::string>{"mkfs.ext2", "-q", "-F", node + "p1"},
                           std::vector<std::string>{"mkfs.fat", "-F", "16", "-s", "1", node + "p2"}}) {
    const auto made = fixtures::RunTool(argv);
    ASSERT_TRUE(made.ok()) << made.output;
  }
  auto over = fixtures::LoopDevice::AttachImage(node, false);
  NFX_REQUIRE_LOOP(over);
  const std::string link = dir.File("hard link.img");
  ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
  fixtures::TempDir j;
  DirtyImage spare(j, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + node + "p2\nF: removable " + over.device->node() + "\nG: removable " + link +
               "\nI: removable " + node + "p1\nJ: removable " + spare.path + "\n");
  auto untouched = [&] { return fixtures::ReadBytes(image, 0, 1u << 20) + fixtures::ReadBytes(image, 9u << 20, 7u << 20); };
  const std::string before = untouched(), beforeJ = ReadFile(spare.path);
  // The system's drive among others, first or last: the whole batch is
  // refused before anything is opened for writing.
  const std::string script =
      "mount -t tmpfs nfx-boot /boot && mkdir /boot/efi && mount '" + node + "p1' /boot/efi || exit 99\n"
      "for l in 'J: E:' 'F: J:' 'J: G:' 'I: J:'; do echo \"== $l\"; '" + Cli() +
      "' wipe $l --passes 1 --no-format --yes 2>&1; echo \"rc=$?\"; done\n";
  const auto run = fixtures::RunTool({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* letters : {"J: E:", "F: J:", "J: G:", "I: J:"}) {
    const size_t at = run.output.find(std::string("== ") + letters + "\n");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string out = run.output.substr(at, run.output.find("\n== ", at + 1) - at);
    const char refused = letters[0] == 'J' ? letters[3] : letters[0];
    EXPECT_NE(out.find(std::string("drive ") + refused + ": is the system drive or on the system's disks"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
    EXPECT_EQ(out.find("Overwrite"), std::string::npos) << out;
  }
  EXPECT_TRUE(untouched() == before) << "the system disk was written";
  EXPECT_TRUE(ReadFile(spare.path) == beforeJ) << "a drive of a refused batch was written";
}

// The same image twice, once as a file and once through a loop device over
// it, or one loop device under two names: one device, refused.
TEST_F(BatchCliTest, ALoopDeviceAndTheImageBehindItAreOneDevice) {
  fixtures::TempDir e;
  DirtyImage image(e, Kind::Fat, 1u << 20);
  auto loop = fixtures::LoopDevice::AttachImage(image.path, false);
  NFX_REQUIRE_LOOP(loop);
  const std::string alias = e.File("alias");
  std::filesystem::create_symlink(loop.device->node(), alias);
  map.WriteRaw("E: removable " + image.path + "\nM: removable " + loop.device->node() + "\nN: removable " + alias +
               "\n");
  const std::string before = ReadFile(image.path);
  for (const auto& [first, second] : {std::pair{"E:", "M:"}, std::pair{"M:", "E:"}, std::pair{"M:", "N:"}}) {
    const auto run = fixtures::RunTool({Cli(), "wipe", first, second, "--yes"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(std::string("drives ") + first + " and " + second + " are on the same device"),
              std::string::npos)
        << run.output;
  }
  EXPECT_TRUE(ReadFile(image.path) == before);
}

// A letter re-pointed at another drive mid-batch: that drive's run stops
// with Drive Changed before its next pass, the drive the letter names now
// is never written, and the other drive of the batch finishes clean.
struct Repoint {
  const char* name;
  bool loop;
};
void PrintTo(const Repoint& r, std::ostream* os) { *os << r.name; }

class BatchCliRepointTest : public BatchCliTest, public ::testing::WithParamInterface<Repoint> {};

TEST_P(BatchCliRepointTest, OnlyThatDriveStopsAndTheNewOneIsLeftAlone) {
  fixtures::TempDir e, f, x;
  DirtyImage mine(e, Kind::Fat, 4u << 20), second(f, Kind::Fat, 2u << 20), other(x, Kind::Fat, 4u << 20);
  std::string mineNode = mine.path, otherNode = other.path;
  fixtures::LoopDevice::Attach mineLoop, otherLoop;
  if (GetParam().loop) {
    mineLoop = fixtures::LoopDevice::AttachImage(mine.path, false);
    NFX_REQUIRE_LOOP(mineLoop);
    otherLoop = fixtures::LoopDevice::AttachImage(other.path, false);
    NFX_REQUIRE_LOOP(otherLoop);
    mineNode = mineLoop.device->node();
    otherNode = otherLoop.device->node();
  }
  map.WriteRaw("E: removable " + mineNode + "\nF: removable " + second.path + "\n");
  const std::string before = ReadFile(other.path);
  bool moved = false;
  const auto run = fixtures::RunToolWatched({Cli(), "wipe", "E:", "F:", "--passes", "3", "--fs", "fat", "--yes"},
                                            [&](const std::string& output, int) {
                                              if (moved || output.find("E: Overwrite 1 of 3") == std::string::npos) return;
                                              moved = true;
                                              map.WriteRaw("E: removable " + otherNode + "\nF: removable " +
                                                           second.path + "\n");
                                            });
  ASSERT_TRUE(moved) << run.output;
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("E: Drive Changed (error 20004)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("E: Overwrite 2 of 3"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("E: Format"), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFile(other.path) == before) << "the drive the letter moved to was written";
  const std::string summary = run.output.substr(run.output.find("Drive  Identity"));
  const size_t f_row = summary.find("\nF:");
  ASSERT_NE(f_row, std::string::npos) << summary;
  EXPECT_NE(summary.substr(f_row, summary.find('\n', f_row + 1) - f_row).find("  clean  "), std::string::npos)
      << summary;
  EXPECT_EQ(FirstSurvivingRun(ReadFile(second.path), second.sources), -1);
}

INSTANTIATE_TEST_SUITE_P(Moves, BatchCliRepointTest,
                         ::testing::Values(Repoint{"Image", false}, Repoint{"LoopDevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
