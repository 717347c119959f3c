#pragma once
#include <cstdint>
#include <string>

// The texts the wipe shows the user, in one place so the window, the CLI
// and the tests agree on them word for word.
struct WipeMessageText {
  std::string title;
  std::string text;
};

// The wipe thread's questions.
WipeMessageText PreFormatQuestion(char driveLetter);
WipeMessageText FinalFormatQuestion(char driveLetter);
WipeMessageText ErrorQuestion(uint32_t code);

// The window's report of a run stopped by an error (WM_WIPE_FAILED).
WipeMessageText WipeFailedMessage(uint32_t code);
// The wizard's report of a refused start.
WipeMessageText StartErrorMessage(uint32_t code);

// The result line of a run that reached its end.
inline constexpr const char kWipeCleanText[] = "Your drive is now clean.";
inline constexpr const char kWipeMayNotBeCleanText[] = "There was an error and your drive may not be clean.";
inline constexpr const char kCancelQuestionText[] = "Are you sure you want to cancel this operation?";

// What a cancelled wipe left on the drive, said to the person and written
// to the log: once the passes have begun the old file system is gone.
std::string CancelledWipeState(bool passesBegan, bool passesDone);

struct FormatPlan;
// One sentence on what the format after the wipe makes of drive `letter`:
// its file system and label, and whether either differs from what was
// asked (the size picks the FAT type; a label keeps only what the file
// system can hold): "After wiping, drive E: becomes FAT16 (chosen by the
// drive's size), labelled "BAD__" (changed to fit FAT16)." `typed` is the
// label as the person gave it.
std::string FormatPlanText(char letter, const FormatPlan& plan, const std::string& typed);

namespace platform {
class RateMeter;
}
// The rate line under the bar: the pass's rate and time left and, when
// `bytesAfter` more follow in later passes and the read-back, the whole
// run's: "38.2 MB/s, about 5 min left (whole wipe: about 16 min left)".
std::string RunRateText(const platform::RateMeter& meter, uint64_t bytesAfter);
// "Elapsed time: 00:01:23" (hours, minutes, seconds).
std::string ElapsedText(int64_t seconds);
