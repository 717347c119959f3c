// nullifex-cli on real block devices that fail the way media fail: a
// sector that cannot be written or read, an error that surfaces only at the
// flush, write protection, a stick pulled out mid-pass, a stall. Each fault
// is the kernel's own, through a loop device of the media lab.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "settings/CSettings.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MediaLab.h"

namespace {

using fixtures::MediaLab;
using fixtures::MediaPlan;
using fixtures::ReadFile;

constexpr uint64_t kMiB = 1u << 20;

std::string Cli() { return NFX_CLI_PATH; }

fixtures::ToolResult RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), Cli());
  return fixtures::RunTool(args);
}

// Logging on, into the lab's folder. Call after the lab is made: the
// settings live in its private configuration folder.
std::string UseLog(const MediaLab& lab) {
  CSettings settings;
  settings.SetLogEnabled(true);
  settings.SetLogLocation(lab.dir().path());
  return lab.dir().File("Log.txt");
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The 512-byte sectors of `path` that hold any byte other than `value`.
std::vector<uint64_t> SectorsNotAll(const std::string& path, uint8_t value) {
  const std::string bytes = ReadFile(path);
  std::vector<uint64_t> found;
  for (size_t s = 0; s * 512 < bytes.size(); ++s) {
    for (size_t i = s * 512; i < (s + 1) * 512 && i < bytes.size(); ++i) {
      if (static_cast<uint8_t>(bytes[i]) != value) {
        found.push_back(s);
        break;
      }
    }
  }
  return found;
}

TEST(MediaLabWipe, ASectorThatCannotBeWrittenIsAskedAboutCountedAndAloneLeftUnwritten) {
  MediaPlan plan;
  // One in the middle of the pass and one in its last run: a pass is judged
  // by its last run, and only that one is asked about.
  plan.badOnWrite = {1000, 8191};
  NFX_LAB(lab, plan);
  ASSERT_TRUE(fixtures::FillRandom(lab.image(), 0, plan.sizeBytes, 7));
  const std::string log = UseLog(lab);

  const auto run = RunCli({"wipe", "E:", "--passes", "1", "--no-format", "--yes"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "Write Error: Nullifex was unable to write to one or more sectors on your drive."))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "There was an error and your drive may not be clean.")) << run.output;
  // Every sector the medium would take holds the pass; only the bad one
  // keeps what it had.
  EXPECT_EQ(SectorsNotAll(lab.image(), 0x00), (std::vector<uint64_t>{1000, 8191}));

  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "\r\nOperation result: FAILURE\r\n")) << record;
  EXPECT_TRUE(Contains(record, "\r\nTotal disk sector read/write errors: 2\r\n")) << record;
  EXPECT_TRUE(Contains(record, "WARNING: Logical drive E: has been found to contain errors.")) << record;
}

TEST(MediaLabWipe, AnErrorOnlyTheFlushSeesFailsThePass) {
  MediaPlan plan;
  plan.sizeBytes = 2 * kMiB;
  plan.failFlush = true;
  NFX_LAB(lab, plan);
  const std::string log = UseLog(lab);

  const auto run = RunCli({"wipe", "E:", "--passes", "1", "--no-format", "--yes"});
  // Every write was taken; the pass is still not on the medium.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "Write Error: ")) << run.output;
  EXPECT_TRUE(Contains(run.output, "There was an error and your drive may not be clean.")) << run.output;
  EXPECT_FALSE(Contains(run.output, "Your drive is now clean.")) << run.output;
  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "\r\nOperation result: FAILURE\r\n")) << record;
  EXPECT_TRUE(Contains(record, "\r\nTotal disk sector read/write errors: 1\r\n")) << record;
}

