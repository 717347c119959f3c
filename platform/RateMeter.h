#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The speed of one pass over a drive and the time it still needs, as one
// line of text: "38.2 MB/s, about 1 h 12 min left". Fed with the bytes the
// pass has done and the time; the rate is the pass's average so far, and
// the text changes at most twice a second so it can be read.
//
// A figure that moves in steps (a run of a megabyte read at a time on a slow
// stick) may be fed more often than it changes. Between two steps the bytes
// done are not known to have stood still, so the rate is the one at the last
// step and the time left counts down from it; only once the figure has not
// moved for longer than the longest wait between two of its steps so far
// does the rate fall and the time left rise, as for a drive that stalls.
//
// A reader that keeps runs in flight ahead of those it counts (the verify's
// read-ahead) counts its bytes late: when a run is counted, more has already
// come from the drive, and on a drive that answers each request late that
// is a large part of what is done early in a pass. Started with `readAhead`,
// the meter takes the rate between its first step and its last, where that
// lag is the same at both ends, and the time left less the lag the first
// step showed.
//
//   meter.Start(total, now);            // a pass or read-back begins
//   if (meter.Update(done, now)) show(meter.Text());
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRefresh{500};

  // A new pass over `totalBytes` begins at `now`; the text goes empty.
  void Start(uint64_t totalBytes, Clock::time_point now, bool readAhead = false);
  // `bytesDone` of the pass are done at `now`. True when the text was
  // refreshed (at least kRefresh after the start or the last refresh).
  bool Update(uint64_t bytesDone, Clock::time_point now);

  // Empty until the first refresh.
  const std::string& Text() const { return text_; }
  double BytesPerSecond() const { return rate_; }
  double SecondsLeft() const { return secondsLeft_; }

 private:
  uint64_t total_ = 0;
  Clock::time_point start_{}, shown_{};
  // The figure as of its last change, and when that was.
  uint64_t bytes_ = 0;
  Clock::time_point changedAt_{};
  int changes_ = 0;
  bool readAhead_ = false;
  // The first change: its bytes and when.
  uint64_t firstBytes_ = 0;
  Clock::time_point firstAt_{};
  // The wait from the start to the first change (it holds the drive's
  // opening too), and the longest wait between two changes after it.
  Clock::duration firstWait_{}, longestWait_{};
  double rate_ = 0;
  double secondsLeft_ = 0;
  std::string text_;
};

// "38.2 MB/s, about 1 h 12 min left" (1 MB = 1,048,576 bytes, as the drive sizes; minutes rounded up).
std::string RateText(double bytesPerSecond, double secondsLeft);

}  // namespace platform
