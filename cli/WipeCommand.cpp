// nullifex-cli wipe: one wipe run headless, with the wipe window's part
// played on the terminal: progress lines, the questions, Cancel on Ctrl-C,
// and the result as the exit status.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Batch.h"
#include "cli/Certificates.h"
#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/ProgressLines.h"
#include "cli/RunArguments.h"
#include "platform/AskUser.h"
#include "platform/Dispatcher.h"
#include "platform/DriveIdentity.h"
#include "platform/ErrorCodes.h"
#include "platform/DrivePin.h"
#include "platform/DriveTable.h"
#include "platform/OsVersion.h"
#include "platform/RateMeter.h"
#include "drive/CDriveController.h"
#include "verify/VolumeContents.h"
#include "wipe/DriveWipeThread.h"
#include "wipe/WipeTexts.h"

namespace {

// Exit statuses.
constexpr int kExitClean = 0;      // finished, no error
constexpr int kExitMayNotBeClean = 1;  // finished, but with an error code
constexpr int kExitFailed = 2;     // refused, failed, or bad arguments
constexpr int kExitCancelled = 3;  // stopped early

const std::string kUsageText =
    std::string("wipe E: [F: ...] [--passes 1|3|7|12] [--fs fat|ntfs] [--label TEXT] [--no-format] [--yes] [--verbose] ") +
    cli::kCertificateUsage;
const char* const kUsage = kUsageText.c_str();

struct Options {
  char letter = 0;
  std::vector<char> letters;  // several: the drives are wiped side by side
  int passes = 1;
  int fileSystem = WIPE_FS_FAT;
  std::optional<std::string> label;
  bool format = true;
  bool yes = false;
  bool verbose = false;  // the format tool's own lines on the terminal too
  cli::CertificateRequest certificate;
};

bool Parse(const std::vector<std::string>& args, Options& o, std::string& error) {
  auto flag = [](bool& target, bool value) {
    return [&target, value](const std::string&, std::string&) {
      target = value;
      return true;
    };
  };
  const std::vector<cli::RunOption> options{
      {"--passes", true,
       [&](const std::string& v, std::string& e) {
         if (v != "1" && v != "3" && v != "7" && v != "12") {
           e = "--passes must be 1, 3, 7 or 12";
           return false;
         }
         o.passes = std::stoi(v);
         return true;
       }},
      {"--fs", true,
       [&](const std::string& v, std::string& e) {
         if (v == "fat" || v == "FAT") {
           o.fileSystem = WIPE_FS_FAT;
         } else if (v == "ntfs" || v == "NTFS") {
           o.fileSystem = WIPE_FS_NTFS;
         } else {
           e = "--fs must be fat or ntfs";
           return false;
         }
         return true;
       }},
      {"--label", true,
       [&](const std::string& v, std::string&) {
         o.label = v;
         return true;
       }},
      {"--no-format", false, flag(o.format, false)},
      {"--yes", false, flag(o.yes, true)},
      {"--verbose", false, flag(o.verbose, true)},
  };
  cli::RunArguments run;
  if (!cli::ParseRunArguments(args, options, run, error)) return false;
  o.letters = run.letters;
  o.letter = run.letters.front();
  o.certificate = run.certificate;
  return true;
}

const char* ButtonWords(int buttons) {
  switch (buttons) {
    case ButtonsOkCancel: return "[o]k/[c]ancel";
    case ButtonsYesNo: return "[y]es/[n]o";
    case ButtonsOk: return "[o]k";
    default: return "[y]es/[n]o/[c]ancel";
  }
}

// The box's default answer: what a user who agrees to everything clicks.
int AgreeingAnswer(int buttons) {
  switch (buttons) {
    case ButtonsYesNo:
    case ButtonsYesAllNoAbort: return ResultYes;
    case ButtonsAbortRetryIgnore: return ResultIgnore;
    case ButtonsRetryCancel: return ResultRetry;
    default: return ResultOk;
  }
}

int EscapeAnswer(int buttons) {
  return (buttons == ButtonsYesNo || buttons == ButtonsYesAllNoAbort) ? ResultNo
         : buttons == ButtonsOk                                        ? ResultOk
                                                                       : ResultCancel;
}

int AskOnTerminal(const std::string& text, const std::string& title, int buttons) {
  for (;;) {
    // A question may quote a label, a device's model or a path.
    std::fprintf(stderr, "\n%s\n%s\n%s? ", cli::Printable(title).c_str(), cli::Printable(text, true).c_str(),
                 ButtonWords(buttons));
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::fprintf(stderr, "\n");
      return EscapeAnswer(buttons);
    }
    std::string w;
    for (char c : line) {
      if (!std::isspace(static_cast<unsigned char>(c))) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if ((w == "y" || w == "yes") && buttons != ButtonsOkCancel && buttons != ButtonsOk) return ResultYes;
    if ((w == "n" || w == "no") && buttons != ButtonsOkCancel && buttons != ButtonsOk) return ResultNo;
    if ((w == "o" || w == "ok") && (buttons == ButtonsOkCancel || buttons == ButtonsOk)) return ResultOk;
    if ((w == "c" || w == "cancel") && buttons != ButtonsYesNo && buttons != ButtonsOk) return ResultCancel;
  }
}

// The engine's questions answered on the terminal, or with --yes as a user
// who agrees to everything would, each answer shown.
platform::AskUserFunction Answerer(bool yes) {
  return [yes](const std::string& text, const std::string& title, int buttons, int /*icon*/) {
    if (!yes) return AskOnTerminal(text, title, buttons);
    const int answer = AgreeingAnswer(buttons);
    std::fprintf(stderr, "\n%s: %s -> %s\n", cli::Printable(title).c_str(), cli::Printable(text, true).c_str(),
                 answer == ResultYes ? "Yes" : answer == ResultOk ? "Ok" : "go on");
    return answer;
  };
}

std::string PhaseText(const WipeProgress& p, char letter, int passes) {
  const std::string d = std::string(1, letter) + ":";
  switch (p.phase) {
    case WP_OVERWRITE:
      return "Wipe Progress on Drive " + d + "  Overwrite " + std::to_string(p.passNumber) + " of " +
             std::to_string(passes);
    case WP_VERIFY: return "Verification Progress on Drive " + d;
    case WP_FORMAT: return "Format Progress on Drive " + d;
    case WP_ERASE_FILES:
      return "Erasing files on Drive " + d + "  Overwrite " + std::to_string(p.passNumber) + " of " +
             std::to_string(passes);
    case WP_CLEANUP: return "Cleaning up";
    default: return {};
  }
}

// The window's side of the run: a progress line per phase and pass, the
// one before left standing when the next begins.
class Console {
 public:
  Console(char letter, int passes) : letter_(letter), passes_(passes) {}

