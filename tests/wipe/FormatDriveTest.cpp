// FormatDrive: the attempt loop, the size and type rules, and the 95/98/ME
// path, with a scripted formatter in place of mkfs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "drive/CDriveController.h"
#include "platform/DriveTable.h"
#include "platform/MemoryBackend.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/wipe/WipeTestSupport.h"

using namespace std::chrono_literals;

namespace {

struct Calls {
  std::vector<uint32_t> commands;
  std::vector<uint8_t> done;  // the info byte of every command 11
  std::vector<uint32_t> percents;
  std::vector<std::string> texts;
};

// Records calls by the command number. Command 0 carries a uint32 percent, 11 a uint8 outcome, and
// 14 a FormatTextOutput text. The callback returns true every time and holds `calls` by reference,
// so `calls` must outlive it.
FormatCallback Recorder(Calls& calls) {
  return [&calls](uint32_t command, uint32_t, void* info) {
    calls.commands.push_back(command);
    if (command == 0) calls.percents.push_back(*static_cast<uint32_t*>(info));
    if (command == 11) calls.done.push_back(*static_cast<uint8_t*>(info));
    if (command == 14) calls.texts.push_back(static_cast<FormatTextOutput*>(info)->text);
    return true;
  };
}

class FormatDriveTest : public ::testing::Test {
 protected:
  // A drive of `reportedSize` bytes (by its geometry) of type `type`.
  std::unique_ptr<CDriveController> Drive(uint64_t reportedSize, const std::string& type) {
    // Writes one drive-map line, "F: <type> <path>"; its path is what the formatter is expected to
    // receive as devicePath.
    map.WriteRaw(std::string("F: ") + type + " " + dir.File("f.img") + "\n");
    disk = std::make_shared<platform::MemoryDisk>(64);
    // This size, not the disk's own, is the size the drive reports.
    disk->reportedDeviceSize = reportedSize;
    // Every letter gets a backend over the same shared disk.
    return std::make_unique<CDriveController>([d = disk](char) { return platform::MakeMemoryBackend(d); });
  }

  fixtures::TempDir dir;
  fixtures::DriveMap map{{}};
  std::shared_ptr<platform::MemoryDisk> disk;
  wipetest::ScriptedFormatter formatter;
  // Puts the scripted formatter in place for the fixture's lifetime. Declared after `formatter`,
  // so it is destroyed first.
  wipetest::FormatterGuard guard{&formatter};
};

TEST_F(FormatDriveTest, SizeAndTypeChooseTheFileSystem) {
  struct Case {
    uint64_t size;
    const char* type;
    int32_t asked;
    platform::FormatKind made;
  };
  using K = platform::FormatKind;
  // A removable drive under 0x400000 bytes gets FAT12 and one up to 256 MiB gets FAT16, whatever
  // is asked. Larger removable drives and fixed drives follow the asked value.
  for (const Case c : {Case{1474560, "removable", 1, K::kFat12}, Case{0x3FFFFF, "removable", 32, K::kFat12},
                       Case{0x400000, "removable", 1, K::kFat16}, Case{256ull << 20, "removable", 32, K::kFat16},
                       Case{1ull << 30, "removable", 32, K::kFat32}, Case{1ull << 30, "removable", 1, K::kNtfs},
                       Case{8ull << 20, "fixed", 1, K::kNtfs}, Case{8ull << 20, "fixed", 32, K::kFat32}}) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.type);
    formatter.requests.clear();
    auto drive = Drive(c.size, c.type);
    // A null label falls back to "CLEANED".
    EXPECT_TRUE(drive->FormatDrive('f', nullptr, true, {}, c.asked));
    ASSERT_EQ(formatter.requests.size(), 1u);
    EXPECT_EQ(formatter.requests[0].kind, c.made);
    EXPECT_EQ(formatter.requests[0].label, "CLEANED");  // no label given
    EXPECT_EQ(formatter.requests[0].devicePath, dir.File("f.img"));
    // What the person is told beforehand is what is made.
    const FormatPlan plan = PlanFormat(c.size, std::string(c.type) == "removable", true, c.asked, nullptr);
    EXPECT_EQ(plan.kind, c.made);
    // kindBySize is true exactly when the result differs from what the asked value maps to: 1 to
    // NTFS, 32 to FAT32. For example, 1,474,560 asked 1 gives FAT12, so it is true.
    EXPECT_EQ(plan.kindBySize, c.made != (c.asked == 1 ? K::kNtfs : K::kFat32));
    EXPECT_EQ(plan.label, "CLEANED");
  }
}

