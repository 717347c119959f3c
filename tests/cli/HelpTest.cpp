// nullifex-cli --help: a person reading it learns every option's default and
// what each exit status means, for every command.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/fixtures/Fixtures.h"

namespace {

struct Block {
  std::string usage;    // "wipe E: [--passes 1|3|7|12] ..."
  std::string details;  // the indented lines under it
};

std::vector<Block> CommandsIn(const std::string& help) {
  std::vector<Block> blocks;
  std::istringstream lines(help);
  bool inCommands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "commands:") {
      inCommands = true;
    } else if (!inCommands || line.empty()) {
      inCommands = inCommands && !line.empty();
    } else if (line.rfind("    ", 0) == 0) {
      if (!blocks.empty()) blocks.back().details += line + "\n";
    } else if (line.rfind("  ", 0) == 0) {
      blocks.push_back({line.substr(2), ""});
    }
  }
  return blocks;
}

TEST(CliHelp, EveryOptionHasItsDefaultAndEveryCommandItsExitStatuses) {
  const auto r = fixtures::RunTool({NFX_CLI_PATH, "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<Block> blocks = CommandsIn(r.output);
  std::vector<std::string> names;
  for (const Block& b : blocks) names.push_back(b.usage.substr(0, b.usage.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"certificate", "drives", "verify", "view", "wipe"})) << r.output;

  const std::regex option("--[a-z-]+");
  int explained = 0;
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.usage);
    EXPECT_NE(b.details.find("exit status: 0 "), std::string::npos) << b.details;
    for (std::sregex_iterator it(b.usage.begin(), b.usage.end(), option), end; it != end; ++it, ++explained) {
      // The option's own entry, up to the next option or the exit statuses.
      const size_t at = b.details.find("    " + it->str() + " ");
      ASSERT_NE(at, std::string::npos) << it->str() << " is not explained\n" << b.details;
      const size_t next = std::min(b.details.find("\n    --", at + 1), b.details.find("exit status", at));
      EXPECT_NE(b.details.substr(at, next - at).find("default"), std::string::npos)
          << it->str() << " has no default\n" << b.details;
    }
  }
  EXPECT_GE(explained, 15) << "the usage lines' options were not found";
  // A declined question is a cancelled wipe, and the person is told so.
  EXPECT_NE(r.output.find("3 cancelled (a question declined"), std::string::npos);
}

}  // namespace
