// External programs started from an argument list: what they print, how
// their end is reported, what they inherit, and that none is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/ChildProcess.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using platform::ChildProcess;
using platform::ChildSpec;

// Builds a spec that runs `script` through `/bin/sh -c`, leaving every other field at its default.
ChildSpec Shell(const std::string& script) { return ChildSpec{.argv = {"/bin/sh", "-c", script}}; }

// Whether `pid` names a live process (a zombie waiting to be reaped by
// someone else counts as gone).
bool Alive(pid_t pid) {
  // Reads `/proc/<pid>/stat`; a reaped pid has no such file, so the first read fails and the
  // process counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state letter sits two characters after the last ')', which closes the command name;
  // searching from the end still works when the name itself holds a ')'. For example, in "1234
  // (sleep) S ..." the ')' is at index 11, so text[13] is 'S' and the process is alive.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls every 10 ms until the process is gone. It returns false only if the process is still alive
// once `limit` has passed.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Wait reports ends as a shell does: a plain exit code stays as it is, and death by signal N
// becomes 128+N, so SIGKILL (9) gives 137 and SIGTERM (15) gives 143. A program that cannot be
// started gives 127 if it is missing and 126 if it is not executable.
TEST(ChildProcessTest, EndsAreReportedAsAShellReportsThem) {
  const fixtures::TempDir dir;
  const std::string plain = dir.File("not-a-program");
  ASSERT_TRUE(fixtures::WriteFile(plain, "data\n"));
  // The file exists but has no execute bit, which tells "not executable" (126) apart from "not
  // found" (127).
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool starts;
    int status;
  } cases[] = {
      {"success", {"/bin/sh", "-c", "exit 0"}, true, 0},
      {"exit code", {"/bin/sh", "-c", "exit 3"}, true, 3},
      {"killed", {"/bin/sh", "-c", "kill -9 $$"}, true, 128 + SIGKILL},
      {"terminated", {"/bin/sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM},
      {"not found", {dir.File("missing")}, false, 127},
      {"not executable", {plain}, false, 126},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child;
    std::string error;
    EXPECT_EQ(child.Start(ChildSpec{.argv = c.argv}, &error), c.starts) << error;
    if (!c.starts) {
      EXPECT_NE(error.find(c.argv[0]), std::string::npos) << error;
    }
    // ReadOutput and Wait are called even after a failed Start, and Wait must still give the
    // case's status there.
    child.ReadOutput();
    EXPECT_EQ(child.Wait(), c.status);
    EXPECT_FALSE(child.Running());
  }
}

TEST(ChildProcessTest, OutputAndErrorAreReadTogetherAndTheLastLinesKept) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(Shell("echo first; echo second >&2; i=0; while [ $i -lt 30 ]; do i=$((i+1)); "
                                "echo line $i; done; printf 'at 50%%\\rat 99%%\\rtail'")));
  std::string pieces;
  // Returning true from the callback keeps the reading going until the output ends.
  ASSERT_TRUE(child.ReadOutput([&](std::string_view piece) {
    pieces.append(piece);
    return true;
  }));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(pieces, child.Output());
  // A `rfind` from position 0 that returns 0 is a starts-with check; standard error's "second"
  // sits between the two standard-output lines.
  EXPECT_EQ(child.Output().rfind("first\nsecond\nline 1\n", 0), 0u) << child.Output();
  const std::vector<std::string> last = child.LastLines();
  ASSERT_EQ(last.size(), ChildProcess::kKeptLines);
  EXPECT_EQ(last.front(), "line 14");
  EXPECT_EQ(last[last.size() - 3], "at 50%");
  EXPECT_EQ(last[last.size() - 2], "at 99%");
  EXPECT_EQ(last.back(), "tail") << "an unfinished last line is kept too";
}

// With `outputFile` set, both streams go to the file and nothing is captured. The second run
// appends after the first, and both after the existing "earlier".
TEST(ChildProcessTest, AServicesOutputIsAppendedToItsLog) {
  const fixtures::TempDir dir;
  const std::string log = dir.File("service.log");
  ASSERT_TRUE(fixtures::WriteFile(log, "earlier\n"));
  for (int run = 0; run < 2; ++run) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(ChildSpec{.argv = {"/bin/sh", "-c", "echo out; echo err >&2"}, .outputFile = log}));
    EXPECT_TRUE(child.ReadOutput()) << "nothing to read";
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Output(), "");
  }
  EXPECT_EQ(fixtures::ReadFile(log), "earlier\nout\nerr\nout\nerr\n");
}

