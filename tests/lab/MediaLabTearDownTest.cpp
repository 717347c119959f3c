// The media lab takes its loop device and its mounted file away however the
// lab ends: when the process that shows the file (nbdfuse) or the server
// behind it died first, and when the test process itself is killed before
// any tear-down runs. A loop device left behind is the machine's, not the
// test's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MediaLab.h"

namespace {

using fixtures::MediaLab;
using fixtures::MediaPlan;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1u << 20;
constexpr char kChildVariable[] = "NFX_MEDIA_LAB_CHILD";

// Run as the child of the test below: makes a lab, says where it is, and
// waits to be killed.
[[noreturn]] void BeALabAndWait() {
  MediaPlan plan;
  plan.sizeBytes = 2 * kMiB;
  auto make = MediaLab::Create(plan);
  if (!make.lab) {
    std::printf("failed %s\n", make.message.c_str());
    std::fflush(stdout);
    std::_Exit(make.unavailable ? 3 : 2);
  }
  std::printf("lab %s %s %s %d\n", make.lab->device().c_str(), make.lab->MountPoint().c_str(),
              make.lab->dir().path().c_str(), static_cast<int>(make.lab->FileServerPid()));
  std::fflush(stdout);
  for (;;) ::pause();
}

// Before any test: the test binary started as that child is only the lab.
class LabChild : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kChildVariable) != nullptr) BeALabAndWait();
  }
};
[[maybe_unused]] ::testing::Environment* const kLabChild = ::testing::AddGlobalTestEnvironment(new LabChild);

// Waits up to `limit` for `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether process `pid` runs: there and not a zombie (whoever adopted it
// may not reap it at once).
bool Running(pid_t pid) {
  const std::string stat = fixtures::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

// Whether the loop device `loop` (/dev/loopN) reads `file`.
bool Reads(const std::string& loop, const std::string& file) {
  return fixtures::ReadFile("/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/loop/backing_file").rfind(file, 0) == 0;
}

int PercentAfter(const std::string& line, const std::string& cue) {
  const size_t at = line.find(cue);
  const size_t sign = at == std::string::npos ? at : line.find('%', at);
  if (sign == std::string::npos) return -1;
  size_t start = sign;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  return start == sign ? -1 : std::atoi(line.c_str() + start);
}

// Who dies mid-wipe before the lab is taken down.
struct Death {
  const char* name;
  std::function<void(MediaLab&)> kill;
};
void PrintTo(const Death& d, std::ostream* os) { *os << d.name; }

const Death kDeaths[] = {
    // As the crash of nbdfuse on an assertion seen once: its own signal.
    {"FileServerAborts", [](MediaLab& lab) { ::kill(lab.FileServerPid(), SIGABRT); }},
    {"FileServerKilled", [](MediaLab& lab) { ::kill(lab.FileServerPid(), SIGKILL); }},
    {"ServerEnds", [](MediaLab& lab) { lab.EndServer(); }},
};

class MediaLabTearDown : public ::testing::TestWithParam<Death> {};

TEST_P(MediaLabTearDown, TakesTheLoopDeviceAndTheMountAwayWhenAPartDiedFirst) {
  std::string loop, mountPoint;
  {
    NFX_LAB(lab, fixtures::SlowPlan(4 * kMiB, 16'000'000));  // a pass of about two seconds
    loop = lab.device();
    mountPoint = lab.MountPoint();
    bool killed = false;
    const auto run = fixtures::RunWatched(
        {NFX_CLI_PATH, "wipe", "E:", "--passes", "1", "--no-format", "--yes"},
        [&](const fixtures::TimedLine& line, pid_t) {
          if (!killed && PercentAfter(line.text, "Overwrite 1 of 1") >= 30) {
            GetParam().kill(lab);
            killed = true;
          }
        },
        120);
    ASSERT_TRUE(killed) << run.output;
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_FALSE(MediaLab::LoopDeviceGone(loop, mountPoint)) << "gone before the lab was";
  }
  EXPECT_TRUE(MediaLab::LoopDeviceGone(loop, mountPoint)) << loop << " or " << mountPoint << " is left";
}

INSTANTIATE_TEST_SUITE_P(Deaths, MediaLabTearDown, ::testing::ValuesIn(kDeaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaLabTearDown, TheLoopDeviceGoesWithAKilledTestProcess) {
  // The test binary again, as nothing but a lab, killed once it is made: no
  // destructor runs.
  std::string loop, mountPoint, dir;
  int fileServer = -1;
  bool attached = false;
  std::string failed;
  ::setenv(kChildVariable, "1", 1);
  const auto run = fixtures::RunWatched(
      {"/proc/self/exe"},
      [&](const fixtures::TimedLine& line, pid_t pid) {
        std::istringstream in(line.text);
        std::string word;
        in >> word;
        if (word == "lab") {
          in >> loop >> mountPoint >> dir >> fileServer;
          attached = Reads(loop, mountPoint + "/disk");
          ::kill(pid, SIGKILL);
        } else if (word == "failed") {
          failed = line.text;
        }
      },
      60);
  ::unsetenv(kChildVariable);
  if (run.exitCode == 3) GTEST_SKIP() << failed;
  ASSERT_FALSE(loop.empty()) << run.output;
  ASSERT_EQ(run.exitCode, 128 + SIGKILL) << run.output;

  EXPECT_TRUE(attached) << loop << " did not read the lab's file while the lab was there";
  const std::string file = mountPoint + "/disk";
  const bool detached = WaitFor([&] { return !Reads(loop, file); }, 10s);
  // Its servers end with it: a file server left running would hold a
  // connection its server waits on, and both would outlive the test.
  const bool serverEnded = WaitFor([&] { return !Running(fileServer); }, 10s);
  // What the killed child left besides: the dead mount and the folder.
  if (!serverEnded && fileServer > 0) ::kill(fileServer, SIGKILL);
  (void)fixtures::RunTool({"fusermount3", "-u", "-z", mountPoint});
  if (!detached) (void)fixtures::RunTool({"losetup", "-d", loop});
  (void)fixtures::RunTool({"rm", "-rf", "--one-file-system", dir});
  EXPECT_TRUE(detached) << loop << " still reads " << file;
  EXPECT_TRUE(serverEnded) << "the file server (" << fileServer << ") outlived the killed test";
}

}  // namespace
