// polkit's text agent for a terminal run: a user who asks the storage
// service for a device is asked for the password on the terminal when no
// desktop agent answers for this process. The agent is started the first
// time authorisation may be needed and stopped, by its process id, when the
// program ends.
#include "cli/TextAgent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/ChildProcess.h"
#include "platform/linux/UDisks.h"

namespace cli {
namespace {

// The agent, for the life of the program.
platform::ChildProcess& Agent() {
  static platform::ChildProcess agent;
  return agent;
}

void StopAgent() {
  if (!Agent().Running()) return;
  Agent().Signal(SIGTERM);
  Agent().Wait();
}

void StartAgent() {
  if (::isatty(0) != 1) return;
  const char* tool = "/usr/bin/pkttyagent";
  if (::access(tool, X_OK) != 0) return;
  int notify[2];
  if (::pipe2(notify, O_CLOEXEC) != 0) return;
  const std::string pid = std::to_string(::getpid());
  const std::string fd = std::to_string(notify[1]);
  // In a login session, --fallback lets the session's desktop agent, when
  // there is one, go on answering; this one only stands in where there is
  // none. polkit finds a fallback agent only through the session, so a
  // process outside any (a container, a service's shell) registers its agent
  // plainly, or the question would find no agent at all.
  char* session = nullptr;
  const bool inSession = sd_pid_get_session(0, &session) >= 0;
  std::free(session);
  std::vector<std::string> argv = {tool, "--process", pid, "--notify-fd", fd};
  if (inSession) argv.emplace_back("--fallback");
  // The agent asks on the terminal: it keeps this process's input and
  // output, and gets the write end of the pipe under the same number.
  const bool started = Agent().Start(platform::ChildSpec{.argv = argv,
                                                         .captureOutput = false,
                                                         .inputFromNull = false,
                                                         .descriptors = {{notify[1], notify[1]}}});
  ::close(notify[1]);
  if (started) {
    std::atexit(StopAgent);
    // The agent closes its end once it is registered; a question asked
    // before that would find no agent. It gets a few seconds.
    pollfd p{notify[0], POLLIN, 0};
    char byte;
    while (::poll(&p, 1, 5000) > 0 && ::read(notify[0], &byte, 1) > 0) {
    }
  }
  ::close(notify[0]);
}

}  // namespace

void UseTextAgentOnTerminal() { platform::udisks::SetBeforeAuthorisation(StartAgent); }

}  // namespace cli
