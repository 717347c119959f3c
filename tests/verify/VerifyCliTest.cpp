// nullifex-cli verify end to end: real images mapped as drive letters, the
// report, the exit statuses, the dirty-sector list and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#ifdef NFX_CERTIFICATES
#include <nlohmann/json.hpp>
#endif

#include "Volumes.h"
#include "settings/CSettings.h"
#include "platform/linux/ChildProcess.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/Programs.h"


namespace {

using fixtures::FileSystem;

std::string Cli() { return NFX_CLI_PATH; }

fixtures::ToolResult Verify(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{Cli(), "verify"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return fixtures::RunTool(argv);
}

// The one certificate JSON in `folder`, parsed (null when there is not
// exactly one).
#ifdef NFX_CERTIFICATES
nlohmann::json OnlyCertificate(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".json") files.push_back(e.path().string());
  }
  if (files.size() != 1) return nullptr;
  return nlohmann::json::parse(fixtures::ReadFile(files[0]), nullptr, false);
}
#endif

TEST(VerifyCli, ACleanVolumeIsReportedCleanWithItsFacts) {
  fixtures::TempDir dir;
  const std::string image = dir.File("floppy.img");
  std::string error;
  ASSERT_TRUE(verifytest::MakeWipedVolume(image, FileSystem::FAT12, 3, &error)) << error;
  fixtures::DriveMap map({{'E', "removable", image}});
  for (const char* mode : {"", "--quick"}) {
    const std::string certificates = dir.File(*mode ? "quick" : "full");
    std::vector<std::string> args{"E:", "--certificate-dir", certificates};
    if (*mode) args.push_back(mode);
    const auto r = Verify(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
#ifdef NFX_CERTIFICATES
    // The certificate says how the volume was read, and how much of it.
    const nlohmann::json c = OnlyCertificate(certificates);
    ASSERT_TRUE(c.is_object()) << r.output;
    EXPECT_EQ(c["operation"], "verify");
    EXPECT_EQ(c["verification"]["scan"], *mode ? "sampled" : "full");
    EXPECT_EQ(c["verification"]["file_system_found"], "FAT12");
    EXPECT_EQ(c["run"]["result"], "Clean");
    const uint64_t read = c["verification"]["sectors_read"];
    if (*mode) {
      EXPECT_LT(read, 2880u / 4);  // a sample, not the volume
    } else {
      EXPECT_GE(read, 2879u);  // every sector, some of the layout twice
    }
#endif
    EXPECT_NE(r.output.find("Drive Type:     FAT12"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Drive Label:    CLEANED"), std::string::npos) << r.output;
    // 2,879 sectors as 512-byte ones: 1439.5 KB, shown in MB from 1024 KB on.
    EXPECT_NE(r.output.find("Drive Size:     1.41 MB"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Cluster Size:   512 bytes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Dirty Sectors:  0\n"), std::string::npos) << r.output;
    // A quick run read a sample, and says so.
    EXPECT_NE(r.output.find(*mode ? "Report:         No dirty sectors in the sample (1 in 640 sectors read); run a "
                                    "full verify to be sure\n"
                                  : "Report:         100% clean\n"),
              std::string::npos)
        << r.output;
  }
}

TEST(VerifyCli, FileDataIsDirtyAndListed) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  std::string error;
  ASSERT_TRUE(verifytest::MakeWipedVolume(image, FileSystem::NTFS, 1, &error)) << error;
  const std::string host = dir.File("notes.txt");
  ASSERT_TRUE(fixtures::WriteFile(host, std::string(64 * 1024, 'n')));
  ASSERT_TRUE(fixtures::CopyIn(image, FileSystem::NTFS, host, "notes.txt", &error)) << error;
  fixtures::DriveMap map({{'E', "removable", image}});
  const auto r = Verify({"e", "--list-dirty", "--certificate-dir", dir.File("certificates")});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // 64 KiB of file data in 4 KiB clusters (16 clusters, 128 sectors), the
  // cluster holding the file's record and the root index block naming it.
  EXPECT_NE(r.output.find("Dirty Sectors:  144\n"), std::string::npos) << r.output;
  const std::string heading = "Dirty sector list:\n";
  const size_t list = r.output.find(heading);
  ASSERT_NE(list, std::string::npos) << r.output;
  // One of the runs is the 128 sectors holding the file.
  bool fileRun = false;
  for (size_t at = list + heading.size(); at < r.output.size();) {
    const size_t end = r.output.find('\n', at);
    const std::string line = r.output.substr(at, end - at);
    at = end == std::string::npos ? r.output.size() : end + 1;
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) break;  // the certificate's paths follow
    const size_t dash = line.find('-');
    if (dash == std::string::npos) continue;
    const uint64_t from = std::stoull(line.substr(0, dash));
    const uint64_t to = std::stoull(line.substr(dash + 1));
    if (to - from + 1 == 128) {
      EXPECT_EQ(fixtures::ReadBytes(image, from * 512, 64 * 1024), std::string(64 * 1024, 'n'));
      fileRun = true;
    }
  }
  EXPECT_TRUE(fileRun) << r.output;
#ifdef NFX_CERTIFICATES
  // The certificate holds the same dirty ranges as the list, in clusters'
  // whole sectors, and the verdict.
  const nlohmann::json c = OnlyCertificate(dir.File("certificates"));
  ASSERT_TRUE(c.is_object()) << r.output;
  EXPECT_EQ(c["run"]["result"], "Not clean");
  EXPECT_EQ(c["verification"]["scan"], "full");
  EXPECT_EQ(c["verification"]["unit"], "cluster");
  EXPECT_EQ(c["verification"]["dirty_sectors"], 144);
  std::string listed;
  for (const auto& range : c["verification"]["dirty_ranges"]) {
    const uint64_t first = range["first"], last = range["last"];
    listed += first == last ? std::to_string(first) + "\n" : std::to_string(first) + "-" + std::to_string(last) + "\n";
  }
  const size_t listEnd = r.output.find("Certificate: ", list);
  ASSERT_NE(listEnd, std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(list + heading.size(), listEnd - list - heading.size()), listed);
#endif
}

// The promise end to end: an image full of old data, wiped at each level by
// nullifex-cli wipe (which formats it afterwards), is reported 100% clean by
// A note past the end of an NTFS volume whose medium ends 3 sectors into a
// cluster: one dirty unit, listed as exactly the sectors the medium has
// there, and a share that reads "Less than 1%", never "0%".
TEST(VerifyCli, ALeftoverPastTheVolumeIsListedWhereItLies) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  // 12 MiB and 3 sectors of medium; a volume of 12 MiB (its backup boot
  // sector in its last sector, 24,575).
  ASSERT_TRUE(verifytest::WriteLastPass(image, (12ull << 20) + 3 * 512, 1));
  const auto formatted = fixtures::RunTool({"mkntfs", "-F", "-Q", "-q", "-c", "4096", image, "24576"});
  ASSERT_TRUE(formatted.ok()) << formatted.output;
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(24577 * 512 + 40);
    f << "the secret is SECRETXY";
  }
  fixtures::DriveMap map({{'E', "removable", image}});
  const auto r = Verify({"E:", "--list-dirty"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Report:         Less than 1% of drive is not cleaned (8 dirty sectors)\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Dirty sector list:\n24576-24578\n"), std::string::npos) << r.output;
}

// The fixture volume Windows 10 formatted and mounted once (see
// fixtures/README.md), unpacked with gzip into a sparse image: the zeros
// that make up most of its gigabyte are left as holes.
bool UnpackWindowsVolume(const std::string& image) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // gzip writes into the pipe, read here block by block: the gigabyte is
  // never held whole.
  const std::string gz = std::string(NFX_VERIFY_FIXTURES) + "/windows10-ntfs-2m-clusters.vol.gz";
  platform::ChildProcess gzip;
  const bool started = gzip.Start(platform::ChildSpec{.argv = {"gzip", "-dc", gz},
                                                      .program = fixtures::ProgramPath("gzip"),
                                                      .captureOutput = false,
                                                      .descriptors = {{pipeFds[1], 1}}});
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    return false;
  }
  const int out = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> block(1 << 16);
  uint64_t at = 0;
  bool ok = out >= 0;
  for (;;) {
    size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = read(pipeFds[0], block.data() + got, block.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    const bool zeros = std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got), [](char c) { return c == 0; });
    if (ok && !zeros) ok = pwrite(out, block.data(), got, static_cast<off_t>(at)) == static_cast<ssize_t>(got);
    at += got;
  }
  close(pipeFds[0]);
  ok = gzip.Wait() == 0 && ok;
  ok = out >= 0 && ftruncate(out, static_cast<off_t>(at)) == 0 && ok;
  if (out >= 0) close(out);
  return ok && at == 1070596096;
}

