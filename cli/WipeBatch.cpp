// nullifex-cli wipe E: F: G: ...: the drives wiped side by side, each by a
// wipe thread of its own with the same options, as a rack of drives is.
// One confirmation for all, a status line per drive, Ctrl-C as the Cancel
// of every drive, a summary table and the worst drive's exit status.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CliSupport.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/RateMeter.h"
#include "wipe/DriveWipeThread.h"
#include "wipe/WipeTexts.h"

namespace cli::batch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClean = 0;
constexpr int kMayNotBeClean = 1;
constexpr int kFailed = 2;
constexpr int kCancelled = 3;

// What one drive's worker has told its window. The worker writes it (on its
// own thread, without waiting for the terminal), the main thread reads it.
struct Reported {
  std::mutex mutex;
  // Progress not yet shown, each with when it came.
  std::vector<std::pair<WipeProgress, Clock::time_point>> progress;
  int stage = 0;
  std::optional<uint32_t> endMessage;
  uintptr_t endWParam = 0;
  intptr_t endLParam = 0;
  std::deque<std::string> formatLines;  // the last lines of the format tool
};

// The drive's window: progress is taken at once, so a drive never waits for
// the terminal or for another drive; the end messages wake the main loop.
class DriveWindow : public platform::MessageTarget {
 public:
  DriveWindow(platform::EventLoop& loop, Reported& reported) : loop_(loop), reported_(reported) {}
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    {
      std::lock_guard lock(reported_.mutex);
      if (message == WM_WIPE_STAGE) ++reported_.stage;
      if ((message == WM_WIPE_FINISHED || message == WM_WIPE_FAILED) && !reported_.endMessage) {
        reported_.endMessage = message;
        reported_.endWParam = wParam;
        reported_.endLParam = lParam;
      }
    }
    loop_.Post([] {});
  }
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message == WM_WIPE_PROGRESS && wParam != 0) {
      std::lock_guard lock(reported_.mutex);
      reported_.progress.emplace_back(*reinterpret_cast<const WipeProgress*>(wParam), Clock::now());
    }
    return 0;
  }

 private:
  platform::EventLoop& loop_;
  Reported& reported_;
};

struct Run {
  Drive drive;
  Reported reported;
  std::unique_ptr<DriveWindow> window;
  std::unique_ptr<DriveWipeThread> thread;
  // What the drive is, read before anything is written to it.
  std::unique_ptr<report::RunCertificate> certificate;
  report::RunRecord record;
  uint32_t startError = 0;
  // The pass shown and its speed, and the bytes of the passes done before it.
  bool progressed = false;
  WipeProgress last{};
  int phase = -1;
  int32_t pass = -1;
  float percent = 0;
  platform::RateMeter rate;
  double bytesBefore = 0;
  // Read when the worker has ended.
  uint32_t errorCode = 0;
  uint32_t sectorErrors = 0;
  uint64_t totalBytes = 0;

  double BytesMoved() const {
    const bool moving = phase == WP_OVERWRITE || phase == WP_VERIFY;
    return bytesBefore + (moving ? static_cast<double>(totalBytes) * percent / 100.0 : 0.0);
  }
};

std::string PhaseText(const WipeProgress& p, int passes) {
  switch (p.phase) {
    case WP_OVERWRITE: return "Overwrite " + std::to_string(p.passNumber) + " of " + std::to_string(passes);
    case WP_VERIFY: return "Verification";
    case WP_FORMAT: return "Format";
    case WP_ERASE_FILES: return "Erasing files " + std::to_string(p.passNumber) + " of " + std::to_string(passes);
    case WP_CLEANUP: return "Cleaning up";
    default: return "Working";
  }
}

struct Outcome {
  int status;
  std::string text;
};

Outcome OutcomeOf(const Run& r) {
  if (r.startError != 0) {
    const WipeMessageText m = StartErrorMessage(r.startError);
    return {kFailed, "not started: " + m.title + " (error " + std::to_string(r.startError) + ")"};
  }
  if (!r.reported.endMessage || *r.reported.endMessage == WM_WIPE_FAILED) {
    // As the window does, the code is the thread's, not the message's.
    const WipeMessageText m = WipeFailedMessage(r.errorCode);
    return {kFailed, "failed: " + m.title + " (error " + std::to_string(r.errorCode) + ")"};
  }
  if (r.reported.endWParam != 0) return {kCancelled, "stopped"};
  if (r.reported.endLParam != 0) {
    return {kMayNotBeClean, "may not be clean (error " + std::to_string(r.reported.endLParam) + ")"};
  }
  return {kClean, "clean"};
}

