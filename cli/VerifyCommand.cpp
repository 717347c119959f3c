// nullifex-cli verify: one verification run headless, with the verify
// window's part played on the terminal: the drive's type, label and size,
// the live dirty and error counts and percentage, the verdict, Stop on
// Ctrl-C, and the result as the exit status.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/Batch.h"
#include "cli/Certificates.h"
#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/ProgressLines.h"
#include "cli/RunArguments.h"
#include "cli/VerifyReport.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/DriveTable.h"
#include "platform/RateMeter.h"
#include "verify/DriveVerifyThread.h"
#include "verify/VerifyDisplay.h"

namespace {

// Exit statuses.
constexpr int kExitClean = 0;        // every unit clean, no read error
constexpr int kExitDirty = 1;        // dirty units or read errors found
constexpr int kExitNotVerified = 2;  // bad arguments, drive not opened, no readable start
constexpr int kExitCancelled = 3;    // stopped before the end

using cli::Thousands;

const std::string kUsageText = std::string("verify E: [F: ...] [--quick] [--list-dirty] ") + cli::kCertificateUsage;
const char* const kUsage = kUsageText.c_str();

struct Options {
  char letter = 0;
  std::vector<char> letters;  // several: the drives are verified side by side
  bool quick = false;
  bool listDirty = false;
  cli::CertificateRequest certificate;
};

bool Parse(const std::vector<std::string>& args, Options& o, std::string& error) {
  auto flag = [](bool& target) {
    return [&target](const std::string&, std::string&) {
      target = true;
      return true;
    };
  };
  cli::RunArguments run;
  if (!cli::ParseRunArguments(args, {{"--quick", false, flag(o.quick)}, {"--list-dirty", false, flag(o.listDirty)}},
                              run, error)) {
    return false;
  }
  o.letters = run.letters;
  o.letter = run.letters.front();
  o.certificate = run.certificate;
  if (o.listDirty && o.letters.size() > 1) {
    error = "--list-dirty takes one drive";
    return false;
  }
  return true;
}

// The run's progress line: the percent, the dirty and error counts so far,
// and the rate and time left while the run goes, as under the window's meter.
class LiveLine {
 public:
  LiveLine(char letter, uint64_t totalBytes) : letter_(letter), totalBytes_(totalBytes) {}

  cli::ProgressLines& Lines() { return lines_; }

  // `covered`: the part of the volume covered so far (0 to 1), finer than
  // the whole percent, as the window's rate takes it. The rate and time left
  // count from when the scan began reading (`thread` says when): the opening
  // before it covers nothing.
  void Show(int percent, const DriveVerifyThread& thread, uint32_t dirty, uint32_t errors) {
    if (!started_) {
      platform::RateMeter::Clock::time_point began;
      if (thread.PassBegan(&began)) {
        rate_.Start(totalBytes_, began, /*readAhead=*/true);
        started_ = true;
      }
    }
    if (started_ && percent < 100) {
      rate_.Update(static_cast<uint64_t>(static_cast<double>(totalBytes_) * thread.CoveredFraction()),
                   platform::RateMeter::Clock::now());
    }
    const std::string rate = percent < 100 && !rate_.Text().empty() ? "  " + rate_.Text() : "";
    char figures[48];
    std::snprintf(figures, sizeof figures, "Verifying drive %c:  %3d%%", letter_, percent);
    lines_.Set(0, figures + std::string("  dirty sectors ") + Thousands(dirty) + "  errors " + Thousands(errors) + rate,
               percent);
    lines_.Redraw(percent >= 100);
  }

 private:
  char letter_;
  uint64_t totalBytes_;
  cli::ProgressLines lines_{1};
  platform::RateMeter rate_;
  bool started_ = false;
};

int AskOnTerminal(const std::string& text, const std::string& title, int buttons) {
  const bool yesNo = buttons == ButtonsYesNo;
  std::fprintf(stderr, "\n%s\n%s\n%s ", cli::Printable(title).c_str(), cli::Printable(text, true).c_str(),
               yesNo ? "[y]es/[n]o?" : "[o]k");
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "\n");
    return yesNo ? ResultNo : ResultOk;  // the box's Escape answer
  }
  if (!yesNo) return ResultOk;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? ResultYes : ResultNo;
}

