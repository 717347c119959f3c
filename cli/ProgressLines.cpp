#include "cli/ProgressLines.h"

#include <unistd.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <cstdio>

namespace cli {

namespace {

std::string FitTo(const std::string& text, size_t columns) {
  if (Columns(text) <= columns) return text;
  std::string out;
  size_t n = 0;
  for (unsigned char c : text) {
    const bool starts = (c & 0xC0) != 0x80;
    if (starts && n == columns) break;
    n += starts ? 1 : 0;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

size_t Columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

ProgressLines::ProgressLines(size_t lines) : tty_(::isatty(2) == 1), width_(80), lines_(lines), keys_(lines, -1) {
#ifndef _WIN32
  winsize size {};
  if (tty_ && ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width_ = size.ws_col;
#endif
}

std::string ProgressLines::Fitted(char letter, const std::string& identity, const std::string& status) const {
  const std::string head = std::string(1, letter) + ": ";
  const size_t room = width_ > 1 ? width_ - 1 : 1;
  const size_t fixed = Columns(head) + 2 + Columns(status);
  const size_t left = room > fixed + 12 ? room - fixed : 12;
  const std::string shown =
      Columns(identity) <= left ? identity : FitTo(identity, left - 1) + "\xE2\x80\xA6";  // an ellipsis
  return head + shown + "  " + status;
}

void ProgressLines::SetDrive(size_t i, char letter, const std::string& identity, const std::string& status,
                             int64_t key) {
  Set(i, tty_ ? Fitted(letter, identity, status) : std::string(1, letter) + ": " + status, key);
}

void ProgressLines::Set(size_t i, const std::string& text, int64_t key) {
  if (i >= lines_.size()) return;
  if (tty_) {
    if (lines_[i] != text) {
      lines_[i] = text;
      changed_ = true;
    }
    return;
  }
  lines_[i] = text;
  if (key == keys_[i]) return;
  keys_[i] = key;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void ProgressLines::Redraw(bool now) {
  if (!tty_ || (!changed_ && drawn_ == lines_.size())) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && drawn_ == lines_.size() && t - shown_ < std::chrono::milliseconds(200)) return;
  shown_ = t;
  changed_ = false;
  std::string out;
  if (drawn_ > 0) out += "\033[" + std::to_string(drawn_) + "A";
  // One column short of the width: a line that filled it would wrap on
  // some terminals and the cursor would no longer come back to the top.
  for (const std::string& line : lines_) out += "\r" + FitTo(line, width_ > 1 ? width_ - 1 : 1) + "\033[K\n";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = lines_.size();
  released_ = false;
}

void ProgressLines::Release() {
  // Lines never given a text are not drawn: a run that has shown nothing
  // yet leaves no empty line behind. Released twice with nothing new in
  // between, the lines stay drawn once.
  if (released_ && !changed_) return;
  bool any = false;
  for (const std::string& line : lines_) any = any || !line.empty();
  if (any) Redraw(true);
  drawn_ = 0;
  released_ = true;
}

void ProgressLines::Say(const std::string& text) {
  Release();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace cli