// The label as each file system holds it; 95/98/ME take the FAT by size.
TEST(FormatPlan, LabelsAndTheOlderFamily) {
  using K = platform::FormatKind;
  // A FAT label is uppercased and `*` and `?` become `_`. The NTFS label on the next line keeps
  // them.
  EXPECT_EQ(PlanFormat(1474560, true, true, 32, "Bad*?").label, "BAD__");
  EXPECT_EQ(PlanFormat(1ull << 30, false, true, 1, "Bad*?").label, "Bad*?");
  EXPECT_EQ(PlanFormat(1ull << 30, false, true, 1, "").label, "");
  // With the third argument false, a fixed 256 MiB drive asked for 1 still gets FAT16, chosen by
  // size.
  const FormatPlan old = PlanFormat(256ull << 20, false, false, 1, "x");
  EXPECT_EQ(old.kind, K::kFat16);
  EXPECT_TRUE(old.kindBySize);
  EXPECT_EQ(std::string(FormatKindName(old.kind)), "FAT16");
}

TEST_F(FormatDriveTest, CallbackHearsProgressTextAndTheOutcome) {
  auto drive = Drive(8ull << 20, "fixed");
  Calls calls;
  EXPECT_TRUE(drive->FormatDrive('f', "MINE", false, Recorder(calls), 1));
  // The scripted formatter reports 0, 50 and 100 percent and one text, then command 11 comes last
  // with outcome 1.
  EXPECT_EQ(calls.percents, (std::vector<uint32_t>{0, 50, 100}));
  EXPECT_EQ(calls.texts, (std::vector<std::string>{"formatting"}));
  EXPECT_EQ(calls.done, (std::vector<uint8_t>{1}));
  EXPECT_EQ(calls.commands.back(), 11u);
  EXPECT_EQ(formatter.requests[0].label, "MINE");
  // The third argument false asks for a full format rather than a quick one.
  EXPECT_FALSE(formatter.requests[0].quick);
}

TEST_F(FormatDriveTest, TwoFailuresThenSuccessTakeThreeAttemptsWithPauses) {
  formatter.outcomes = {false, false, true};
  auto drive = Drive(8ull << 20, "fixed");
  Calls calls;
  EXPECT_TRUE(drive->FormatDrive('f', "X", true, Recorder(calls), 1));
  ASSERT_EQ(formatter.times.size(), 3u);
  // Allows 100 ms of slack on a pause of about 3 s between attempts.
  EXPECT_GE(formatter.times[1] - formatter.times[0], 2900ms);
  EXPECT_GE(formatter.times[2] - formatter.times[1], 2900ms);
  EXPECT_EQ(calls.done, (std::vector<uint8_t>{0, 0, 1}));
}

TEST_F(FormatDriveTest, SixFailuresGive20003AndTheNextCallStartsAfresh) {
  // The formatter is asked six times and every attempt fails.
  formatter.outcomes = {false};
  auto drive = Drive(8ull << 20, "fixed");
  EXPECT_FALSE(drive->FormatDrive('f', "X", true, {}, 32));
  EXPECT_EQ(formatter.requests.size(), 6u);
  EXPECT_EQ(drive->GetLastErrorCode(), 20003u);

  // The second call needs one attempt, so the attempt count doesn't carry over from the failed
  // call.
  formatter.requests.clear();
  formatter.outcomes = {true};
  EXPECT_TRUE(drive->FormatDrive('f', "X", true, {}, 32));
  EXPECT_EQ(formatter.requests.size(), 1u);
}

