#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/Certificates.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/DrivePin.h"
#include "platform/DriveTable.h"

// What the batch modes of `wipe` and `verify` share: the checks every
// letter passes before anything starts, the status lines of the drives
// running side by side, the summary table and the exit status.
namespace cli::batch {

// Exit statuses, as each single-drive command has them: 0 clean, 1 done
// with errors (may not be clean, or dirty), 2 refused or failed, 3 stopped.
// The batch's is its worst drive's, in the order 0, 1, 3, 2: a drive that
// failed outweighs one that was stopped.
int Worst(int a, int b);

struct Drive {
  char letter = 0;
  platform::DriveEntry entry;
  std::string identity;  // device or image, size, vendor and model
  // What the letter named when it was checked: a wipe works on that and
  // stops (20004) once the letter names anything else. None when the path
  // cannot be examined now; the open then says why.
  std::optional<platform::DrivePin> pin;
};

// Every letter checked before any drive is touched: letters that name no
// drive, a letter named twice, two letters on one device or image and (when
// `refuseSystem`) every drive the single-drive wipe refuses (the system
// drive, the system's disks and what is stacked on or backs them) refuse
// the whole command. False with `error` saying why; otherwise the drives in
// the order given, each resolved to what its letter names now.
bool CheckLetters(const std::vector<char>& letters, bool refuseSystem, std::vector<Drive>& drives,
                  std::string& error);

// Whether two drive table lines are the same device or image: the same
// block device, the same file, or a loop device and the file behind it.
bool SameMedium(const platform::DriveEntry& a, const platform::DriveEntry& b);

// The drives' status lines. On a terminal one line per drive, redrawn in
// place; otherwise a plain line for a drive whenever its key (phase, pass
// and whole percent) changes.
class StatusBoard {
 public:
  explicit StatusBoard(size_t drives);
  bool OnTerminal() const { return tty_; }
  // "E: <identity>  <status>" for the terminal, the identity cut short
  // (never the status) where the line would not fit.
  std::string Line(char letter, const std::string& identity, const std::string& status) const;
  // Line `i`'s text; in plain mode printed at once when `key` is new.
  void Set(size_t i, const std::string& text, int64_t key);
  // On a terminal: redraws the lines when they changed, at most five times a
  // second unless `now`.
  void Redraw(bool now = false);
  // Leaves the lines where they are; whatever is printed next goes below
  // them, and the next Redraw draws them anew under it.
  void Release();

 private:
  bool tty_;
  size_t width_;
  std::vector<std::string> lines_;
  std::vector<int64_t> keys_;
  size_t drawn_ = 0;
  bool changed_ = false;
  std::chrono::steady_clock::time_point shown_{};
};

// "01:02:03".
std::string Elapsed(std::chrono::steady_clock::duration d);
// "12.3 MB/s", or "-" when nothing was moved.
std::string Rate(double bytes, std::chrono::steady_clock::duration d);

// The rows printed as a table on standard output, the first being the
// headings, each column as wide as its widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// The engine's questions of several workers arrive on the main thread one
// after another; the batch answers each naming the drive that asks. This
// dispatcher runs them on the loop as the session's does and tells, while
// one runs, which worker thread asked.
class AskingDispatcher : public platform::Dispatcher {
 public:
  explicit AskingDispatcher(platform::EventLoop& loop) : loop_(loop) {}
  void Synchronize(const std::function<void()>& fn) override;
  // The worker whose call runs now (on the loop's thread), or none.
  std::thread::id Asking() const { return asking_; }

 private:
  platform::EventLoop& loop_;
  std::thread::id asking_{};
};

// The batch modes themselves. `answer` answers the engine's questions and
// the confirmation (the terminal, or --yes's agreeing answers); questions of
// a worker come with its drive named in the title.
struct WipeSettings {
  int passes = 1;
  int fileSystem = 32;
  std::optional<std::string> label;
  bool format = true;
  bool yes = false;
  // Each drive's certificate, and the batch's summary beside them.
  CertificateRequest certificate;
};
int RunWipe(const std::vector<char>& letters, const WipeSettings& settings, const platform::AskUserFunction& answer);
int RunVerify(const std::vector<char>& letters, bool quick, const CertificateRequest& certificate,
              const platform::AskUserFunction& answer);

}  // namespace cli::batch
