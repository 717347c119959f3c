#pragma once
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// How an external program is started: always from an argument list, never
// through a shell.
struct ChildSpec {
  // The program's path (never looked up in PATH) and its arguments, the
  // first of which is the name it is given; `program` empty: argv[0].
  std::vector<std::string> argv = {};
  std::string program = {};
  // The child gets this process's environment without the variables named
  // in `unset`, plus `set` ("NAME=value", replacing a variable of that name).
  std::vector<std::string> unset = {};
  std::vector<std::string> set = {};
  // Standard output and error go into one pipe read by ReadOutput; else the
  // child writes where this process does.
  bool captureOutput = true;
  // When given, standard output and error are appended to this file instead
  // (a service's log); captureOutput is then ignored.
  std::string outputFile = {};
  // Standard input from /dev/null; else this process's.
  bool inputFromNull = true;
  // Descriptors of this process handed to the child under the given number
  // (ours, the child's). Everything else marked close-on-exec stays closed.
  std::vector<std::pair<int, int>> descriptors = {};
  // A process group of its own, so that ending it ends whatever it started.
  bool ownProcessGroup = false;
  // The child is sent SIGTERM when the thread that started it ends (a test
  // that dies leaves no server behind).
  bool endWithParent = false;
};

// The status of a child that has ended, as a shell reports it: its exit
// code; 128 + n when signal n ended it; 126 when it could not be executed
// and 127 when it was not found (both also when it never started).
int DecodeWaitStatus(int waitStatus);

// One started program. The owner reads its output (when captured) and waits
// for it; one that is still running when the object goes is killed (its
// whole group when it has one) and reaped, so no child outlives its owner
// unnoticed.
class ChildProcess {
 public:
  static constexpr size_t kKeptLines = 20;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False, with the reason in `error`, when the program could not be
  // started (not found, not executable, no resources); Wait then gives 126
  // or 127.
  bool Start(const ChildSpec& spec, std::string* error = nullptr);

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !reaped_; }

  // Reads the captured output until the child closes it or `onOutput`
  // returns false; each piece is handed over as it comes. Returns false
  // when `onOutput` stopped the reading (the child is left running: the
  // caller decides whether to Signal it). Without a callback the output is
  // only kept (Output, LastLines).
  bool ReadOutput(const std::function<bool(std::string_view)>& onOutput = {});
  // As ReadOutput, waiting at most `timeoutMs` for each piece of output;
  // false also when the output went silent that long (`timedOut` set).
  bool ReadOutputFor(int timeoutMs, const std::function<bool(std::string_view)>& onOutput, bool& timedOut);

  // Sends `signal` to the child, or to its whole group when it has one of
  // its own. False once the child has been reaped.
  bool Signal(int signal);

  // Waits for the child to end and returns DecodeWaitStatus of its status.
  int Wait();
  // The status without waiting, when the child has ended; -1 while it runs.
  int Poll();

  // Everything read so far, standard output and error interleaved.
  const std::string& Output() const { return output_; }
  // The last kKeptLines complete or unfinished lines of it.
  std::vector<std::string> LastLines() const;

 private:
  void Keep(std::string_view data);
  void CloseOutput();

  pid_t pid_ = -1;
  int outFd_ = -1;
  bool reaped_ = false;
  bool ownGroup_ = false;
  int status_ = 127;
  std::string output_;
  std::deque<std::string> lines_;
  std::string partial_;
};

}  // namespace platform