TEST_F(FormatDriveTest, MissingFormatterIsSaidOnceAndLeavesTheCodeAlone) {
  formatter.available = false;
  wipetest::ScriptedAnswers answers([](const auto&) { return ResultOk; });
  auto drive = Drive(8ull << 20, "fixed");
  // The format fails with no request made and one error box shown, and the last error code stays
  // 0.
  EXPECT_FALSE(drive->FormatDrive('f', "X", true, {}, 1));
  EXPECT_TRUE(formatter.requests.empty());
  EXPECT_EQ(drive->GetLastErrorCode(), 0u);
  ASSERT_EQ(answers.Asked().size(), 1u);
  EXPECT_EQ(answers.Asked()[0].title, "Error");
  EXPECT_EQ(answers.Asked()[0].text, "Failed to load FMIFS entry points.");
  EXPECT_EQ(answers.Asked()[0].icon, IconError);
}

TEST_F(FormatDriveTest, RemovableDriveOfUnknownSizeIsNotFormatted) {
  // A reported size of 0 means the size is unknown; the drive is left alone with a nonzero error
  // code.
  auto drive = Drive(0, "removable");
  disk->reportedDeviceSize = 0;
  EXPECT_FALSE(drive->FormatDrive('f', "X", true, {}, 32));
  EXPECT_TRUE(formatter.requests.empty());
  EXPECT_NE(drive->GetLastErrorCode(), 0u);
}

TEST_F(FormatDriveTest, WindowsNinetyEightPathTriesOnceAndReportsTheEnd) {
  wipetest::VersionGuard version(wipetest::Windows98());
  {
    formatter.outcomes = {false};
    auto drive = Drive(1474560, "removable");
    ASSERT_NE(drive->GetOsFamily(), OS_NT);
    // On this family one failed attempt ends the format, with no retries.
    EXPECT_FALSE(drive->FormatDrive('f', "LBL", true, {}, 1));
    EXPECT_EQ(drive->GetLastErrorCode(), 20003u);
    EXPECT_EQ(formatter.requests.size(), 1u);
  }
  {
    formatter.requests.clear();
    formatter.outcomes = {true};
    auto drive = Drive(1474560, "removable");
    Calls calls;
    EXPECT_TRUE(drive->FormatDrive('f', "LBL", true, Recorder(calls), 1));
    ASSERT_EQ(formatter.requests.size(), 1u);
    // A 1.44 MB removable drive gets FAT12 even though the asked value is 1.
    EXPECT_EQ(formatter.requests[0].kind, platform::FormatKind::kFat12);  // no NTFS on this family
    EXPECT_EQ(formatter.requests[0].label, "LBL");
    EXPECT_EQ(calls.percents.back(), 100u);
  }
}

// With a pinned drive the format goes to that drive, and only while its
// letter still names it: after the passes the letter may name another one.
TEST_F(FormatDriveTest, APinnedDriveIsFormattedOnlyWhileItsLetterStillNamesIt) {
  const std::string mine = dir.File("mine.img"), other = dir.File("other.img");
  ASSERT_TRUE(fixtures::MakeFloppy(mine));
  ASSERT_TRUE(fixtures::MakeFloppy(other));
  map.WriteRaw("F: removable " + mine + "\n");
  CDriveController drive;  // the drive table's backends
  // The pin is taken while F: names mine.img; the map is then changed so F: names other.img.
  drive.SetDrivePin(platform::PinDrive(platform::DriveTable::Load(), 'F'));
  map.WriteRaw("F: removable " + other + "\n");
  Calls calls;
  EXPECT_FALSE(drive.FormatDrive('F', "X", true, Recorder(calls), 32));
  // The letter now names another drive, so the format is refused before the formatter is asked.
  EXPECT_EQ(drive.GetLastErrorCode(), errc::kWipeDriveChanged);
  EXPECT_TRUE(formatter.requests.empty()) << "the formatter was asked";

  // Once F: names mine.img again, the format goes ahead and the request carries the pin.
  map.WriteRaw("F: removable " + mine + "\n");
  EXPECT_TRUE(drive.FormatDrive('F', "X", true, Recorder(calls), 32));
  ASSERT_EQ(formatter.requests.size(), 1u);
  EXPECT_EQ(formatter.requests[0].devicePath, mine);
  ASSERT_TRUE(formatter.requests[0].pin);
  EXPECT_EQ(formatter.requests[0].kind, platform::FormatKind::kFat12);
}

}  // namespace

