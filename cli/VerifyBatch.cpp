// nullifex-cli verify E: F: ...: the drives verified side by side, each by a
// verify thread of its own, with a status line per drive, Ctrl-C as the Stop
// of every drive, a summary table and the worst drive's exit status.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CliSupport.h"
#include "cli/VerifyReport.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/RateMeter.h"
#include "verify/DriveVerifyThread.h"
#include "verify/VerifyDisplay.h"
#include "verify/VerifyMessages.h"

namespace cli::batch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClean = 0;
constexpr int kDirty = 1;
constexpr int kNotVerified = 2;
constexpr int kCancelled = 3;

// What one drive's worker has posted, as the verify window keeps it, and
// the percentages not yet shown.
struct Reported {
  std::mutex mutex;
  VerifyReport report;
  std::vector<int> percents;
};

class DriveWindow : public platform::MessageTarget {
 public:
  DriveWindow(platform::EventLoop& loop, Reported& reported) : loop_(loop), reported_(reported) {}
  void Post(uint32_t message, uintptr_t code, intptr_t value) override {
    if (message != WM_VERIFY_NOTIFY) return;
    {
      // Taken here, on the worker's thread, while the texts it names live.
      std::lock_guard lock(reported_.mutex);
      reported_.report.Take(code, value);
      if (code == VN_PROGRESS) reported_.percents.push_back(reported_.report.percent);
    }
    loop_.Post([] {});
  }
  intptr_t Send(uint32_t message, uintptr_t code, intptr_t value) override {
    Post(message, code, value);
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
  std::unique_ptr<DriveVerifyThread> thread;
  // What the drive is, read before the run begins.
  std::unique_ptr<report::RunCertificate> certificate;
  report::RunRecord record;
  uint32_t openError = 0;
  bool notStarted = false;
  uint64_t totalSectors = 0;
  bool setUnavailable = false;
  platform::RateMeter rate;
  bool rateStarted = false;
};

struct Outcome {
  int status;
  std::string text;
};

Outcome OutcomeOf(Run& r) {
  if (r.notStarted) {
    return {kNotVerified, r.openError == errc::kDriveLocked
                              ? "not started: another run holds the drive (error 108)"
                              : "not started: the drive could not be opened (error " + std::to_string(r.openError) + ")"};
  }
  std::lock_guard lock(r.reported.mutex);
  const VerifyReport& d = r.reported.report;
  const bool anyDirty = d.dirty && d.dirty->DirtyCount() != 0;
  if (d.notReady != 0) {
    return {kNotVerified, std::string("not verified: ") + kDriveNotReadyTitle + " (error " +
                              std::to_string(d.notReady) + ")"};
  }
  if (d.unreadable) return {kNotVerified, "too many dirty sectors to go on"};
  if (r.setUnavailable || !d.finished) return {kNotVerified, "not enough memory to verify"};
  if (anyDirty || d.errors > 0) {
    return {d.cancelled ? kCancelled : kDirty,
            std::to_string(NotCleanPercent(d.dirtySectors, r.totalSectors)) + "% not clean" +
                (d.cancelled ? " (stopped)" : "")};
  }
  if (d.cancelled || d.percent < 100) return {kCancelled, "stopped"};
  return {kClean, "100% clean"};
}

}  // namespace