// Windows' own files (System Volume Information, $Extend\$RmMetadata and
// the transaction log, $Deleted) and its log pages are no leftover: the
// volume is clean, full and quick. A file put beside them is dirty where
// its record lies.
TEST(VerifyCli, AVolumeWindowsFormattedIsCleanAndWhatAUserAddsIsNot) {
  fixtures::TempDir dir;
  const std::string image = dir.File("windows.vol");
  ASSERT_TRUE(UnpackWindowsVolume(image));
  // The same volume with a note put in Windows' folder: its record, and
  // the folder's index in its own record, lie in the $MFT's first 2 MiB
  // cluster, 170.
  const std::string copy = dir.File("copy.vol");
  ASSERT_TRUE(fixtures::RunTool({"cp", "--sparse=always", image, copy}).ok());
  const std::string note = dir.File("note.txt");
  ASSERT_TRUE(fixtures::WriteFile(note, "the secret is SECRETXY\n"));
  const auto copied = fixtures::RunTool({"ntfscp", "-f", copy, note, "System Volume Information/note.txt"});
  ASSERT_TRUE(copied.ok()) << copied.output;
  // And one with a note past the data of a file of Windows' transaction
  // log: $TxfLog.blf's 64 KiB at the start of 2 MiB cluster 10 (sectors
  // 40960-45055), the rest of the cluster zeros as the format left it.
  const std::string slack = dir.File("slack.vol");
  ASSERT_TRUE(fixtures::RunTool({"cp", "--sparse=always", image, slack}).ok());
  {
    std::fstream f(slack, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10 * (2 << 20) + 100000);
    f << "the secret is SECRETXY";
    ASSERT_TRUE(f.good());
  }
  fixtures::DriveMap map({{'E', "fixed", image}, {'F', "fixed", copy}, {'G', "fixed", slack}});

  const auto full = Verify({"E:", "--list-dirty"});
  EXPECT_EQ(full.exitCode, 0) << full.output;
  EXPECT_NE(full.output.find("Drive Type:     NTFS"), std::string::npos) << full.output;
  EXPECT_NE(full.output.find("Report:         100% clean\n"), std::string::npos) << full.output;
  const auto quick = Verify({"E:", "--quick"});
  EXPECT_EQ(quick.exitCode, 0) << quick.output;
  EXPECT_NE(quick.output.find("Report:         No dirty sectors in the sample (1 in 10 clusters read); run a full "
                              "verify to be sure\n"),
            std::string::npos)
      << quick.output;

  const auto added = Verify({"F:", "--list-dirty"});
  EXPECT_EQ(added.exitCode, 1) << added.output;
  const std::string list = "Dirty sector list:\n696320-700415\n";
  ASSERT_NE(added.output.find(list), std::string::npos) << added.output;
  // Only the record's cluster: the list ends where the certificate's paths begin.
  EXPECT_EQ(added.output.find(list) + list.size(), added.output.find("Certificate: "))
      << "only the record's cluster\n" << added.output;

  const auto pastData = Verify({"G:", "--list-dirty"});
  EXPECT_EQ(pastData.exitCode, 1) << pastData.output;
  const std::string slackList = "Dirty sector list:\n40960-45055\nCertificate: ";
  EXPECT_NE(pastData.output.find(slackList), std::string::npos) << pastData.output;
}