namespace {

// Formats of two drives overlapping as a batch's do: F:'s first attempt
// fails, and G:'s whole format runs between that failure and the end of
// F:'s attempt. Each drive's attempts must be judged by its own outcomes.
class InterleavingFormatter : public platform::Formatter {
 public:
  bool Available(platform::FormatKind) const override { return true; }
  // F:'s first attempt reports failure, then waits up to 10 s for G: to finish before returning,
  // so G:'s format runs inside it; F:'s later attempts succeed at once. The mutex is released
  // around each observer.Done so the observer runs without it held.
  void Format(const platform::FormatRequest& request, platform::FormatObserver& observer) override {
    std::unique_lock lock(mutex_);
    if (request.letter == 'F') {
      ++fAttempts;
      if (fAttempts > 1) {
        observer.Done(true);
        return;
      }
      lock.unlock();
      observer.Done(false);
      lock.lock();
      fFailed_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [&] { return gDone_; });
      return;
    }
    ++gAttempts;
    lock.unlock();
    observer.Done(true);
    lock.lock();
    gDone_ = true;
    changed_.notify_all();
  }
  // Blocks the caller, for up to 10 s, until F:'s first attempt has reported its failure.
  void WaitForFirstFailure() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return fFailed_; });
  }
  // Changed only under the mutex and read by the test after both threads have joined.
  int fAttempts = 0, gAttempts = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool fFailed_ = false, gDone_ = false;
};

}  // namespace

TEST(FormatDriveSideBySide, EachDriveCountsItsOwnAttempts) {
  fixtures::TempDir dir;
  fixtures::DriveMap map{{{'F', "fixed", dir.File("f.img")}, {'G', "fixed", dir.File("g.img")}}};
  InterleavingFormatter formatter;
  wipetest::FormatterGuard guard(&formatter);
  // Each controller gets its own disk, reported as 8 MiB.
  auto drive = [](uint64_t sectors) {
    auto disk = std::make_shared<platform::MemoryDisk>(sectors);
    disk->reportedDeviceSize = 8ull << 20;
    return std::make_unique<CDriveController>([disk](char) { return platform::MakeMemoryBackend(disk); });
  };
  auto f = drive(64), g = drive(64);
  Calls fCalls, gCalls;
  bool fResult = false, gResult = false;
  std::thread fThread([&] { fResult = f->FormatDrive('f', "F", true, Recorder(fCalls), 1); });
  // G: starts only after F:'s first failure, while F:'s first attempt is still inside Format.
  formatter.WaitForFirstFailure();
  std::thread gThread([&] { gResult = g->FormatDrive('g', "G", true, Recorder(gCalls), 1); });
  // G: joins first, because F:'s first attempt returns only after G: is done, or after the 10 s
  // wait.
  gThread.join();
  fThread.join();
  // F:'s failed attempt is tried again although G:'s succeeded meanwhile.
  EXPECT_TRUE(fResult);
  EXPECT_EQ(formatter.fAttempts, 2);
  EXPECT_EQ(fCalls.done, (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(gResult);
  EXPECT_EQ(formatter.gAttempts, 1);
  EXPECT_EQ(gCalls.done, (std::vector<uint8_t>{1}));
}