// Writes that fail now and then, wherever they land: each failed request
// must be written again before its pass is flushed, or be counted. A run
// that says the drive is clean has left nothing of the old data.
struct FaultRateCase {
  const char* name;
  const char* passes;
  uint64_t sizeBytes;
  double faultPercent;  // high enough that some write fails in every run
  bool asFile;          // the file itself as the drive, no loop device
};
void PrintTo(const FaultRateCase& c, std::ostream* os) { *os << c.name; }
class MediaLabWriteFaults : public ::testing::TestWithParam<FaultRateCase> {};

TEST_P(MediaLabWriteFaults, AreWrittenAgainOrCountedNeverLost) {
  const FaultRateCase c = GetParam();
  MediaPlan plan;
  plan.sizeBytes = c.sizeBytes;
  plan.writeFaultPercent = c.faultPercent;
  plan.logRequests = true;
  plan.asFile = c.asFile;
  NFX_LAB(lab, plan);
  ASSERT_TRUE(fixtures::FillRandom(lab.image(), 0, plan.sizeBytes, 11));
  const std::string before = ReadFile(lab.image());
  const std::string log = UseLog(lab);

  const auto run = RunCli({"wipe", "E:", "--passes", c.passes, "--no-format", "--yes"});
  using Op = MediaLab::Request::Op;
  const auto requests = lab.Requests();
  size_t writes = 0, failed = 0, flushes = 0, lost = 0;
  std::vector<bool> failedSector(plan.sizeBytes / 512);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    if (r.op == Op::kFlush && r.ok) ++flushes;
    if (r.op == Op::kWrite) ++writes;
    if (r.op != Op::kWrite || r.ok) continue;
    ++failed;
    // Its sectors, as written by later requests of the same pass (up to the
    // flush that ends it).
    const uint64_t first = r.offset / 512, last = (r.offset + r.count - 1) / 512;
    std::vector<bool> rewritten(last - first + 1);
    for (uint64_t s = first; s <= last; ++s) failedSector[s] = true;
    for (size_t j = r.endedBefore; j < requests.size() && requests[j].op != Op::kFlush; ++j) {
      const auto& w = requests[j];
      if (w.op != Op::kWrite || !w.ok) continue;
      for (uint64_t s = std::max(first, w.offset / 512); s <= last && s * 512 < w.offset + w.count; ++s) {
        rewritten[s - first] = true;
      }
    }
    if (std::find(rewritten.begin(), rewritten.end(), false) != rewritten.end()) ++lost;
  }
  ASSERT_GE(failed, 1u) << "no write failed: nothing was shown\n" << run.output;
  // Each pass ends in a flush, which bounds the search above.
  ASSERT_GE(flushes, static_cast<size_t>(std::atoi(c.passes)));
  std::printf("%zu of %zu write requests failed, %zu not written again; exit %d\n", failed, writes, lost,
              run.exitCode);

  const std::string record = ReadFile(log);
  if (lost != 0) {
    // A write left undone must be an error of the run.
    EXPECT_EQ(run.exitCode, 1) << lost << " of " << failed << " failed writes not written again\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "There was an error and your drive may not be clean.")) << run.output;
    EXPECT_TRUE(Contains(record, "\r\nOperation result: FAILURE\r\n")) << record;
  } else {
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
  }
  // Sectors that still hold what they held before the wipe.
  const std::string after = ReadFile(lab.image());
  ASSERT_EQ(after.size(), before.size());
  std::vector<uint64_t> untouched;
  for (size_t s = 0; s < failedSector.size(); ++s) {
    if (after.compare(s * 512, 512, before, s * 512, 512) == 0) untouched.push_back(s);
  }
  if (run.exitCode == 0) {
    EXPECT_TRUE(Contains(run.output, "Your drive is now clean.")) << run.output;
    EXPECT_TRUE(Contains(record, "\r\nOperation result: SUCCESS\r\n")) << record;
    EXPECT_EQ(untouched, std::vector<uint64_t>{}) << failed << " writes failed";
    // One pass writes zeros.
    if (std::string(c.passes) == "1") {
      EXPECT_EQ(SectorsNotAll(lab.image(), 0x00), std::vector<uint64_t>{});
    }
  } else {
    // Whatever kept old data was refused by the medium.
    for (uint64_t s : untouched) EXPECT_TRUE(failedSector[s]) << "sector " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, MediaLabWriteFaults,
                         ::testing::Values(FaultRateCase{"OnePass", "1", 16 * kMiB, 10, false},
                                           FaultRateCase{"ThreePassesReadBack", "3", 8 * kMiB, 5, false},
                                           FaultRateCase{"OnePassOnTheFileItself", "1", 16 * kMiB, 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaLabWipe, AWriteProtectedDeviceIsReportedBeforeAnythingIsWritten) {
  MediaPlan plan;
  plan.sizeBytes = 2 * kMiB;
  plan.writeProtected = true;
  NFX_LAB(lab, plan);
  ASSERT_TRUE(fixtures::FillRandom(lab.image(), 0, plan.sizeBytes, 3));
  const std::string before = ReadFile(lab.image());

  const auto run = RunCli({"wipe", "E:", "--passes", "3", "--yes"});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_TRUE(Contains(run.output, "Write Protected (error 19): This drive is write protected")) << run.output;
  EXPECT_FALSE(Contains(run.output, "Would you like to continue")) << run.output;
  EXPECT_FALSE(Contains(run.output, "Overwrite 2 of 3")) << run.output;
  EXPECT_TRUE(ReadFile(lab.image()) == before);
}

TEST(MediaLabVerify, AnUnreadableSectorIsCountedListedAndTheDriveNotCalledClean) {
  MediaPlan plan;
  plan.sizeBytes = 2 * kMiB;
  plan.badOnRead = {3000};
  NFX_LAB(lab, plan);

  // All zeros, the unreadable sector aside: raw and otherwise clean.
  const auto run = RunCli({"verify", "E:", "--list-dirty"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Contains(run.output, "Drive Errors:   1\n")) << run.output;
  // The scan went on to the end.
  EXPECT_TRUE(Contains(run.output, "Progress:       100% (Finished)")) << run.output;
  EXPECT_TRUE(Contains(run.output, "Dirty sector list:\n3000\n")) << run.output;
  EXPECT_FALSE(Contains(run.output, "100% clean")) << run.output;
}

// The percent of a progress line ("...  Overwrite 1 of 1   42%  ..." or
// "Verifying drive E:   42%  ..."), or -1.
int PercentOf(const std::string& line, const std::string& cue) {
  const size_t at = line.find(cue);
  if (at == std::string::npos) return -1;
  const size_t sign = line.find('%', at + cue.size());
  if (sign == std::string::npos) return -1;
  size_t start = sign;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
  return start == sign ? -1 : std::stoi(line.substr(start, sign - start));
}

// Refused: what the file does once its client has seen the server go
// (every transfer EINVAL), without the race of ending the server.
enum class Vanish { ServerEnds, Pulled, Refused };
std::string VanishName(const ::testing::TestParamInfo<Vanish>& info) {
  switch (info.param) {
    case Vanish::ServerEnds: return "ServerEnds";
    case Vanish::Pulled: return "StickPulled";
    case Vanish::Refused: return "EverythingRefused";
  }
  return "?";
}

// A run on a drive that goes away a third of the way through: when did it
// go, and when did the program end?
struct VanishRun {
  fixtures::WatchedRun run;
  double vanishedAt = -1;
};
VanishRun RunUntilVanished(MediaLab& lab, Vanish how, const std::vector<std::string>& args, const std::string& cue) {
  VanishRun v;
  std::vector<std::string> argv{Cli()};
  argv.insert(argv.end(), args.begin(), args.end());
  v.run = fixtures::RunWatched(
      argv,
      [&](const fixtures::TimedLine& line, pid_t) {
        if (v.vanishedAt < 0 && PercentOf(line.text, cue) >= 30) {
          switch (how) {
            case Vanish::ServerEnds: lab.EndServer(); break;
            case Vanish::Pulled: lab.Pull(); break;
            case Vanish::Refused: EXPECT_TRUE(lab.RefuseAll()); break;
          }
          v.vanishedAt = line.seconds;
        }
      },
      120);
  return v;
}

// A stick of 2 MB/s, which may be told to refuse everything.
MediaPlan VanishPlan(Vanish how, uint64_t sizeBytes) {
  MediaPlan plan = fixtures::SlowPlan(sizeBytes, 16'000'000);
  plan.refusable = how == Vanish::Refused;
  return plan;
}

class MediaLabVanish : public ::testing::TestWithParam<Vanish> {};

TEST_P(MediaLabVanish, AWipeStopsWithinSecondsAndSaysTheDriveIsNotReady) {
  NFX_LAB(lab, VanishPlan(GetParam(), 4 * kMiB));  // a pass of two seconds
  const std::string log = UseLog(lab);

  const VanishRun v = RunUntilVanished(lab, GetParam(), {"wipe", "E:", "--passes", "3", "--yes"}, "Overwrite 1 of 3");
  const std::string& out = v.run.output;
  ASSERT_GE(v.vanishedAt, 0) << out;
  ASSERT_FALSE(v.run.timedOut) << out;
  EXPECT_LT(v.run.seconds - v.vanishedAt, 10.0) << out;
  EXPECT_EQ(v.run.exitCode, 2) << out;
  EXPECT_TRUE(Contains(out, "Drive Not Ready (error 21): Failed to access the drive.")) << out;
  // Nothing is asked of a drive that is not there, and nothing is
  // formatted.
  EXPECT_FALSE(Contains(out, "Would you like to continue")) << out;
  EXPECT_FALSE(Contains(out, "Overwrite 2 of 3")) << out;
  EXPECT_FALSE(Contains(out, "Format")) << out;
  EXPECT_FALSE(Contains(out, "clean.")) << out;
  // The record is closed as a failure naming the error.
  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "Operation: Overwrite drive E:\r\nOverwrites: 3")) << record;
  EXPECT_TRUE(Contains(record, "\r\nOperation result: FAILURE\r\n")) << record;
  EXPECT_TRUE(Contains(record, "meaning this disk\r\nmay still contain file data.")) << record;
  EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
}

TEST_P(MediaLabVanish, AVerifyStopsWithinSecondsAndDoesNotCallTheDriveClean) {
  NFX_LAB(lab, VanishPlan(GetParam(), 8 * kMiB));
  const std::string log = UseLog(lab);

  const VanishRun v = RunUntilVanished(lab, GetParam(), {"verify", "E:"}, "Verifying drive E:");
  const std::string& out = v.run.output;
  ASSERT_GE(v.vanishedAt, 0) << out;
  ASSERT_FALSE(v.run.timedOut) << out;
  EXPECT_LT(v.run.seconds - v.vanishedAt, 10.0) << out;
  EXPECT_EQ(v.run.exitCode, 2) << out;
  EXPECT_FALSE(Contains(out, "100% clean")) << out;
  // The cause is the drive, not its contents.
  EXPECT_TRUE(Contains(out, "Drive Not Ready (error 21): Failed to access the drive.")) << out;
  EXPECT_FALSE(Contains(out, "too many dirty sectors")) << out;
  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "\r\nOperation result: FAILURE\r\n")) << record;
}