  cli::ProgressLines& Lines() { return lines_; }

  void Progress(const WipeProgress& p, uint64_t totalBytes) {
    const auto now = platform::RateMeter::Clock::now();
    if (p.phase != phase_ || p.passNumber != pass_) {
      lines_.Release();
      phase_ = p.phase;
      pass_ = p.passNumber;
      rate_.Start(totalBytes, now);
    }
    // An unknown phase keeps the words of the one before: only the figure changes.
    if (std::string words = PhaseText(p, letter_, passes_); !words.empty()) words_ = std::move(words);
    std::string line = words_;
    char figures[64];
    std::snprintf(figures, sizeof figures, "  %3d%%", static_cast<int>(p.percent));
    line += figures;
    // The speed and time left of a pass or read-back, as under the window's bar.
    if (p.phase == WP_OVERWRITE || p.phase == WP_VERIFY) {
      rate_.Update(static_cast<uint64_t>(static_cast<double>(totalBytes) * p.percent / 100.0), now);
      // As under the window's bar: this pass's time left and the whole run's.
      uint64_t after = 0;
      if (p.phase == WP_OVERWRITE) {
        after = totalBytes * static_cast<uint64_t>(std::max(0, passes_ - p.passNumber)) + (passes_ == 3 ? totalBytes : 0);
      }
      // A finished pass's line stands: it keeps no time left, as the
      // verify's and the batch's lines do not.
      const std::string rate = p.percent < 100 ? RunRateText(rate_, after) : std::string();
      if (!rate.empty()) line += "  " + rate;
    }
    lines_.Set(0, line, cli::ProgressKey(p.phase, p.passNumber, static_cast<int>(p.percent)));
    lines_.Redraw(p.percent >= 100);
  }

