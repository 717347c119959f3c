#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/Certificates.h"
#include "cli/ProgressLines.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/DrivePin.h"
#include "platform/DriveTable.h"
#include "platform/Thread.h"

// What the batch modes of `wipe` and `verify` share: the checks every
// letter passes before anything starts, the main thread's part while the
// drives run side by side, the summary table and the exit status.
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

// "01:02:03".
std::string Elapsed(std::chrono::steady_clock::duration d);
// "12.3 MB/s", or "-" when nothing was moved.
std::string Rate(double bytes, std::chrono::steady_clock::duration d);

// The rows printed as a table on standard output, the first being the
// headings, each column as wide as its widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// The main thread while the drives run side by side: their workers' calls
// to the main thread served, their questions answered with the drive named
// in the title and the progress lines out of the way, Ctrl-C handed on, the
// progress lines kept up to date. Bound from construction, so a worker may
// ask while it is being made, until Run returns.
class SideBySide {
 public:
  using Clock = std::chrono::steady_clock;
  SideBySide(const std::vector<Drive>& drives, platform::AskUserFunction answer);
  ~SideBySide();
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  platform::EventLoop& Loop() { return loop_; }
  ProgressLines& Lines() { return lines_; }
  // Drive `i`'s worker, given before Run; a drive without one was not
  // started and counts as ended.
  void SetWorker(size_t i, platform::Thread* worker);
  // Starts every worker (`starting` told of each just before) and serves
  // them until each has ended and its last messages are taken. `show` sets
  // the drives' lines after every wake (at least five times a second) and
  // once at the end; `interrupted` answers Ctrl-C. Unbinds the questions and
  // the main-thread calls when done.
  void Run(const std::function<void(size_t)>& starting, const std::function<void()>& interrupted,
           const std::function<void()>& show);
  // Whether drive `i`'s worker has ended (or never started), and how long
  // it ran.
  bool Ended(size_t i) const { return i < ended_.size() && ended_[i]; }
  Clock::duration Took(size_t i) const;

 private:
  class Dispatcher;
  bool Running() const;
  void MarkEnded();
  void Unbind();

  const std::vector<Drive>& drives_;
  platform::EventLoop loop_;
  std::unique_ptr<Dispatcher> dispatcher_;
  ProgressLines lines_;
  std::vector<platform::Thread*> workers_;
  std::vector<bool> ended_;
  std::vector<Clock::time_point> began_, end_;
  bool bound_ = false;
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