// Dirty units as runs of sectors, one run a line, never past the drive's
// last sector (an NTFS unit past the volume's last whole cluster may be
// shorter than a cluster).
void ListDirty(CDirtyBitmap& set, uint32_t sectorsPerUnit, uint64_t lastSector) {
  uint64_t runStart = 0, runEnd = 0;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    if (runStart == runEnd) {
      std::printf("%llu\n", static_cast<unsigned long long>(runStart));
    } else {
      std::printf("%llu-%llu\n", static_cast<unsigned long long>(runStart), static_cast<unsigned long long>(runEnd));
    }
  };
  auto add = [&](uint64_t unit) {
    const uint64_t first = unit * sectorsPerUnit;
    if (first > lastSector) return;
    const uint64_t last = std::min<uint64_t>(first + sectorsPerUnit - 1, lastSector);
    if (open && first == runEnd + 1) {
      runEnd = last;
      return;
    }
    flush();
    runStart = first;
    runEnd = last;
    open = true;
  };
  const uint64_t n = set.BitCount();
  for (uint64_t u = set.FindFirst(); u < n; u = set.FindNext()) add(u);
  // Browsing never visits the set's extra position, which is the last
  // sector of a raw or FAT volume; the list must not leave it out.
  if (set.IsDirty(n)) add(n);
  flush();
}