 private:
  char letter_;
  int passes_;
  int phase_ = -1;
  int32_t pass_ = -1;
  platform::RateMeter rate_;
  std::string words_;
  cli::ProgressLines lines_{1};
};

// The format tool's last lines, kept to say why a format failed.
struct FormatterLines {
  static constexpr size_t kKept = 40;
  std::mutex mutex;
  std::deque<std::string> lines;
  std::deque<std::string> toShow;  // --verbose: not yet on the terminal
};

void PrintMessage(const WipeMessageText& m, uint32_t code) {
  std::fprintf(stderr, "%s (error %u): %s\n", cli::Printable(m.title).c_str(), code,
               cli::Printable(m.text, true).c_str());
}

bool Confirm(char letter, const std::optional<platform::DrivePin>& pin, int step, const std::string& contents) {
  // Under the letter, what it stands for: the node or image, its size, the
  // device's maker and model, as the letter was resolved.
  const std::string text = "Confirmation " + std::to_string(step) +
                           " of 2\nYou have selected to wipe\nDrive " + std::string(1, letter) + ":\n" +
                           (pin ? platform::DescribeDrive(platform::IdentifyDrive(pin->entry))
                                : platform::DescribeDriveLetter(letter)) +
                           "\nHolds: " + contents +
                           "\nAll the data stored on this disk will be permanently erased and will not be "
                           "recoverable!\nAre you sure you want to proceed?";
  return AskOnTerminal(text, "Nullifex", ButtonsYesNo) == ResultYes;
}

int RunWipe(const std::vector<std::string>& args) {
  Options o;
  std::string error;
  if (!Parse(args, o, error)) {
    std::fprintf(stderr, "nullifex-cli wipe: %s\nusage: nullifex-cli %s\n", error.c_str(), kUsage);
    return kExitFailed;
  }

  if (o.letters.size() > 1) {
    cli::batch::WipeSettings settings;
    settings.passes = o.passes;
    settings.fileSystem = o.fileSystem;
    settings.label = o.label;
    settings.format = o.format;
    settings.yes = o.yes;
    settings.certificate = o.certificate;
    return cli::batch::RunWipe(o.letters, settings, Answerer(o.yes));
  }

  // The system drive and every drive on the system's disks are refused
  // before anything is opened, by the same rule as the wipe window's.
  const platform::DriveTable table = platform::DriveTable::Load();
  if (!table.SystemNotice().empty()) std::fprintf(stderr, "%s\n", table.SystemNotice().c_str());
  if (table.RefusedForWipe(o.letter)) {
    PrintMessage(StartErrorMessage(WIPE_ERR_SYSTEM_DRIVE), WIPE_ERR_SYSTEM_DRIVE);
    return kExitFailed;
  }
  // A letter the drive table does not have is a typing slip, not an error
  // of the drive: said as such, before any question or plan.
  if (!table.Find(o.letter)) {
    std::fprintf(stderr, "nullifex-cli wipe: there is no drive %c:\n", o.letter);
    return kExitFailed;
  }
  // NTFS is offered for fixed drives only, as in the wizard; asked for on
  // any other drive, the drive is formatted FAT and the person is told.
  if (o.format && o.fileSystem == WIPE_FS_NTFS && table.GetDriveType(o.letter) != platform::DRIVE_FIXED) {
    std::fprintf(stderr, "Drive %c: is not a fixed drive: it is formatted with FAT instead of NTFS.\n", o.letter);
    o.fileSystem = WIPE_FS_FAT;
  }
  // The letter is resolved once, here, to the device or image it names;
  // the run works on that and stops if the letter comes to name another.
  // A letter that resolves to nothing (a missing image) goes on to the
  // open, which says why it cannot be wiped.
  const std::optional<platform::DrivePin> pin = platform::PinDrive(table, o.letter);
  // What the drive holds now, read once with the drive opened read-only.
  const std::string contents = o.yes ? std::string() : DescribeDriveContents(o.letter);
  if (!o.yes && (!Confirm(o.letter, pin, 1, contents) || !Confirm(o.letter, pin, 2, contents))) {
    std::fprintf(stderr, "Nothing was written to drive %c:.\n", o.letter);
    return kExitCancelled;
  }

  Console console(o.letter, o.passes);
  // The progress line makes way for a question.
  cli::EngineSession session([&console, ask = Answerer(o.yes)](const std::string& text, const std::string& title,
                                                               int buttons, int icon) {
    console.Lines().Release();
    return ask(text, title, buttons, icon);
  });
  platform::EventLoop& loop = session.loop;

  int stage = 0;
  std::optional<uint32_t> endMessage;
  uintptr_t endWParam = 0;
  intptr_t endLParam = 0;
  std::unique_ptr<DriveWipeThread> thread;

  platform::LoopMessageTarget window(loop, [&](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    switch (message) {
      case WM_WIPE_PROGRESS:
        console.Progress(*reinterpret_cast<const WipeProgress*>(wParam), thread ? thread->GetTotalBytes() : 0);
        break;
      case WM_WIPE_STAGE:
        ++stage;
        break;
      case WM_WIPE_FINISHED:
      case WM_WIPE_FAILED:
        if (!endMessage) {
          endMessage = message;
          endWParam = wParam;
          endLParam = lParam;
        }
        break;
      default:
        break;
    }
    return 0;
  });

  // What the drive is, read before anything is written to it.
  const auto certificate = cli::DescribeDrive(o.letter, o.certificate);
  if (o.format) {
    // What the format will make, said before it is made: the FAT type the
    // size picks and the label as the file system can hold it.
    uint64_t size = 0;
    if (const auto entry = table.Find(o.letter)) size = platform::IdentifyDrive(*entry).sizeBytes.value_or(0);
    const bool nt = platform::GetVersionInfo().platformId == platform::kPlatformNT;
    const FormatPlan plan = PlanFormat(size, table.GetDriveType(o.letter) == platform::DRIVE_REMOVABLE, nt, o.fileSystem,
                                       o.label ? o.label->c_str() : nullptr);
    std::fprintf(stderr, "%s\n", FormatPlanText(o.letter, plan, o.label ? *o.label : "CLEANED").c_str());
  }
  FormatterLines formatterLines;
  DriveWipeThread::Environment environment;
  environment.pin = pin;
  // The format tool's own lines are for whoever asks for them; they would
  // otherwise interleave with the progress and the verdict.
  // A failed format still shows them, as the reason it failed.
  // With --verbose they are shown by the main thread, below the progress line.
  environment.formatText = [verbose = o.verbose, &formatterLines, &loop](const std::string& line) {
    std::lock_guard lock(formatterLines.mutex);
    if (verbose) {
      formatterLines.toShow.push_back(line);
      loop.Post([] {});
      return;
    }
    if (formatterLines.lines.size() == FormatterLines::kKept) formatterLines.lines.pop_front();
    formatterLines.lines.push_back(line);
  };
  auto showFormatterLines = [&] {
    std::deque<std::string> lines;
    {
      std::lock_guard lock(formatterLines.mutex);
      lines.swap(formatterLines.toShow);
    }
    for (const std::string& line : lines) console.Lines().Say("  " + cli::Printable(line));
  };
  environment.formatWhenFinished = o.format;
  thread = std::make_unique<DriveWipeThread>(&window, true, o.passes, o.label ? o.label->c_str() : nullptr,
                                             o.fileSystem, o.letter, std::move(environment));
  if (const int32_t code = thread->GetErrorCode(); code != 0) {
    thread.reset();
    PrintMessage(StartErrorMessage(static_cast<uint32_t>(code)), static_cast<uint32_t>(code));
    return kExitFailed;
  }

  cli::InterruptCatcher interrupt;

  const auto began = std::chrono::steady_clock::now();
  auto Elapsed = [&began] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
  };
  thread->Resume();
  // Ctrl-C is the window's Cancel: only while the drive is being
  // overwritten, with the same question, the worker parked while it is asked.
  auto handleInterrupt = [&] {
    if (!interrupt.Interrupted()) return;
    interrupt.Clear();
    if (stage != 1 || endMessage) {
      console.Lines().Say("The wipe cannot be cancelled at this stage.");
      return;
    }
    thread->Suspend();
    console.Lines().Release();
    if (platform::AskUser(kCancelQuestionText, "Warning", ButtonsYesNo, IconCaution) == ResultYes) {
      thread->Terminate();
    }
    thread->Resume();
  };
  // The run is over when the worker has returned; the end message comes
  // first, and anything it sends after that is still answered.
  loop.RunUntil([&] {
    handleInterrupt();
    showFormatterLines();
    return thread->Finished();
  });
  loop.ProcessPending();
  thread->WaitFor();
  interrupt.Restore();
  showFormatterLines();
  console.Lines().Release();

