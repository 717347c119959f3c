// nullifex-cli wipe end to end on real FAT and NTFS images holding random
// leftovers and real files: nothing of the old content survives, a file
// system with the chosen label is left behind, and the log has the record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/CSettings.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/wipe/DirtyImage.h"

namespace {

std::string Cli() { return NFX_CLI_PATH; }

using fixtures::ReadFile;
using fixtures::WriteFile;
using wipetest::DirtyImage;
using wipetest::FirstSurvivingRun;
using wipetest::Kind;
using wipetest::RandomBytes;

class WipeCliTest : public ::testing::Test {
 protected:
  void UseLog() {
    CSettings settings;
    settings.SetLogEnabled(true);
    settings.SetLogLocation(dir.path());
  }
  fixtures::ToolResult Wipe(std::vector<std::string> args) {
    args.insert(args.begin(), {Cli(), "wipe"});
    return fixtures::RunTool(args);
  }
  fixtures::TempDir dir;
  fixtures::DriveMap map{{}};
};

// The certificate files a run left in `folder`, by extension.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == extension) out.push_back(e.path().string());
  }
  return out;
}

// The value of the last "name": "..." in a certificate's JSON text (the
// run's result comes after the format's).
std::string JsonText(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": \"";
  const size_t at = json.rfind(key);
  if (at == std::string::npos) return "(missing)";
  return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

struct Level {
  Kind kind;
  int passes;
};
std::string LevelText(const Level& level) {
  return std::string(level.kind == Kind::Fat ? "Fat" : "Ntfs") + std::to_string(level.passes);
}
// A failure names the level, not its bytes.
void PrintTo(const Level& level, std::ostream* os) { *os << LevelText(level); }

class WipeCliLevelTest : public WipeCliTest, public ::testing::WithParamInterface<Level> {};

TEST_P(WipeCliLevelTest, LeavesNothingOfTheOldContentAndALabelledFileSystem) {
  const Level level = GetParam();
  DirtyImage image(dir, level.kind, 3u << 20);
  // FAT on a removable drive below 4 MiB is FAT12; NTFS needs a fixed one.
  map.WriteRaw(std::string("E: ") + (level.kind == Kind::Fat ? "removable " : "fixed ") + image.path + "\n");
  // The check finds the old content where it still is.
  ASSERT_GE(FirstSurvivingRun(ReadFile(image.path), image.sources), 0);
  UseLog();
  const std::string passes = std::to_string(level.passes);
  const std::string certificates = dir.File("certificates");
  const auto run = Wipe({"E:", "--passes", passes, "--fs", level.kind == Kind::Fat ? "fat" : "ntfs", "--label",
                         "Wiped1", "--yes", "--certificate-dir", certificates, "--operator", "Olga Operator",
                         "--asset-tag", "TAG-" + passes});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Your drive is now clean."), std::string::npos);
  // The format tool's own lines stay out of a run that went well.
  for (const char* chatter : {"mkfs.fat", "mkntfs", "Creating NTFS volume"}) {
    EXPECT_EQ(run.output.find(chatter), std::string::npos) << chatter << "\n" << run.output;
  }
  // Said before the run: the FAT type the size picked, the label as made.
  EXPECT_NE(run.output.find(level.kind == Kind::Fat
                                ? "After wiping, drive E: becomes FAT12 (chosen by the drive's size), labelled "
                                  "\"WIPED1\" (changed to fit FAT12)."
                                : "After wiping, drive E: becomes NTFS, labelled \"Wiped1\"."),
            std::string::npos)
      << run.output;

  // Both certificate files, named in the output; the JSON is intact and
  // tells the level and the passes as they were done.
  const auto json = FilesIn(certificates, ".json");
  const auto pdf = FilesIn(certificates, ".pdf");
  ASSERT_EQ(json.size(), 1u) << run.output;
  ASSERT_EQ(pdf.size(), 1u) << run.output;
  EXPECT_NE(run.output.find("Certificate: " + pdf[0] + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Certificate (signed JSON): " + json[0] + "\n"), std::string::npos) << run.output;
  const auto check = fixtures::RunTool({Cli(), "certificate", "check", json[0]});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const std::string text = ReadFile(json[0]);
  EXPECT_EQ(JsonText(text, "result"), "Erased");
  EXPECT_EQ(JsonText(text, "operator"), "Olga Operator");
  EXPECT_EQ(JsonText(text, "asset_tag"), "TAG-" + passes);
  EXPECT_EQ(JsonText(text, "path"), image.path);
  EXPECT_NE(text.find("\"number\": " + passes + ","), std::string::npos) << text;
  EXPECT_EQ(text.find("\"number\": " + std::to_string(level.passes + 1) + ","), std::string::npos);

  const std::string after = ReadFile(image.path);
  ASSERT_EQ(after.size(), 3u << 20);
  EXPECT_EQ(FirstSurvivingRun(after, image.sources), -1);

  if (level.kind == Kind::Fat) {
    const auto check = fixtures::RunTool({"fsck.fat", "-n", image.path});
    EXPECT_TRUE(check.ok()) << check.output;
    const auto label = fixtures::RunTool({"fatlabel", image.path});
    EXPECT_EQ(label.output, "WIPED1\n");
  } else {
    const auto info = fixtures::RunTool({"ntfsinfo", "-m", image.path});
    EXPECT_TRUE(info.ok()) << info.output;
    EXPECT_NE(info.output.find("Volume Name: Wiped1"), std::string::npos) << info.output;
  }

  const std::string log = ReadFile(dir.File("Log.txt"));
  std::string header = "Operation: Overwrite drive E:\r\nOverwrites: " + passes;
  if (level.passes == 3) header += " with verification (DoD 5220.22-M).";
  header += "\r\n";
  size_t at = log.find(header);
  ASSERT_NE(at, std::string::npos) << log;
  for (const std::string& line : std::vector<std::string>{"Operation began: ", "Operation finished: ", "Total elapsed time (HH:MM:SS): ",
                                 "\r\nOperation result: SUCCESS\r\n", "\r\nTotal disk sector read/write errors: 0\r\n",
                                 std::string(66, '-') + "\r\n\r\n"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WipeCliLevelTest,
                         ::testing::Values(Level{Kind::Fat, 1}, Level{Kind::Fat, 3}, Level{Kind::Fat, 7},
                                           Level{Kind::Fat, 12}, Level{Kind::Ntfs, 1}, Level{Kind::Ntfs, 3},
                                           Level{Kind::Ntfs, 7}, Level{Kind::Ntfs, 12}),
                         [](const auto& info) { return LevelText(info.param); });

class WipeCliNoFormatTest : public WipeCliTest, public ::testing::WithParamInterface<int> {};

TEST_P(WipeCliNoFormatTest, WithoutTheFormatTheImageHoldsTheLastPattern) {
  const int passes = GetParam();
  DirtyImage image(dir, Kind::Fat, 2u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  const auto run = Wipe({"e", "--passes", std::to_string(passes), "--no-format", "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("Format Progress"), std::string::npos);
  const std::string after = ReadFile(image.path);
  ASSERT_EQ(after.size(), 2u << 20);
  if (passes == 3) {
    for (size_t i = 0; i < after.size(); i += 2) {
      ASSERT_EQ(static_cast<uint8_t>(after[i + 1]), static_cast<uint8_t>(after[i] ^ 0xFF)) << "offset " << i;
    }
  } else {
    const uint8_t last = passes % 2 == 1 ? 0x00 : 0xFF;
    EXPECT_EQ(fixtures::FirstByteNotEqual(image.path, 0, after.size(), last), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WipeCliNoFormatTest, ::testing::Values(1, 3, 7, 12));

TEST_F(WipeCliTest, RefusesTheSystemDriveAndBadArguments) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  const std::string before = ReadFile(image.path);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {Case{{"C:", "--yes"}, "Cannot Wipe System Drive"}, Case{{"c", "--yes"}, "Cannot Wipe System Drive"},
                        Case{{"E:", "--passes", "2", "--yes"}, "--passes must be 1, 3, 7 or 12"},
                        Case{{"E:", "--fs", "ext4", "--yes"}, "--fs must be fat or ntfs"},
                        Case{{"--yes"}, "no drive given"}, Case{{"Q:", "--yes"}, "there is no drive Q:"},
                        Case{{"q"}, "there is no drive Q:"}}) {
    const auto run = Wipe(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // Refused before any question, plan or error of a drive.
    EXPECT_EQ(run.output.find("Confirmation"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("After wiping"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Unknown Error"), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadFile(image.path), before);
}

TEST_F(WipeCliTest, WithoutYesItAsksAndANoWritesNothing) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  const std::string before = ReadFile(image.path);
  // Standard input is empty: every question gets its Escape answer.
  const auto run = Wipe({"E:"});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("Confirmation 1 of 2"), std::string::npos);
  // Under the letter, the thing it stands for.
  EXPECT_NE(run.output.find("Drive E:\n" + image.path + " \xC2\xB7 1,048,576 bytes (1.0 MB)\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("All the data stored on this disk will be permanently erased"), std::string::npos);
  EXPECT_EQ(ReadFile(image.path), before);
}

TEST_F(WipeCliTest, FormatThatFailsSixTimesEndsWithFormatError) {
  // NTFS cannot be made on half a mebibyte: every attempt fails.
  const std::string path = dir.File("small.img");
  ASSERT_TRUE(WriteFile(path, RandomBytes(512 * 1024, 5)));
  map.WriteRaw("E: fixed " + path + "\n");
  const auto run = Wipe({"E:", "--fs", "ntfs", "--yes"});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("Format Error (error 20003): The formatting process did not complete successfully."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(fixtures::FirstByteNotEqual(path, 0, 512 * 1024, 0x00), -1);  // the pass itself was done
  // Why it failed, in the tool's words, once however many attempts said it,
  // and before the error.
  const size_t reason = run.output.find("Device is too small");
  ASSERT_NE(reason, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Device is too small", reason + 1), std::string::npos) << run.output;
  EXPECT_LT(reason, run.output.find("Format Error"));
}

TEST_F(WipeCliTest, TheFormatToolsLinesAreShownWhenAskedFor) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  const auto quiet = Wipe({"E:", "--yes"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("mkfs.fat"), std::string::npos) << quiet.output;
  const auto verbose = Wipe({"E:", "--yes", "--verbose"});
  ASSERT_EQ(verbose.exitCode, 0) << verbose.output;
  EXPECT_NE(verbose.output.find("  mkfs.fat "), std::string::npos) << verbose.output;
}

TEST_F(WipeCliTest, NtfsAskedForOnARemovableDriveIsFormattedFat) {
  // Past 512 MiB a removable drive's size would allow NTFS; the drive's type
  // does not.
  const std::string path = dir.File("stick.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(path, 520ull << 20));
  map.WriteRaw("E: removable " + path + "\n");
  const auto formatted = Wipe({"E:", "--fs", "ntfs", "--yes"});
  ASSERT_EQ(formatted.exitCode, 0) << formatted.output;
  const size_t said = formatted.output.find("Drive E: is not a fixed drive: it is formatted with FAT instead of NTFS.");
  ASSERT_NE(said, std::string::npos) << formatted.output;
  EXPECT_LT(said, formatted.output.find("Wipe Progress"));
  EXPECT_NE(formatted.output.find("After wiping, drive E: becomes FAT32"), std::string::npos) << formatted.output;
  // The boot sector is a FAT32 one, not NTFS's.
  EXPECT_NE(fixtures::ReadBytes(path, 3, 8), "NTFS    ");
  EXPECT_EQ(fixtures::ReadBytes(path, 82, 8), "FAT32   ");
}

TEST_F(WipeCliTest, ReadOnlyLoopDeviceIsReportedWriteProtected) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  const std::string before = ReadFile(image.path);
  auto attach = fixtures::LoopDevice::AttachImage(image.path, true);
  NFX_REQUIRE_LOOP(attach);
  map.WriteRaw("E: removable " + attach.device->node() + "\n");
  const auto run = Wipe({"E:", "--yes"});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("Write Protected (error 19)"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(image.path), before);
}

TEST_F(WipeCliTest, CtrlCDuringPassTwoCancelsLikeTheWindowsCancel) {
  DirtyImage image(dir, Kind::Fat, 2u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  bool interrupted = false;
  const auto run =
      fixtures::RunToolInterruptedAt({Cli(), "wipe", "E:", "--passes", "3", "--yes"}, "Overwrite 2 of 3", interrupted);
  const std::string& output = run.output;
  ASSERT_TRUE(interrupted) << output;
  EXPECT_EQ(run.exitCode, 3) << output;
  EXPECT_NE(output.find("Are you sure you want to cancel this operation?"), std::string::npos) << output;
  EXPECT_EQ(output.find("Overwrite 3 of 3"), std::string::npos) << output;
  EXPECT_EQ(output.find("Verification Progress"), std::string::npos) << output;
  EXPECT_EQ(output.find("Format Progress"), std::string::npos) << output;
  EXPECT_NE(output.find("was stopped.  The drive is partly overwritten and has no file system"), std::string::npos)
      << output;
  // The default folder under the data home; the certificate says Cancelled.
  const auto json = FilesIn(std::string(std::getenv("XDG_DATA_HOME")) + "/Nullifex/Certificates", ".json");
  bool found = false;
  for (const auto& file : json) {
    if (output.find(file) == std::string::npos) continue;
    found = true;
    const std::string text = ReadFile(file);
    EXPECT_EQ(JsonText(text, "result"), "Cancelled");
    // Pass 2 may have reached its end before the question was answered;
    // pass 3 was never begun, so the certificate does not list it.
    EXPECT_NE(text.find("\"number\": 2,"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"number\": 3,"), std::string::npos) << text;
  }
  EXPECT_TRUE(found) << output;
}

TEST_F(WipeCliTest, ACertificateThatCannotBeWrittenChangesNothingOfTheWipe) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  // A folder that cannot exist: its parent is a file.
  ASSERT_TRUE(WriteFile(dir.File("plain"), "x"));
  const auto run = Wipe({"E:", "--yes", "--certificate-dir", dir.File("plain") + "/certificates"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Your drive is now clean."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Warning: no certificate was written for this run: "), std::string::npos) << run.output;
  EXPECT_EQ(FirstSurvivingRun(ReadFile(image.path), image.sources), -1);
}

TEST_F(WipeCliTest, CertificateCheckTellsIntactAlteredAndUnreadable) {
  DirtyImage image(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + image.path + "\n");
  const std::string certificates = dir.File("certificates");
  ASSERT_EQ(Wipe({"E:", "--yes", "--no-format", "--certificate-dir", certificates}).exitCode, 0);
  const auto json = FilesIn(certificates, ".json");
  ASSERT_EQ(json.size(), 1u);
  const std::string text = ReadFile(json[0]);
  // What a real run wrote follows the schema in the repository.
  const auto valid = fixtures::RunTool(
      {"python3", "-c",
       "import json,sys,jsonschema\n"
       "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))\n",
       std::string(std::getenv("NFX_SOURCE_DIR")) + "/report/certificate.schema.json", json[0]});
  EXPECT_TRUE(valid.ok()) << valid.output;
  std::string altered = text;
  const size_t at = altered.find("\"result\": \"Erased\"");
  ASSERT_NE(at, std::string::npos);
  altered.replace(at, std::string("\"result\": \"Erased\"").size(), "\"result\": \"Erasex\"");
  ASSERT_TRUE(WriteFile(dir.File("altered.json"), altered));
  ASSERT_TRUE(WriteFile(dir.File("junk.json"), "not a certificate"));
  // The key the runs on this account sign with, and another one.
  const std::string ownKey = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Ostrand/Certificates/signing.pub";
  ASSERT_TRUE(WriteFile(dir.File("other.pub"), "nullifex-ed25519-public-key\n"
                                               "npGyKjcI4KbQ6bx248iuMuylwBSa7vMMwuvQS5R0xPc=\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  for (const Case& c : {Case{{json[0]}, 0, "INTACT: intact, signed by key "},
                        Case{{json[0], "--key", ownKey}, 0, "INTACT"},
                        Case{{json[0], "--key", dir.File("other.pub")}, 1, "not by the key given"},
                        Case{{dir.File("altered.json")}, 1, "NOT INTACT"},
                        Case{{dir.File("junk.json")}, 2, "UNREADABLE"},
                        Case{{dir.File("missing.json")}, 2, "cannot open"}}) {
    std::vector<std::string> argv{Cli(), "certificate", "check"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto check = fixtures::RunTool(argv);
    EXPECT_EQ(check.exitCode, c.status) << c.args.back() << "\n" << check.output;
    EXPECT_NE(check.output.find(c.says), std::string::npos) << check.output;
  }
}

// The letters move on while a wipe runs: the drive map comes to give E: to
// another image, or to another loop device. The wipe stops at its next step
// (the next pass, or the format after the last one) before touching
// anything else: the other drive stays byte for byte as it was, and the run
// never ends "clean".
struct Move {
  const char* name;
  int passes;
  bool loop;
};
void PrintTo(const Move& move, std::ostream* os) { *os << move.name; }

class WipeCliDriveChangeTest : public WipeCliTest, public ::testing::WithParamInterface<Move> {};

TEST_P(WipeCliDriveChangeTest, TheOtherDriveIsLeftAloneAndTheRunIsNotClean) {
  const Move move = GetParam();
  fixtures::TempDir otherDir;
  DirtyImage mine(dir, Kind::Fat, 2u << 20);
  DirtyImage other(otherDir, Kind::Fat, 2u << 20);
  std::string e = mine.path, f = other.path;
  fixtures::LoopDevice::Attach mineLoop, otherLoop;
  if (move.loop) {
    mineLoop = fixtures::LoopDevice::AttachImage(mine.path, false);
    NFX_REQUIRE_LOOP(mineLoop);
    otherLoop = fixtures::LoopDevice::AttachImage(other.path, false);
    NFX_REQUIRE_LOOP(otherLoop);
    e = mineLoop.device->node();
    f = otherLoop.device->node();
  }
  map.WriteRaw("E: removable " + e + "\n");
  const std::string before = ReadFile(other.path);
  const std::string passes = std::to_string(move.passes);
  bool acted = false;
  const auto run = fixtures::RunToolActingAt(
      {Cli(), "wipe", "E:", "--passes", passes, "--yes"}, "Overwrite 1 of " + passes,
      [&] { map.WriteRaw("E: removable " + f + "\n"); }, acted);
  ASSERT_TRUE(acted) << run.output;
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("Drive Changed (error 20004): The drive letter no longer names the drive you chose"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Your drive is now clean."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Overwrite 2 of"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Format Progress"), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFile(other.path) == before) << "the other drive was written";
}

INSTANTIATE_TEST_SUITE_P(Moves, WipeCliDriveChangeTest,
                         ::testing::Values(Move{"ImageBeforePassTwo", 3, false}, Move{"ImageBeforeTheFormat", 1, false},
                                           Move{"LoopBeforePassTwo", 3, true}, Move{"LoopBeforeTheFormat", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk the running system stands on, simulated in a private mount
// namespace: a loop device over a partitioned image with its first
// partition mounted at /boot/efi. Every way to that disk is refused, with
// the system drive's message: its other partition, the mounted one, a loop
// device over the disk, and the image behind it by a hard link or a
// bind-mounted path. An unrelated image on the same machine is still wiped.
TEST_F(WipeCliTest, EveryPartOfADiskHoldingTheSystemIsRefused) {
  if (::geteuid() != 0 || !fixtures::ToolAvailable("unshare") || !fixtures::ToolAvailable("sfdisk") ||
      !fixtures::ToolAvailable("mkfs.ext2") || !fixtures::ToolAvailable("partx")) {
    GTEST_SKIP() << "needs root, unshare, sfdisk, partx and mkfs.ext2";
  }
  const std::string image = dir.File("system.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 16u << 20));
  ASSERT_TRUE(WriteFile(dir.File("layout"), "label: dos\n,8MiB,ef\n,\n"));
  const auto parted = fixtures::RunTool({"sh", "-c", "sfdisk -q '" + image + "' < '" + dir.File("layout") + "'"});
  ASSERT_TRUE(parted.ok()) << parted.output;
  auto disk = fixtures::LoopDevice::AttachImage(image, false, true);
  NFX_REQUIRE_LOOP(disk);
  const std::string node = disk.device->node();
  for (int i = 0; i < 100 && ::access((node + "p2").c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The mounted one is ext2, which every kernel here mounts; the other FAT.
  for (const auto& argv : {std::vector<std::string>{"mkfs.ext2", "-q", "-F", node + "p1"},
                           std::vector<std::string>{"mkfs.fat", "-F", "16", "-s", "1", node + "p2"}}) {
    const auto made = fixtures::RunTool(argv);
    ASSERT_TRUE(made.ok()) << made.output;
  }
  auto over = fixtures::LoopDevice::AttachImage(node, false);
  NFX_REQUIRE_LOOP(over);
  const std::string link = dir.File("hard link.img"), bound = dir.File("bound.img");
  ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFile(bound, ""));
  DirtyImage unrelated(dir, Kind::Fat, 1u << 20);
  map.WriteRaw("E: removable " + node + "p2\nF: removable " + over.device->node() + "\nG: removable " + link +
               "\nH: removable " + bound + "\nI: removable " + node + "p1\nJ: removable " + unrelated.path + "\n");
  // Mounting p1 writes its own superblock; the partition table (first MiB)
  // and the other partition (from 9 MiB) must stay as they are.
  auto untouched = [&] { return fixtures::ReadBytes(image, 0, 1u << 20) + fixtures::ReadBytes(image, 9u << 20, 7u << 20); };
  const std::string before = untouched();

  const std::string script =
      "mount -t tmpfs nfx-boot /boot && mkdir /boot/efi && mount '" + node + "p1' /boot/efi && mount --bind '" +
      image + "' '" + bound + "' || exit 99\n"
      "for l in E F G H I J; do echo \"== $l\"; '" + Cli() + "' wipe $l: --passes 1 --no-format --yes 2>&1; "
      "echo \"rc=$?\"; done\n";
  const auto run = fixtures::RunTool({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  auto section = [&](char letter) {
    const size_t at = run.output.find(std::string("== ") + letter + "\n");
    const size_t end = run.output.find("\n== ", at + 1);
    return at == std::string::npos ? std::string() : run.output.substr(at, end == std::string::npos ? end : end - at);
  };
  for (char letter : {'E', 'F', 'G', 'H', 'I'}) {
    const std::string out = section(letter);
    EXPECT_NE(out.find("Cannot Wipe System Drive (error 20001)"), std::string::npos) << letter << ":\n" << out;
    EXPECT_NE(out.find("rc=2"), std::string::npos) << letter << ":\n" << out;
  }
  EXPECT_NE(section('J').find("rc=0"), std::string::npos) << section('J');
  EXPECT_TRUE(untouched() == before) << "the system disk was written";
}

}  // namespace
