/*
 * Starts an external program with fork and execve, from an argument list and an environment
 * prepared before the fork, optionally capturing its standard output and error in a pipe or
 * appending them to a file. A close-on-exec report pipe carries the child's errno back when
 * anything before or at exec fails, so Start knows at once whether the program is running.
 * Afterwards the owner reads the output through ReadOutput or ReadOutputFor, which keep it all and
 * its last lines, and ends with Wait or Poll, which share reaped_ and status_ so the child is
 * reaped once. A child still running when the object goes is killed and reaped.
 */
#include "platform/linux/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// Matches only a whole name followed by '=': "PATHX=1" is not "PATH".
bool NameIs(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

// "A=b" gives "A"; a text without '=' is returned whole.
std::string NameOf(const std::string& assignment) { return assignment.substr(0, assignment.find('=')); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A child ended by SIGKILL (9) gives 128 + 9 = 137; any other status gives 127.
int DecodeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 127;
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    Signal(SIGKILL);
    Wait();
  }
  CloseOutput();
}

bool ChildProcess::Start(const ChildSpec& spec, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (pid_ > 0) return fail("already started");
  if (spec.argv.empty()) return fail("no program given");

  // Everything the child needs is made here: between fork and exec only
  // calls that are safe in a copy of a threaded process are made.
  std::vector<std::string> envStrings;
  for (char** e = environ; e && *e; ++e) {
    // Variables named in `set` are dropped too, so the appended assignment is the only one of that
    // name.
    const bool dropped = std::any_of(spec.unset.begin(), spec.unset.end(), [&](const std::string& n) { return NameIs(*e, n); }) ||
                         std::any_of(spec.set.begin(), spec.set.end(), [&](const std::string& a) { return NameIs(*e, NameOf(a)); });
    if (!dropped) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), spec.set.begin(), spec.set.end());
  std::vector<char*> envp;
  // envp and argv point into strings of this frame, which the child's copy still holds at execve.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The pipes live above every number the child's descriptors go to, so
  // handing a descriptor over never lands on one of them.
  int lowest = 3;
  // Targets 3 and 4 give lowest 5; with no descriptors it stays 3.
  for (const auto& [ours, theirs] : spec.descriptors) lowest = std::max(lowest, theirs + 1);
  auto pipeAbove = [lowest](int fds[2]) {
    int raw[2];
    // Close-on-exec, so a successful exec closes the child's end of the report pipe and the parent
    // reads end of file.
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
      fds[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, lowest);
      ::close(raw[i]);
    }
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return false;
  };
  int report[2];  // the child's errno when exec fails
  if (!pipeAbove(report)) return fail(std::string("cannot start ") + spec.argv[0] + ": " + std::strerror(errno));
  const bool toFile = !spec.outputFile.empty();
  int out[2] = {-1, -1};
  if (toFile) {
    const int log = ::open(spec.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    out[1] = log < 0 ? -1 : ::fcntl(log, F_DUPFD_CLOEXEC, lowest);
    if (log >= 0) ::close(log);
  }
  // Writing to a file leaves out[0] at -1, so reading returns at once; with neither option the
  // child writes where this process does.
  if ((toFile && out[1] < 0) || (!toFile && spec.captureOutput && !pipeAbove(out))) {
    const int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("cannot start ") + spec.argv[0] + ": " + std::strerror(saved));
  }
  const std::string& program = spec.program.empty() ? spec.argv[0] : spec.program;
  // Taken before the fork, so the child can tell whether its parent ended before the death signal
  // was set.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int saved = errno;
    for (int fd : {report[0], report[1], out[0], out[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return fail(std::string("cannot start ") + spec.argv[0] + ": " + std::strerror(saved));
  }
  if (pid == 0) {
    // Sends errno, then ends with _exit, so no destructor or exit handler runs in the copy.
    auto die = [&](int code) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(code);
    };
    if (spec.ownProcessGroup && ::setpgid(0, 0) != 0) die(126);
    if (spec.endWithParent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) die(126);
      // A parent gone before prctl took effect would never send the signal, so the child ends as
      // if it had.
      if (::getppid() != parent) ::_exit(128 + SIGTERM);
    }
    if (spec.inputFromNull) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || ::dup2(null, 0) < 0) die(126);
      if (null != 0) ::close(null);
    }
    if (out[1] >= 0 && (::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0)) die(126);
    // Each descriptor first to a number above all the targets, then to its
    // target: a source that is another pair's target is not overwritten
    // before it is handed over. dup2 leaves the target open across exec.
    int moved[64];
    // Only the first 64 pairs are handed over.
    const size_t count = std::min<size_t>(spec.descriptors.size(), 64);
    for (size_t i = 0; i < count; ++i) {
      moved[i] = ::fcntl(spec.descriptors[i].first, F_DUPFD, lowest);
      if (moved[i] < 0) die(126);
    }
    for (size_t i = 0; i < count; ++i) {
      if (::dup2(moved[i], spec.descriptors[i].second) < 0) die(126);
      ::close(moved[i]);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    // Not found as path or directory gives 127, anything else 126, as a shell reports it.
    die(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
  }

  ::close(report[1]);
  if (out[1] >= 0) ::close(out[1]);
  pid_ = pid;
  ownGroup_ = spec.ownProcessGroup;
  outFd_ = out[0];
  reaped_ = false;
  int childErrno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErrno, sizeof childErrno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole errno means exec never happened; the child is reaped, so Wait gives its 126 or 127.
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    Wait();
    CloseOutput();
    return fail("cannot start " + program + ": " + std::strerror(childErrno));
  }
  return true;
}