  const uint32_t code = static_cast<uint32_t>(thread->GetErrorCode());
  const uint32_t errors = thread->GetSectorErrorCount();
  const bool passesBegan = thread->PassesBegan();
  const bool passesDone = thread->PassesDone();
  const report::RunRecord record = thread->Record();
  thread.reset();
  // The certificate follows the result; it never changes the exit status.
  struct CertificateAtExit {
    const report::RunRecord& record;
    const report::RunCertificate* certificate;
    ~CertificateAtExit() { cli::WriteRunCertificate(record, certificate); }
  } certificateAtExit{record, certificate.get()};

  if (!endMessage) {
    PrintMessage(WipeFailedMessage(code), code);
    return kExitFailed;
  }
  if (*endMessage == WM_WIPE_FAILED) {
    if (code == errc::kWipeFormatFailed && !o.verbose) {
      // Every attempt says much the same: each line once.
      std::lock_guard lock(formatterLines.mutex);
      std::vector<std::string> said;
      for (const auto& line : formatterLines.lines) {
        if (std::find(said.begin(), said.end(), line) != said.end()) continue;
        said.push_back(line);
        std::fprintf(stderr, "  %s\n", cli::Printable(line).c_str());
      }
    }
    // As the window does, the code is the thread's, not the message's.
    PrintMessage(WipeFailedMessage(code), code);
    return kExitFailed;
  }
  if (endWParam != 0) {
    std::fprintf(stderr, "The wipe of drive %c: was stopped.  %s\n", o.letter,
                 CancelledWipeState(passesBegan, passesDone).c_str());
    return kExitCancelled;
  }
  if (endLParam != 0) {
    std::fprintf(stderr, "Finished. %s (error %ld, %u sector errors)\n%s\n", kWipeMayNotBeCleanText,
                 static_cast<long>(endLParam), errors, ElapsedText(Elapsed()).c_str());
    return kExitMayNotBeClean;
  }
  std::fprintf(stderr, "Finished. %s\n%s\n", kWipeCleanText, ElapsedText(Elapsed()).c_str());
  return kExitClean;
}

}  // namespace

const std::string kHelpText =
    std::string(
        "    --passes N             overwrites of every sector: 1, 3, 7 or 12 (default 1)\n"
        "    --fs fat|ntfs          the file system made afterwards (default fat; ntfs on fixed drives\n"
        "                           only, any other drive is formatted FAT)\n"
        "    --label TEXT           the new volume label (default CLEANED)\n"
        "    --no-format            leave the drive without a file system (default: format it)\n"
        "    --yes                  do not ask (default: ask twice on the terminal; no answer is No)\n"
        "    --verbose              show the format tool's own lines (default: only when the format fails)\n") +
    cli::kCertificateHelp +
    "    exit status: 0 the drive is clean, 1 finished with an error (the drive may not be clean),\n"
    "    2 refused or failed (no such drive, wrong arguments), 3 cancelled (a question declined,\n"
    "    or Ctrl-C while the drive is being overwritten)\n"
    "    several drives are wiped side by side with the same options, after one confirmation; the\n"
    "    exit status is then the worst drive's, from best to worst 0, 1, 3, 2\n";

NFX_CLI_COMMAND(wipe, "wipe", kUsage, RunWipe, kHelpText.c_str())
