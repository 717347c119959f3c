#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The progress lines of the running drives, one a drive, for single-drive
// and batch runs alike, on standard error. On a terminal every line is
// redrawn in place; otherwise a plain line is printed whenever a line's key
// (phase, pass and whole percent) changes, so a log file gets one line per
// whole percent and never the same figure twice.
namespace cli {

// Columns a text takes on the terminal: UTF-8 continuation bytes take none.
size_t Columns(const std::string& text);

// A line's key from its phase, pass and whole percent.
constexpr int64_t ProgressKey(int phase, int pass, int percent) {
  return (static_cast<int64_t>(phase) * 1000 + pass) * 1000 + percent;
}

class ProgressLines {
 public:
  explicit ProgressLines(size_t lines);
  bool OnTerminal() const { return tty_; }

  // Line `i` of drive `letter`: on a terminal "E: <identity>  <status>",
  // the identity cut short (never the status) where the line would not
  // fit; otherwise "E: <status>", the drives having been named once.
  void SetDrive(size_t i, char letter, const std::string& identity, const std::string& status, int64_t key);
  // Line `i`'s text; not on a terminal printed at once when `key` is new.
  void Set(size_t i, const std::string& text, int64_t key);
  // On a terminal: redraws the lines when they changed, at most five times a
  // second unless `now`.
  void Redraw(bool now = false);
  // Leaves the lines where they are; whatever is printed next goes below
  // them, and the next Redraw draws them anew under it.
  void Release();
  // A line of its own below the progress lines (a notice, a tool's line).
  void Say(const std::string& text);

 private:
  std::string Fitted(char letter, const std::string& identity, const std::string& status) const;

  bool tty_;
  size_t width_;
  std::vector<std::string> lines_;
  std::vector<int64_t> keys_;
  size_t drawn_ = 0;
  bool changed_ = false;
  bool released_ = false;
  std::chrono::steady_clock::time_point shown_{};
};

}  // namespace cli