std::string Confirmation(const std::vector<Drive>& drives) {
  std::string text = "You have selected to wipe " + std::to_string(drives.size()) + " drives\n";
  for (const Drive& d : drives) text += "Drive " + std::string(1, d.letter) + ":  " + d.identity + "\n";
  return text +
         "All the data stored on these disks will be permanently erased and will not be recoverable!\n"
         "Are you sure you want to proceed?";
}

}  // namespace

int RunWipe(const std::vector<char>& letters, const WipeSettings& settings, const platform::AskUserFunction& answer) {
  std::vector<Drive> drives;
  std::string error;
  if (!CheckLetters(letters, true, drives, error)) {
    std::fprintf(stderr, "nullifex-cli wipe: %s; nothing was written.\n", error.c_str());
    return kFailed;
  }
  if (!settings.yes && answer(Confirmation(drives), "Nullifex", ButtonsYesNo, IconCaution) != ResultYes) {
    std::fprintf(stderr, "Nothing was written to any drive.\n");
    return kCancelled;
  }

  SideBySide side(drives, answer);
  std::vector<std::unique_ptr<Run>> runs;
  for (const Drive& d : drives) {
    auto r = std::make_unique<Run>();
    r->drive = d;
    r->window = std::make_unique<DriveWindow>(side.Loop(), r->reported);
    r->certificate = DescribeDrive(d.letter, settings.certificate);
    DriveWipeThread::Environment environment;
    environment.formatWhenFinished = settings.format;
    // Each drive's own pin: a letter that comes to name another disk stops
    // that drive's run (20004) and no other.
    environment.pin = d.pin;
    Reported& reported = r->reported;
    environment.formatText = [&reported](const std::string& line) {
      std::lock_guard lock(reported.mutex);
      reported.formatLines.push_back(line);
      if (reported.formatLines.size() > 4) reported.formatLines.pop_front();
    };
    // NTFS is for fixed drives only, as for one drive: any other is
    // formatted FAT, and said so.
    int fileSystem = settings.fileSystem;
    if (settings.format && fileSystem == WIPE_FS_NTFS && d.entry.type != platform::DRIVE_FIXED) {
      std::fprintf(stderr, "Drive %c: is not a fixed drive: it is formatted with FAT instead of NTFS.\n", d.letter);
      fileSystem = WIPE_FS_FAT;
    }
    r->thread = std::make_unique<DriveWipeThread>(r->window.get(), true, settings.passes,
                                                  settings.label ? settings.label->c_str() : nullptr, fileSystem,
                                                  d.letter, std::move(environment));
    // A drive that cannot be opened (or is another run's) is not started;
    // the others are.
    if (const int32_t code = r->thread->GetErrorCode(); code != 0) {
      r->startError = static_cast<uint32_t>(code);
      r->thread.reset();
    } else {
      // The drives' records never interleave in the log.
      r->thread->KeepLogRecordWhole();
      side.SetWorker(runs.size(), r->thread.get());
    }
    runs.push_back(std::move(r));
  }

  // Ctrl-C is the Cancel of every drive that is being overwritten, with the
  // window's question asked once for all, the workers parked meanwhile.
  auto interrupted = [&] {
    std::vector<Run*> cancellable;
    for (auto& r : runs) {
      if (!r->thread || r->thread->Finished()) continue;
      std::lock_guard lock(r->reported.mutex);
      if (r->reported.stage == 1 && !r->reported.endMessage) cancellable.push_back(r.get());
    }
    if (cancellable.empty()) {
      std::fprintf(stderr, "The wipes cannot be cancelled at this stage.\n");
      return;
    }
    for (Run* r : cancellable) r->thread->Suspend();
    if (platform::AskUser(kCancelQuestionText, "Warning", ButtonsYesNo, IconCaution) == ResultYes) {
      for (Run* r : cancellable) r->thread->Terminate();
    }
    for (Run* r : cancellable) r->thread->Resume();
  };

  ProgressLines& lines = side.Lines();
  // The status of drive `i` now: its pass, percent, speed and errors.
  auto statusOf = [&](size_t i) {
    const Run& r = *runs[i];
    if (r.startError != 0) return OutcomeOf(r).text;
    if (!r.progressed) return std::string(side.Ended(i) ? "ended" : "starting");
    char figures[48];
    std::snprintf(figures, sizeof figures, "  %3d%%", static_cast<int>(r.percent));
    std::string status = PhaseText(r.last, settings.passes) + figures;
    const bool moving = r.phase == WP_OVERWRITE || r.phase == WP_VERIFY;
    if (moving && !r.rate.Text().empty() && r.percent < 100) status += "  " + r.rate.Text();
    status += "  errors " + Thousands(r.thread ? r.thread->GetSectorErrorCount() : r.sectorErrors);
    if (side.Ended(i) && lines.OnTerminal()) status += "  (ended)";
    return status;
  };
  auto show = [&] {
    for (size_t i = 0; i < runs.size(); ++i) {
      Run& r = *runs[i];
      std::vector<std::pair<WipeProgress, Clock::time_point>> news;
      {
        std::lock_guard lock(r.reported.mutex);
        news.swap(r.reported.progress);
      }
      if (r.thread) r.totalBytes = r.thread->GetTotalBytes();
      for (const auto& [p, when] : news) {
        if (!r.progressed || p.phase != r.phase || p.passNumber != r.pass) {
          // The pass before is done as far as it went.
          r.bytesBefore = r.progressed ? r.BytesMoved() : 0;
          r.phase = p.phase;
          r.pass = p.passNumber;
          r.percent = 0;
          r.rate.Start(r.totalBytes, when);
        }
        r.progressed = true;
        r.last = p;
        r.percent = p.percent;
        if (r.phase == WP_OVERWRITE || r.phase == WP_VERIFY) {
          r.rate.Update(static_cast<uint64_t>(static_cast<double>(r.totalBytes) * r.percent / 100.0), when);
        }
        // Not on a terminal: a line for every whole percent the drive passes.
        if (!lines.OnTerminal()) {
          lines.SetDrive(i, r.drive.letter, r.drive.identity, statusOf(i), ProgressKey(p.phase, p.passNumber, static_cast<int>(p.percent)));
        }
      }
      if (lines.OnTerminal()) lines.SetDrive(i, r.drive.letter, r.drive.identity, statusOf(i), 0);
    }
  };
  side.Run(nullptr, interrupted, show);

  int status = kClean;
  std::vector<std::vector<std::string>> table{{"Drive", "Identity", "Result", "Errors", "Time", "Average rate"}};
  std::vector<std::string> details;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::unique_ptr<Run>& r = runs[i];
    if (r->thread) {
      r->errorCode = static_cast<uint32_t>(r->thread->GetErrorCode());
      r->sectorErrors = r->thread->GetSectorErrorCount();
      r->totalBytes = r->thread->GetTotalBytes();
      r->record = r->thread->Record();
      r->thread.reset();
    }
    const Outcome outcome = OutcomeOf(*r);
    status = Worst(status, outcome.status);
    const auto took = side.Took(i);
    table.push_back({std::string(1, r->drive.letter) + ":", r->drive.identity, outcome.text,
                     Thousands(r->sectorErrors), Elapsed(took), Rate(r->BytesMoved(), took)});
    if (outcome.status == kFailed) {
      const uint32_t code = r->startError != 0 ? r->startError : r->errorCode;
      const WipeMessageText m = r->startError != 0 ? StartErrorMessage(code) : WipeFailedMessage(code);
      std::string detail = std::string(1, r->drive.letter) + ": " + m.title + " (error " + std::to_string(code) +
                           "): " + m.text;
      std::lock_guard lock(r->reported.mutex);
      if (code == WIPE_ERR_FORMAT_FAILED) {
        for (const std::string& line : r->reported.formatLines) detail += "\n    " + line;
      }
      details.push_back(detail);
    }
  }
  std::printf("\n");
  PrintTable(table);
  for (const std::string& d : details) std::fprintf(stderr, "%s\n", d.c_str());
  // The certificates follow the results; they never change the exit status.
  // A drive that never began has none, and is in the summary as not started.
  std::vector<report::BatchRow> rows;
  bool anyRan = false;
  for (auto& r : runs) {
    const report::WrittenCertificate written =
        WriteRunCertificate(r->record, r->certificate.get(), std::string(1, r->drive.letter) + ": ");
    anyRan = anyRan || r->record.ran;
    rows.push_back(BatchRowOf(r->record, r->certificate.get(), r->record.ran ? r->record.result : "Not started",
                              written));
  }
  if (anyRan) WriteBatchSummary(rows, settings.certificate);
  return status;
}

}  // namespace cli::batch