TEST(MediaLabWipe, KilledMidPassLeavesWholeFilesAndTheNextWipeRuns) {
  const MediaPlan plan = fixtures::SlowPlan(4 * kMiB, 16'000'000);
  NFX_LAB(lab, plan);
  const std::string log = UseLog(lab);

  bool killed = false;
  const auto first = fixtures::RunWatched(
      {Cli(), "wipe", "E:", "--passes", "1", "--no-format", "--yes"},
      [&](const fixtures::TimedLine& line, pid_t pid) {
        if (!killed && PercentOf(line.text, "Overwrite 1 of 1") >= 30) {
          ::kill(pid, SIGKILL);
          killed = true;
        }
      },
      60);
  ASSERT_TRUE(killed) << first.output;
  ASSERT_EQ(first.exitCode, 128 + SIGKILL) << first.output;

  // The settings still read as they were written, the record stops at a
  // line's end.
  const std::string settingsFile = ReadFile(lab.configHome() + "/Ostrand/NF1.reg");
  ASSERT_FALSE(settingsFile.empty());
  EXPECT_EQ(settingsFile.back(), '\n') << settingsFile;
  EXPECT_TRUE(CSettings().GetLogEnabled());
  const std::string cut = ReadFile(log);
  ASSERT_TRUE(Contains(cut, "Operation: Overwrite drive E:")) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 2), "\r\n") << cut;

  // Nothing of the killed run holds the drive.
  const auto second = RunCli({"wipe", "E:", "--passes", "1", "--no-format", "--yes"});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(fixtures::FirstByteNotEqual(lab.image(), 0, plan.sizeBytes, 0x00), -1);
  const std::string after = ReadFile(log);
  ASSERT_EQ(after.substr(0, cut.size()), cut);
  const std::string added = after.substr(cut.size());
  EXPECT_EQ(added.find("Operation: Overwrite drive E:"), 0u) << added;
  EXPECT_TRUE(Contains(added, "\r\nOperation result: SUCCESS\r\n")) << added;
}