TEST(ChildProcessTest, TheEnvironmentIsOursWithTheChangesAsked) {
  // The child inherits this process's environment; `unset` removes names from it and `set`
  // replaces or adds `NAME=value` entries.
  ASSERT_EQ(::setenv("NFX_CHILD_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("NFX_CHILD_DROPPED", "dropped", 1), 0);
  ASSERT_EQ(::setenv("NFX_CHILD_REPLACED", "old", 1), 0);
  ChildProcess child;
  ASSERT_TRUE(child.Start(ChildSpec{.argv = {"/usr/bin/env"},
                                    .unset = {"NFX_CHILD_DROPPED"},
                                    .set = {"NFX_CHILD_REPLACED=new", "NFX_CHILD_ADDED=added"}}));
  child.ReadOutput();
  EXPECT_EQ(child.Wait(), 0);
  const std::string& env = child.Output();
  EXPECT_NE(env.find("\nNFX_CHILD_KEPT=kept\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("NFX_CHILD_DROPPED"), std::string::npos) << env;
  EXPECT_EQ(env.find("NFX_CHILD_REPLACED=old"), std::string::npos) << env;
  EXPECT_NE(env.find("\nNFX_CHILD_REPLACED=new\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nNFX_CHILD_ADDED=added\n"), std::string::npos) << env;
  ::unsetenv("NFX_CHILD_KEPT");
  ::unsetenv("NFX_CHILD_DROPPED");
  ::unsetenv("NFX_CHILD_REPLACED");
}

// Two files handed over crosswise (each source is the other's target): each
// reaches the child under the number asked for. The standard input is
// /dev/null, never the test's.
TEST(ChildProcessTest, DescriptorsReachTheChildUnderTheNumbersAsked) {
  const fixtures::TempDir dir;
  // The files are opened close-on-exec and copied to 40 and 41 with O_CLOEXEC, so they can reach
  // the child only through `descriptors`.
  const int a = ::open(dir.File("a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int b = ::open(dir.File("b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(::dup3(a, 40, O_CLOEXEC), 40);
  ASSERT_EQ(::dup3(b, 41, O_CLOEXEC), 41);
  ::close(a);
  ::close(b);
  ChildProcess child;
  // Each pair moves a descriptor of ours to the number given, crosswise here, so the child's 41
  // writes to file a and its 40 to file b. `cat` reads the child's standard input, /dev/null, and
  // ends at once, which leaves only "end" in the output.
  ASSERT_TRUE(child.Start(ChildSpec{.argv = {"/bin/bash", "-c", "echo to-41 >&41; echo to-40 >&40; cat; echo end"},
                                    .descriptors = {{40, 41}, {41, 40}}}));
  child.ReadOutput();
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  EXPECT_EQ(child.Output(), "end\n");
  ::close(40);
  ::close(41);
  EXPECT_EQ(fixtures::ReadFile(dir.File("a")), "to-41\n");
  EXPECT_EQ(fixtures::ReadFile(dir.File("b")), "to-40\n");
}

// In a group of its own, a signal reaches what the child started too;
// silence is noticed within the limit asked; a child still running when its
// owner goes is killed and reaped.
TEST(ChildProcessTest, AGroupIsEndedWholeAndNoChildIsLeftBehind) {
  pid_t grandchild = 0;
  pid_t pid = 0;
  {
    ChildProcess child;
    // The shell prints the pid of its background sleep and then waits on it, so the group holds
    // two processes.
    ASSERT_TRUE(child.Start(ChildSpec{.argv = {"/bin/sh", "-c", "sleep 100 & echo $!; wait"}, .ownProcessGroup = true}));
    std::string first;
    bool timedOut = false;
    // The callback returns false once a newline has arrived, which stops the reading early. That
    // is not a timeout, and it is not the end of the output.
    EXPECT_FALSE(child.ReadOutputFor(5000, [&](std::string_view piece) {
      first.append(piece);
      return first.find('\n') == std::string::npos;
    }, timedOut));
    EXPECT_FALSE(timedOut);
    grandchild = static_cast<pid_t>(std::atoi(first.c_str()));
    ASSERT_GT(grandchild, 0) << first;
    // An empty callback and 100 ms of silence: timedOut is set and false is returned.
    EXPECT_FALSE(child.ReadOutputFor(100, {}, timedOut));
    EXPECT_TRUE(timedOut) << "the child prints nothing more";
    EXPECT_EQ(child.Poll(), -1) << "still running";
    ASSERT_TRUE(child.Signal(SIGTERM));
    // The shell itself dies of SIGTERM, so the result is 128+15.
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    EXPECT_TRUE(GoneWithin(grandchild, std::chrono::seconds(5))) << "the group's other process ended too";

    ChildProcess left;
    ASSERT_TRUE(left.Start(ChildSpec{.argv = {"/bin/sleep", "100"}, .captureOutput = false}));
    pid = left.Pid();
    ASSERT_TRUE(Alive(pid));
  }
  // errno is cleared first so that ESRCH surely comes from this kill. ESRCH means the pid is gone
  // entirely, not even left as a zombie, so `left`'s destructor both killed and reaped it.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped when its owner went";
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcessTest, AChildToldToEndWithItsParentEndsWithTheThreadThatStartedIt) {
  ChildProcess child;
  bool started = false;
  // The starting thread is joined before Wait, so with `endWithParent` the child is sent SIGTERM
  // when that thread ends.
  std::thread([&] { started = child.Start(ChildSpec{.argv = {"/bin/sleep", "100"}, .endWithParent = true}); }).join();
  ASSERT_TRUE(started);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);

  ChildProcess stays;
  std::thread([&] { started = stays.Start(ChildSpec{.argv = {"/bin/sleep", "100"}}); }).join();
  ASSERT_TRUE(started);
  // This gives the child 200 ms in which it would have been signalled if the thread's end reached
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stays.Poll(), -1) << "without the option the child outlives the thread";
}

}  // namespace
