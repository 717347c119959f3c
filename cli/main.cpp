/*
 * Runs one named command from the command line, looking it up among the commands added with
 * Register and passing it the remaining arguments. With no command, it prints usage to stderr and
 * exits with 2.
 */
#include <cstdio>
#include <cstring>

#include "cli/Command.h"
#ifndef _WIN32
#include "cli/TextAgent.h"
#endif

namespace cli {

// Built on first call, so Register works whenever it runs, even before main.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void Register(const Command& command) { Registry().push_back(command); }
const std::vector<Command>& Commands() { return Registry(); }

}  // namespace cli

namespace {
void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: nullifex-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : cli::Commands()) {
    std::fprintf(out, "  %s\n", c.usage);
    if (c.details) std::fprintf(out, "%s", c.details);
  }
  std::fprintf(out,
               "\nDrives are named by letter, as in the program's window (E or E:, either case);\n"
               "`nullifex-cli drives` lists them. Sizes count 1 KB as 1,024 bytes.\n");
}
}  // namespace

int main(int argc, char** argv) {
  // An explicit help request prints to stdout and exits 0.
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
#ifndef _WIN32
  cli::UseTextAgentOnTerminal();
#endif
  // The match is exact and case-sensitive, and the first registered command with that name wins.
  for (const auto& c : cli::Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      // For `nullifex-cli drives x`, run receives {"x"}.
      return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  std::fprintf(stderr, "nullifex-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