TEST(MediaLabWipe, CtrlCDuringAStallIsAskedAtOnceAndTakesEffectWhenTheDriveAnswers) {
  NFX_LAB(lab, fixtures::WriteStallPlan(4 * kMiB, 2 * kMiB, 30));
  const std::string log = UseLog(lab);

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> interrupted{false};
  Clock::time_point interruptedAt{}, askedAt{};
  double stallEndedAt = -1;
  bool asked = false;
  std::thread interrupter;
  const auto run = fixtures::RunWatched(
      {Cli(), "wipe", "E:", "--passes", "3", "--yes"},
      [&](const fixtures::TimedLine& line, pid_t pid) {
        if (!interrupter.joinable() && PercentOf(line.text, "Overwrite 1 of 3") >= 0) {
          // Once the drive holds a request, Ctrl-C.
          interrupter = std::thread([&lab, &interrupted, &interruptedAt, pid] {
            for (int i = 0; i < 300 && !lab.StallBegun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            interruptedAt = Clock::now();
            interrupted = true;
            ::kill(pid, SIGINT);
          });
        }
        if (!asked && Contains(line.text, "Are you sure you want to cancel this operation?")) {
          asked = true;
          askedAt = Clock::now();
          // The drive answers again.
          lab.EndStall();
          stallEndedAt = line.seconds;
        }
      },
      60);
  if (interrupter.joinable()) interrupter.join();
  ASSERT_TRUE(interrupted);
  ASSERT_TRUE(asked) << run.output;
  // Asked while the drive still held the request, not after the stall's 30 s.
  EXPECT_LT(std::chrono::duration<double>(askedAt - interruptedAt).count(), 5.0) << run.output;
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_LT(run.seconds - stallEndedAt, 10.0) << run.output;
  EXPECT_FALSE(Contains(run.output, "Overwrite 2 of 3")) << run.output;
  // The stopped run's record is closed as cancelled.
  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "\r\nOperation result: CANCELLED\r\n")) << record;
  EXPECT_TRUE(Contains(record, "The wipe of logical drive E: was cancelled.")) << record;
}