// The same volume wiped by the program, with a pattern and with zeros and
// formatted NTFS again: nothing of Windows' format is left to call dirty.
// (Seconds for the gigabyte each, on an idle machine.)
TEST(VerifyCli, AVolumeWindowsFormattedIsCleanOnceWiped) {
  fixtures::TempDir dir;
  const std::string image = dir.File("windows.vol");
  for (const char* passes : {"3", "1"}) {
    SCOPED_TRACE(std::string("passes ") + passes);
    ASSERT_TRUE(UnpackWindowsVolume(image));
    fixtures::DriveMap map({{'E', "fixed", image}});
    const auto wiped = fixtures::RunTool(
        {Cli(), "wipe", "E:", "--passes", passes, "--fs", "ntfs", "--yes", "--certificate-dir", dir.File("wipe")});
    ASSERT_EQ(wiped.exitCode, 0) << wiped.output;
    const auto r = Verify({"E:", "--certificate-dir", dir.File("verify")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Drive Type:     NTFS"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Report:         100% clean\n"), std::string::npos) << r.output;
  }
}

// nullifex-cli verify, full and quick.
struct WipeCase {
  const char* name;
  uint64_t size;
  const char* type;  // drive type in the map: removable drives below 512 MiB get FAT12/16
  const char* fs;    // --fs
  const char* expected;
};
// A failure names the case, not its bytes.
void PrintTo(const WipeCase& c, std::ostream* os) { *os << c.name; }