int RunVerifyCommand(const std::vector<std::string>& args) {
  Options o;
  std::string error;
  if (!Parse(args, o, error)) {
    std::fprintf(stderr, "nullifex-cli verify: %s\nusage: nullifex-cli %s\n", error.c_str(), kUsage);
    return kExitNotVerified;
  }
  if (!platform::DriveTable::Load().Find(o.letter)) {
    std::fprintf(stderr, "nullifex-cli verify: there is no drive %c:\n", o.letter);
    return kExitNotVerified;
  }

  auto answer = [](const std::string& text, const std::string& title, int buttons, int) {
    return AskOnTerminal(text, title, buttons);
  };
  if (o.letters.size() > 1) return cli::batch::RunVerify(o.letters, o.quick, o.certificate, answer);

  // The progress line makes way for a question.
  std::unique_ptr<LiveLine> live;
  cli::EngineSession session([&](const std::string& text, const std::string& title, int buttons, int icon) {
    if (live) live->Lines().Release();
    return answer(text, title, buttons, icon);
  });
  platform::EventLoop& loop = session.loop;

  cli::VerifyReport d;
  platform::LoopMessageTarget window(loop, [&](uint32_t message, uintptr_t code, intptr_t value) -> intptr_t {
    if (message == WM_VERIFY_NOTIFY) d.Take(code, value);
    return 0;
  });

  const auto certificate = cli::DescribeDrive(o.letter, o.certificate);
  auto thread = std::make_unique<DriveVerifyThread>(true, o.quick, o.letter, &window);
  if (!thread->Opened()) {
    const bool inUse = thread->OpenError() == errc::kDriveLocked;
    thread.reset();
    if (inUse) {
      std::fprintf(stderr, "Error: Another wipe or verification of drive %c: is running (error 108).\n", o.letter);
      return kExitNotVerified;
    }
    std::fprintf(stderr, "Error: %s\n", UnreadableDriveText(o.letter).c_str());
    return kExitNotVerified;
  }

  cli::InterruptCatcher interrupt;

  live = std::make_unique<LiveLine>(o.letter, thread->TotalSectors() * platform::kSectorBytes);
  thread->Resume();
  // Ctrl-C is the window's Stop answered Yes: the worker parks, is asked to
  // terminate and runs on to its last messages, which are still shown.
  loop.RunUntil([&] {
    if (interrupt.Interrupted() && !thread->IsTerminateRequested()) {
      thread->Suspend();
      live->Lines().Say("Stopping the verification of drive " + std::string(1, o.letter) + ":.");
      thread->Terminate();
      thread->Resume();
    }
    live->Show(d.percent, *thread, thread->DirtySectorsSoFar(), d.errors);
    return d.finished;
  });
  thread->WaitFor();
  loop.ProcessPending();
  interrupt.Restore();
  live->Show(d.percent, *thread, thread->DirtySectorsSoFar(), d.errors);
  live->Lines().Release();

  const uint32_t sectorsPerUnit = thread->SectorsPerUnit();
  const VerifySample sample = thread->Sample();
  const bool setUnavailable = thread->SetUnavailable();
  const uint64_t total = thread->TotalSectors();
  const report::RunRecord record = thread->Record();
  thread.reset();

  std::printf("Drive:          %c:\n", o.letter);
  std::printf("Drive Type:     %s\n", d.type.c_str());
  std::printf("Drive Label:    %s\n", cli::Printable(d.label).c_str());
  std::printf("Drive Size:     %s\n", d.size.c_str());
  std::printf("Cluster Size:   %s\n", d.clusterSize.c_str());
  std::printf("Dirty Sectors:  %s\n", Thousands(d.dirtySectors).c_str());
  std::printf("Drive Errors:   %s\n", Thousands(d.errors).c_str());
  std::printf("Progress:       %d%% (%s)\n", d.percent, d.percent >= 100 ? "Finished" : "Cancelled");

  int status;
  const bool anyDirty = d.dirty && d.dirty->DirtyCount() != 0;
  if (d.notReady != 0) {
    std::printf("Report:         %s (error %ld): %s\n", kDriveNotReadyTitle, static_cast<long>(d.notReady),
                kDriveNotReadyText);
    status = kExitNotVerified;
  } else if (d.unreadable) {
    std::printf("Report:         There were too many dirty sectors on the drive.  Nullifex cannot continue to "
                "verify this drive.\n");
    status = kExitNotVerified;
  } else if (setUnavailable || !d.finished) {
    std::printf("Report:         Not enough memory to verify this drive.\n");
    status = kExitNotVerified;
  } else if (anyDirty || d.errors > 0) {
    std::printf("Report:         %s\n", DirtyReportText(d.dirtySectors, total, true, sample).c_str());
    status = d.cancelled ? kExitCancelled : kExitDirty;
  } else if (d.cancelled || d.percent < 100) {
    std::printf("Report:         Verification Process Cancelled\n");
    status = kExitCancelled;
  } else {
    std::printf("Report:         %s\n", CleanReportText(sample).c_str());
    status = kExitClean;
  }
  if (o.listDirty && d.dirty) {
    std::printf("Dirty sector list:\n");
    ListDirty(*d.dirty, sectorsPerUnit, total);
  }
  std::fflush(stdout);
  cli::WriteRunCertificate(record, certificate.get());
  return status;
}

}  // namespace

const std::string kHelpText =
    std::string(
        "    --quick                judge a sample: 1 in 640 sectors, 1 in 10 NTFS clusters\n"
        "                           (default: every sector or cluster)\n"
        "    --list-dirty           print the dirty sectors, a run a line (default: the counts only)\n") +
    cli::kCertificateHelp +
    "    exit status: 0 clean, 1 dirty units or read errors found, 2 not verified (no such drive,\n"
    "    unreadable, wrong arguments), 3 cancelled (Ctrl-C)\n"
    "    several drives are verified side by side (--list-dirty takes one); the exit status is then\n"
    "    the worst drive's, from best to worst 0, 1, 3, 2\n";

NFX_CLI_COMMAND(verify, "verify", kUsage, RunVerifyCommand, kHelpText.c_str())