int RunVerify(const std::vector<char>& letters, bool quick, const CertificateRequest& certificate,
              const platform::AskUserFunction& answer) {
  std::vector<Drive> drives;
  std::string error;
  if (!CheckLetters(letters, false, drives, error)) {
    std::fprintf(stderr, "nullifex-cli verify: %s\n", error.c_str());
    return kNotVerified;
  }

  SideBySide side(drives, answer);
  std::vector<std::unique_ptr<Run>> runs;
  for (const Drive& d : drives) {
    auto r = std::make_unique<Run>();
    r->drive = d;
    r->window = std::make_unique<DriveWindow>(side.Loop(), r->reported);
    r->certificate = DescribeDrive(d.letter, certificate);
    r->thread = std::make_unique<DriveVerifyThread>(true, quick, d.letter, r->window.get());
    if (!r->thread->Opened()) {
      r->openError = r->thread->OpenError();
      r->notStarted = true;
      r->thread.reset();
    } else {
      r->totalSectors = r->thread->TotalSectors();
      // The drives' records never interleave in the log.
      r->thread->KeepLogRecordWhole();
      side.SetWorker(runs.size(), r->thread.get());
    }
    runs.push_back(std::move(r));
  }

  // Ctrl-C is the window's Stop answered Yes, for every drive: each worker
  // parks, is asked to end and runs on to its last messages.
  auto interrupted = [&] {
    std::fprintf(stderr, "Stopping the verification of every drive.\n");
    for (auto& r : runs) {
      if (!r->thread || r->thread->Finished()) continue;
      r->thread->Suspend();
      r->thread->Terminate();
      r->thread->Resume();
    }
  };
  ProgressLines& lines = side.Lines();
  auto statusOf = [&](size_t i, int percent, uint32_t errors) {
    const Run& r = *runs[i];
    if (r.notStarted) return OutcomeOf(*runs[i]).text;
    char figures[48];
    std::snprintf(figures, sizeof figures, "Verifying  %3d%%", percent);
    std::string status = figures;
    if (!r.rate.Text().empty() && percent < 100) status += "  " + r.rate.Text();
    status += "  dirty sectors " + Thousands(r.thread ? r.thread->DirtySectorsSoFar() : 0) + "  errors " +
              Thousands(errors);
    if (side.Ended(i) && lines.OnTerminal()) status += "  (ended)";
    return status;
  };
  auto show = [&] {
    for (size_t i = 0; i < runs.size(); ++i) {
      Run& r = *runs[i];
      std::vector<int> news;
      int percent;
      uint32_t errors;
      {
        std::lock_guard lock(r.reported.mutex);
        news.swap(r.reported.percents);
        percent = r.reported.report.percent;
        errors = r.reported.report.errors;
      }
      // The rate and time left count from when the scan began reading (the
      // opening before it covers nothing), on the part covered so far, finer
      // than the whole percent, as the single drive's line takes them.
      const uint64_t total = r.totalSectors * platform::kSectorBytes;
      Clock::time_point began;
      if (!r.rateStarted && r.thread && r.thread->PassBegan(&began)) {
        r.rate.Start(total, began, /*readAhead=*/true);
        r.rateStarted = true;
      }
      if (r.rateStarted && r.thread && percent < 100) {
        r.rate.Update(static_cast<uint64_t>(static_cast<double>(total) * r.thread->CoveredFraction()), Clock::now());
      }
      // Not on a terminal: a line for every whole percent the drive passes.
      for (const int p : news) {
        if (!lines.OnTerminal()) lines.SetDrive(i, r.drive.letter, r.drive.identity, statusOf(i, p, errors), p);
      }
      if (lines.OnTerminal()) lines.SetDrive(i, r.drive.letter, r.drive.identity, statusOf(i, percent, errors), 0);
    }
  };
  side.Run(nullptr, interrupted, show);

  int status = kClean;
  std::vector<std::vector<std::string>> table{
      {"Drive", "Identity", "File system", "Result", "Dirty sectors", "Errors", "Time", "Average rate"}};
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::unique_ptr<Run>& r = runs[i];
    if (r->thread) {
      r->setUnavailable = r->thread->SetUnavailable();
      r->record = r->thread->Record();
      r->thread.reset();
    }
    const Outcome outcome = OutcomeOf(*r);
    status = Worst(status, outcome.status);
    const auto took = side.Took(i);
    std::lock_guard lock(r->reported.mutex);
    const VerifyReport& d = r->reported.report;
    const double scanned = static_cast<double>(r->totalSectors * platform::kSectorBytes) * d.percent / 100.0;
    table.push_back({std::string(1, r->drive.letter) + ":", r->drive.identity, r->notStarted ? "-" : d.type,
                     outcome.text, Thousands(d.dirtySectors), Thousands(d.errors), Elapsed(took),
                     Rate(scanned, took)});
  }
  std::printf("\n");
  PrintTable(table);
  std::vector<report::BatchRow> rows;
  bool anyRan = false;
  for (auto& r : runs) {
    const report::WrittenCertificate written =
        WriteRunCertificate(r->record, r->certificate.get(), std::string(1, r->drive.letter) + ": ");
    anyRan = anyRan || r->record.ran;
    report::RunRecord record = r->record;
    record.kind = report::RunRecord::Kind::kVerify;
    rows.push_back(BatchRowOf(record, r->certificate.get(), record.ran ? record.result : "Not started", written));
  }
  if (anyRan) WriteBatchSummary(rows, certificate);
  return status;
}

}  // namespace cli::batch