TEST(MediaLabVerify, CtrlCDuringAStallIsTakenAtOnceAndTheRunEndsWhenTheDriveAnswers) {
  NFX_LAB(lab, fixtures::ReadStallPlan(4 * kMiB, 2 * kMiB, 30));
  const std::string log = UseLog(lab);

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> interrupted{false};
  Clock::time_point interruptedAt{}, releasedAt{}, stoppingAt{};
  std::thread interrupter;
  const auto run = fixtures::RunWatched(
      {Cli(), "verify", "E:"},
      [&](const fixtures::TimedLine& line, pid_t pid) {
        if (!interrupter.joinable() && PercentOf(line.text, "Verifying drive E:") >= 0) {
          // The scan has begun: the stall comes in it. Once the drive holds
          // a read, Ctrl-C; the drive answers again two seconds later.
          lab.ArmStall();
          interrupter = std::thread([&lab, &interrupted, &interruptedAt, &releasedAt, pid] {
            for (int i = 0; i < 300 && !lab.StallBegun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            interruptedAt = Clock::now();
            interrupted = true;
            ::kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            releasedAt = Clock::now();
            lab.EndStall();
          });
        }
        if (stoppingAt == Clock::time_point{} && Contains(line.text, "Stopping the verification of drive E:.")) {
          stoppingAt = Clock::now();
        }
      },
      60);
  if (interrupter.joinable()) interrupter.join();
  const auto ended = Clock::now();
  ASSERT_TRUE(interrupted);
  ASSERT_FALSE(run.timedOut) << run.output;
  ASSERT_NE(stoppingAt, Clock::time_point{}) << run.output;
  // Said while the drive still held the read.
  EXPECT_LT(stoppingAt - interruptedAt, std::chrono::seconds(1)) << run.output;
  EXPECT_LT(ended - releasedAt, std::chrono::seconds(10)) << run.output;
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "Report:         Verification Process Cancelled")) << run.output;
  EXPECT_FALSE(Contains(run.output, "clean")) << run.output;
  const std::string record = ReadFile(log);
  EXPECT_TRUE(Contains(record, "\r\nOperation result: CANCELLED\r\n")) << record;
}

