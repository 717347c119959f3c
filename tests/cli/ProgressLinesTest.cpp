// The progress lines of nullifex-cli wipe and verify, one drive and several:
// on a terminal each line is redrawn in place, so the screen keeps one line
// per drive and pass; in a log file there is a plain line per whole percent.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/ChildProcess.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/Programs.h"

namespace {

std::string Cli() { return NFX_CLI_PATH; }

// Runs the CLI with `args` on a terminal of its own, 100 columns wide, and
// returns all it wrote there; killed after three minutes.
std::string OnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv{Cli()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildProcess child;
  std::string error;
  const int master = fixtures::StartOnTerminal(argv, child, error, 100, 40);
  if (master < 0) return error;
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program and its terminal are gone
    output.append(buf, static_cast<size_t>(n));
  }
  // Its terminal closed: the program is ending, given what is left of the
  // three minutes.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (fixtures::AwaitChild(child, std::max(left, std::chrono::milliseconds(0)))) output += "\n[killed after three minutes]";
  ::close(master);
  return output;
}

// The screen the output leaves, as a terminal draws it: carriage return,
// line feed, cursor up (ESC [ n A) and erase to the end of the line
// (ESC [ K). Any other escape sequence is kept as text, to be seen.
std::vector<std::string> Screen(const std::string& output) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\033' && i + 1 < output.size() && output[i + 1] == '[') {
      size_t end = i + 2;
      while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
      if (end < output.size() && output[end] == 'A') {
        const size_t up = end > i + 2 ? std::stoul(output.substr(i + 2, end - i - 2)) : 1;
        row = up > row ? 0 : row - up;
      } else if (end < output.size() && output[end] == 'K') {
        rows[row].resize(std::min(rows[row].size(), column));
      } else {
        rows[row] += "<ESC>";
        continue;
      }
      i = end;
    } else {
      // A column a byte: the lines checked here are ASCII up to their end.
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  return rows;
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> args;
  // Every progress line the screen must show, each exactly once, in this
  // order, and no other (a line holding "%").
  std::vector<std::string> lines;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class ProgressOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ProgressOnTerminal, EachLineIsRedrawnInPlaceAndEndsAtItsLastFigure) {
  const TerminalCase& c = GetParam();
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::MakeZeroImage(dir.File("e.img"), 24u << 20));
  ASSERT_TRUE(fixtures::MakeZeroImage(dir.File("f.img"), 16u << 20));
  fixtures::DriveMap map({{'E', "fixed", dir.File("e.img")}, {'F', "removable", dir.File("f.img")}});

  const std::string output = OnTerminal(c.args);
  std::vector<std::string> progress;
  for (const std::string& row : Screen(output)) {
    if (row.find('%') != std::string::npos && row.find("Average rate") == std::string::npos &&
        row.find(" clean ") == std::string::npos && row.find("Report:") == std::string::npos &&
        row.find("Progress:") == std::string::npos) {
      progress.push_back(row);
    }
  }
  ASSERT_EQ(progress.size(), c.lines.size()) << output;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(progress[i], std::regex(c.lines[i]))) << progress[i] << "\n" << output;
  }
}

// A drive's line in a batch: "E: <identity>  <status>".
std::string Batch(char letter, const std::string& status) { return std::string(1, letter) + ": .*\\.img .*  " + status; }

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressOnTerminal,
    ::testing::Values(
        TerminalCase{"WipeOneDrive",
                     {"wipe", "E:", "--passes", "3", "--no-format", "--yes"},
                     {"Wipe Progress on Drive E:  Overwrite 1 of 3  100%",
                      "Wipe Progress on Drive E:  Overwrite 2 of 3  100%",
                      "Wipe Progress on Drive E:  Overwrite 3 of 3  100%", "Verification Progress on Drive E:  100%"}},
        TerminalCase{"VerifyOneDrive", {"verify", "E:"}, {"Verifying drive E:  100%  dirty sectors 0  errors 0"}},
        TerminalCase{"WipeTwoDrives",
                     {"wipe", "E:", "F:", "--no-format", "--yes"},
                     {Batch('E', "Overwrite 1 of 1  100%  errors 0  \\(ended\\)"),
                      Batch('F', "Overwrite 1 of 1  100%  errors 0  \\(ended\\)")}},
        TerminalCase{"VerifyTwoDrives",
                     {"verify", "F:", "E:"},
                     {Batch('F', "Verifying  100%  dirty sectors 0  errors 0  \\(ended\\)"),
                      Batch('E', "Verifying  100%  dirty sectors 0  errors 0  \\(ended\\)")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Not on a terminal, one drive: a line whenever the whole percent of a phase
// or pass moves on, never the same one twice, up to 100.
TEST(ProgressInALog, OneDrivesLinesComeOncePerWholePercent) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::MakeZeroImage(dir.File("e.img"), 64u << 20));
  fixtures::DriveMap map({{'E', "fixed", dir.File("e.img")}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{Cli(), "verify", "E:"},
        std::vector<std::string>{Cli(), "wipe", "E:", "--passes", "3", "--no-format", "--yes"}}) {
    SCOPED_TRACE(args[1]);
    const auto run = fixtures::RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // "<words>  <percent>%": the words name the phase and pass.
    const std::regex line(R"((Verifying drive E:|Wipe Progress on Drive E:  Overwrite \d of 3|Verification Progress on Drive E:) +(\d+)%.*)");
    std::string words;
    int last = -1, lines = 0, phases = 0;
    size_t at = 0;
    for (size_t end; (end = run.output.find('\n', at)) != std::string::npos; at = end + 1) {
      std::smatch m;
      const std::string text = run.output.substr(at, end - at);
      if (!std::regex_match(text, m, line)) continue;
      const int percent = std::stoi(m[2]);
      if (m[1] != words) {
        EXPECT_TRUE(words.empty() || last == 100) << words << " ended at " << last << "%\n" << run.output;
        words = m[1];
        last = -1;
        ++phases;
      }
      EXPECT_GT(percent, last) << text << "\n" << run.output;
      last = percent;
      ++lines;
    }
    EXPECT_EQ(last, 100) << run.output;
    EXPECT_EQ(phases, args[1] == "verify" ? 1 : 4) << run.output;
    // A 64 MiB drive is read and written in far more steps than a hundred:
    // far more lines than one per ten percent.
    EXPECT_GE(lines, 30 * phases) << run.output;
  }
}

}  // namespace
