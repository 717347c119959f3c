// The watched run the lab's tests drive the CLI with: it must end a tool at
// its time limit whether the tool talks all the time or says nothing, or a
// hung wipe holds the whole suite until ctest's own limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/MediaLab.h"

namespace {

struct LimitCase {
  const char* name;
  // Ends by itself after about 30 s, long after the limit.
  std::string script;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RunWatchedLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RunWatchedLimit, KillsTheToolAtItsLimit) {
  const auto run = fixtures::RunWatched({"/bin/sh", "-c", GetParam().script}, nullptr, 1.0);
  EXPECT_TRUE(run.timedOut) << run.output;
  EXPECT_EQ(run.exitCode, 128 + SIGKILL) << run.output;
  // The limit plus the kill, with room for a loaded machine; the tool
  // itself would have gone on for 30 s.
  EXPECT_LT(run.seconds, 15.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RunWatchedLimit,
    ::testing::Values(
        // A line every 0.1 s: never quiet long enough to look at the clock
        // between reads.
        LimitCase{"Chatty", "i=0; while [ $i -lt 300 ]; do echo tick; sleep 0.1; i=$((i+1)); done"},
        LimitCase{"Silent", "sleep 30"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunWatched, HandsOverEachLineAsItComesAndTheExitCode) {
  std::vector<std::string> seen;
  std::vector<pid_t> pids;
  const auto run = fixtures::RunWatched({"/bin/sh", "-c", "echo one; echo two >&2; sleep 0.3; printf three; exit 3"},
                                        [&](const fixtures::TimedLine& line, pid_t pid) {
                                          seen.push_back(line.text);
                                          pids.push_back(pid);
                                        },
                                        60);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 3);
  // Complete lines as they came (standard error too); the unfinished last
  // one only in the result.
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(run.lines.size(), 3u) << run.output;
  EXPECT_EQ(run.lines[2].text, "three");
  EXPECT_GE(run.lines[2].seconds - run.lines[0].seconds, 0.25) << "times are when each line came";
  EXPECT_EQ(run.output, "one\ntwo\nthree");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_GT(pids[0], 0);

  const auto missing = fixtures::RunWatched({"/nonexistent/tool"}, nullptr, 60);
  EXPECT_EQ(missing.exitCode, 127);
  EXPECT_FALSE(missing.output.empty()) << "says why it did not start";
}

}  // namespace