// Lines end at '\n' or '\r' and empty ones are dropped, so "a\r\nb\n" keeps "a" and "b".
void ChildProcess::Keep(std::string_view data) {
  output_.append(data);
  for (const char c : data) {
    if (c == '\n' || c == '\r') {
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
      while (lines_.size() > kKeptLines) lines_.pop_front();
    } else {
      partial_.push_back(c);
    }
  }
}

// The unfinished line counts as one, so the result is trimmed again to kKeptLines.
std::vector<std::string> ChildProcess::LastLines() const {
  std::vector<std::string> lines(lines_.begin(), lines_.end());
  if (!partial_.empty()) lines.push_back(partial_);
  if (lines.size() > kKeptLines) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(kKeptLines));
  return lines;
}

void ChildProcess::CloseOutput() { CloseFd(outFd_); }

bool ChildProcess::ReadOutput(const std::function<bool(std::string_view)>& onOutput) {
  bool timedOut = false;
  return ReadOutputFor(-1, onOutput, timedOut);
}

bool ChildProcess::ReadOutputFor(int timeoutMs, const std::function<bool(std::string_view)>& onOutput,
                                 bool& timedOut) {
  timedOut = false;
  char buffer[4096];
  while (outFd_ >= 0) {
    // A negative timeout skips poll and blocks in read.
    if (timeoutMs >= 0) {
      pollfd p{outFd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      // The descriptor stays open, so a later call can resume reading.
      if (ready == 0) {
        timedOut = true;
        return false;
      }
    }
    const ssize_t got = ::read(outFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error closes the output and ends reading with true.
    if (got <= 0) {
      CloseOutput();
      break;
    }
    const std::string_view piece(buffer, static_cast<size_t>(got));
    Keep(piece);
    // The piece is kept before the callback, so Output holds it even when reading stops.
    if (onOutput && !onOutput(piece)) return false;
  }
  return true;
}

bool ChildProcess::Signal(int signal) {
  if (!Running()) return false;
  // setpgid(0, 0) made the child's group number its pid, so -pid_ reaches the whole group.
  return ::kill(ownGroup_ ? -pid_ : pid_, signal) == 0;
}

int ChildProcess::Wait() {
  // A child never started keeps the initial status 127.
  if (pid_ <= 0) return status_;
  if (!reaped_) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    status_ = r == pid_ ? DecodeWaitStatus(status) : 127;
  }
  return status_;
}

int ChildProcess::Poll() {
  if (pid_ <= 0) return status_;
  if (reaped_) return status_;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // 0 means still running; a failing waitpid marks it reaped with 127.
  if (r == 0) return -1;
  reaped_ = true;
  status_ = r == pid_ ? DecodeWaitStatus(status) : 127;
  return status_;
}

}  // namespace platform