INSTANTIATE_TEST_SUITE_P(Ways, MediaLabVanish, ::testing::Values(Vanish::ServerEnds, Vanish::Pulled, Vanish::Refused),
                         VanishName);

// The speed and time left under a pass on a slow medium, against the
// medium's own account of what it served (RateFault); the time left against
// when the test saw the pass end.
struct RateCase {
  const char* name;
  uint64_t bitsPerSecond;
  uint32_t latencyMs;
  uint64_t sizeBytes;
  // The verify's medium: its read-ahead keeps two runs of a megabyte in
  // flight and counts them as they come, so its figure moves in lumps, and
  // a tenth of the pass must span many of them and of the meter's
  // half-second refreshes.
  uint64_t verifyBytes;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
class MediaLabRate : public ::testing::TestWithParam<RateCase> {};

// Every line of `run` past a tenth of the pass `cue` names and short of its
// end, against the medium's requests of `op` from index `first` on; `t0`:
// when the run began, on the server's clock. Returns how many were checked.
int CheckRateLines(const fixtures::WatchedRun& run, const std::string& cue, double t0,
                   const std::vector<MediaLab::Request>& requests, size_t first, MediaLab::Request::Op op) {
  double ended = -1;
  for (const auto& line : run.lines) {
    if (PercentOf(line.text, cue) == 100 && ended < 0) ended = line.seconds;
  }
  EXPECT_GT(ended, 0) << run.output;
  int checked = 0;
  for (const auto& line : run.lines) {
    const int percent = PercentOf(line.text, cue);
    const auto shown = fixtures::ParseShownRate(line.text);
    if (percent < 10 || percent >= 100 || !shown) continue;
    ++checked;
    const std::string fault = fixtures::RateFault(*shown, t0 + line.seconds, ended - line.seconds, requests, first, op);
    EXPECT_EQ(fault, "") << line.text << " at " << line.seconds << " s";
  }
  return checked;
}

TEST_P(MediaLabRate, TheCliShowsTheMediumsRateAndTimeLeftWithinTenPercent) {
  const RateCase c = GetParam();
  NFX_LAB(lab, fixtures::MeteredPlan(c.sizeBytes, c.bitsPerSecond, c.latencyMs));

  const double t0 = MediaLab::ServerNow();
  const auto run = fixtures::RunWatched({Cli(), "wipe", "E:", "--passes", "1", "--no-format", "--yes"}, {}, 120);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string cue = "Overwrite 1 of 1";
  for (const auto& line : run.lines) {
    // The finished pass's line stands: it tells no time left.
    if (PercentOf(line.text, cue) == 100) {
      EXPECT_EQ(line.text.find(" left"), std::string::npos) << line.text;
    }
  }
  EXPECT_GE(CheckRateLines(run, cue, t0, lab.Requests(), 0, MediaLab::Request::Op::kWrite), 10) << run.output;
}

// The verify's line: its opening probes single sectors before the scan
// reads runs of a megabyte, and the rate is that of the scan.
TEST_P(MediaLabRate, TheCliShowsTheVerifysRateAndTimeLeftWithinTenPercent) {
  const RateCase c = GetParam();
  NFX_LAB(lab, fixtures::MeteredPlan(c.verifyBytes, c.bitsPerSecond, c.latencyMs));

  const double t0 = MediaLab::ServerNow();
  const auto run = fixtures::RunWatched({Cli(), "verify", "E:"}, {}, 120);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto requests = lab.Requests();
  EXPECT_GE(CheckRateLines(run, "Verifying drive E:", t0, requests, MediaLab::ScanBegins(requests, 0),
                           MediaLab::Request::Op::kRead),
            10)
      << run.output;
}

// Two drives side by side, each line against its own medium: the wipe's
// pass, and the verify's scan, which must leave out the opening's probes
// (seconds, on a medium of 50 ms a request).
struct BatchRateCase {
  const char* name;
  std::vector<std::string> arguments;  // after the tool, before the letters' own
  const char* cue;                     // after "E: "
  MediaLab::Request::Op op;
  uint64_t sizeBytes, bitsPerSecond;
  uint32_t latencyMs;
};
void PrintTo(const BatchRateCase& c, std::ostream* os) { *os << c.name; }
class MediaLabRateBatch : public ::testing::TestWithParam<BatchRateCase> {};

TEST_P(MediaLabRateBatch, EachDrivesLineShowsItsMediumsRateAndTimeLeftWithinTenPercent) {
  const BatchRateCase c = GetParam();
  MediaPlan plan = fixtures::MeteredPlan(c.sizeBytes, c.bitsPerSecond, c.latencyMs);
  NFX_LAB(e, plan);
  plan.letter = 'F';
  NFX_LAB(f, plan);
  const fixtures::DriveMap both({{'E', "removable", e.device()}, {'F', "removable", f.device()}});

  const double t0 = MediaLab::ServerNow();
  std::vector<std::string> argv{Cli()};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const auto run = fixtures::RunWatched(argv, {}, 120);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const MediaLab* lab : {&e, &f}) {
    const auto requests = lab->Requests();
    const size_t first = c.op == MediaLab::Request::Op::kRead ? MediaLab::ScanBegins(requests, 0) : 0;
    EXPECT_GE(CheckRateLines(run, std::string(1, lab->letter()) + ": " + c.cue, t0, requests, first, c.op), 10)
        << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediaLabRateBatch,
    ::testing::Values(BatchRateCase{"Wipe", {"wipe", "E:", "F:", "--passes", "1", "--no-format", "--yes"},
                                    "Overwrite 1 of 1", MediaLab::Request::Op::kWrite, 12 * kMiB, 20'000'000, 0},
                      BatchRateCase{"Verify", {"verify", "E:", "F:"}, "Verifying", MediaLab::Request::Op::kRead,
                                    512 * kMiB, 0, 50}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Media, MediaLabRate,
                         ::testing::Values(RateCase{"TwoAndAHalfMBps", 20'000'000, 0, 12 * kMiB, 128 * kMiB},
                                           RateCase{"FiftyMsPerRequest", 0, 50, 12 * kMiB, 512 * kMiB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