class WipedByTheCli : public testing::TestWithParam<std::tuple<WipeCase, int>> {};

TEST_P(WipedByTheCli, VerifiesClean) {
  const auto [c, passes] = GetParam();
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::WriteFile(image, std::string()));
  ASSERT_TRUE(fixtures::FillRandom(image, 0, c.size, 99));
  fixtures::DriveMap map({{'E', c.type, image}});
  const auto wiped = fixtures::RunTool({Cli(), "wipe", "E:", "--passes", std::to_string(passes), "--fs", c.fs, "--yes"});
  ASSERT_EQ(wiped.exitCode, 0) << wiped.output;
  for (const char* mode : {"", "--quick"}) {
    std::vector<std::string> args{"E:"};
    if (*mode) args.push_back(mode);
    const auto r = Verify(args);
    EXPECT_EQ(r.exitCode, 0) << mode << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string("Drive Type:     ") + c.expected), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Dirty Sectors:  0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Drive Errors:   0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(*mode ? "Report:         No dirty sectors in the sample (1 in " : "Report:         100% clean"),
              std::string::npos)
        << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTypeAndLevel, WipedByTheCli,
    testing::Combine(testing::Values(WipeCase{"FAT12", 1474560, "removable", "fat", "FAT12"},
                                     WipeCase{"FAT16", 20ull << 20, "removable", "fat", "FAT16"},
                                     WipeCase{"FAT32", 40ull << 20, "fixed", "fat", "FAT32"},
                                     WipeCase{"NTFS", 12ull << 20, "fixed", "ntfs", "NTFS"}),
                     testing::Values(1, 3, 7, 12)),
    [](const testing::TestParamInfo<std::tuple<WipeCase, int>>& i) {
      return std::string(std::get<0>(i.param).name) + "_passes" + std::to_string(std::get<1>(i.param));
    });

TEST(VerifyCli, ADriveThatCannotBeOpenedIsNotVerified) {
  fixtures::TempDir dir;
  fixtures::DriveMap map({{'E', "removable", dir.File("missing.img")}});
  const auto r = Verify({"E:"});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("could not be opened or read."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("write-protected"), std::string::npos) << r.output;
  // A letter that names no drive at all is a slip of the keyboard, said so.
  const auto none = Verify({"Q:"});
  EXPECT_EQ(none.exitCode, 2) << none.output;
  EXPECT_NE(none.output.find("there is no drive Q:"), std::string::npos) << none.output;
  EXPECT_EQ(none.output.find("disk in the drive"), std::string::npos) << none.output;
  EXPECT_EQ(Verify({}).exitCode, 2);
  EXPECT_EQ(Verify({"E:", "--fast"}).exitCode, 2);
}

TEST(VerifyCli, CtrlCStopsTheRunAsCancelled) {
  fixtures::TempDir dir;
  const std::string image = dir.File("big.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 16ull << 30));  // sparse: reads of holes are quick
  fixtures::DriveMap map({{'E', "fixed", image}});
  {
    CSettings settings;
    settings.SetLogEnabled(true);
    settings.SetLogLocation(dir.path());
  }

  bool signalled = false;
  // Stopped once the progress line shows the read rate and time left.
  const auto run = fixtures::RunToolInterruptedAt({Cli(), "verify", "E:"}, " left\n", signalled);
  const std::string& output = run.output;
  ASSERT_TRUE(signalled) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(Verifying drive E:  +[0-9]+%  dirty sectors 0  errors 0  )"
                                                   R"([0-9.]+ [kMG]?B/s, about [0-9].* left\n)")))
      << output;
  EXPECT_EQ(run.exitCode, 3) << output;
  EXPECT_NE(output.find("Stopping the verification of drive E:."), std::string::npos) << output;
  EXPECT_NE(output.find("(Cancelled)"), std::string::npos) << output;
  // The record says the run was cancelled, not that the drive is clean.
  const std::string log = fixtures::ReadFile(dir.File("Log.txt"));
  EXPECT_NE(log.find("\r\nOperation result: CANCELLED\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SUCCESS"), std::string::npos) << log;
  CSettings().SetLogEnabled(false);
}

}  // namespace
