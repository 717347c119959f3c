#include "platform/RateMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace platform {

void RateMeter::Start(uint64_t totalBytes, Clock::time_point now, bool readAhead) {
  total_ = totalBytes;
  readAhead_ = readAhead;
  firstBytes_ = 0;
  firstAt_ = now;
  start_ = shown_ = changedAt_ = now;
  bytes_ = 0;
  changes_ = 0;
  firstWait_ = longestWait_ = Clock::duration::zero();
  rate_ = secondsLeft_ = 0;
  text_.clear();
}

bool RateMeter::Update(uint64_t bytesDone, Clock::time_point now) {
  if (bytesDone != bytes_) {
    const Clock::duration wait = now - changedAt_;
    if (changes_ == 0) {
      firstWait_ = wait;
      firstBytes_ = bytesDone;
      firstAt_ = now;
    } else {
      longestWait_ = std::max(longestWait_, wait);
    }
    ++changes_;
    bytes_ = bytesDone;
    changedAt_ = now;
  }
  if (now - shown_ < kRefresh) return false;
  if (bytes_ == 0) return false;
  using Seconds = std::chrono::duration<double>;
  const Clock::duration hold = changes_ >= 2 ? longestWait_ : firstWait_;
  const double sinceStart = Seconds(now - start_).count();
  // Only once the steps after the first span as long as the first took: two
  // runs counted together say nothing of the rate.
  if (readAhead_ && changes_ >= 2 && bytes_ > firstBytes_ && changedAt_ - firstAt_ >= firstAt_ - start_) {
    // From the first step to the last, growing with the clock once late.
    const double sinceFirst = Seconds(now - firstAt_).count();
    const double took = std::max(Seconds(changedAt_ - firstAt_).count(), sinceFirst - Seconds(longestWait_).count());
    if (took <= 0) return false;
    shown_ = now;
    rate_ = static_cast<double>(bytes_ - firstBytes_) / took;
    // What had come from the drive beyond the first step when it was
    // counted, at this rate; never more than that step itself (a drive slow
    // to start is not a reader far ahead).
    const double ahead = std::clamp(rate_ * Seconds(firstAt_ - start_).count() - static_cast<double>(firstBytes_), 0.0,
                                    static_cast<double>(firstBytes_));
    const double rest = std::max(0.0, static_cast<double>(total_ - std::min(bytes_, total_)) - ahead);
    secondsLeft_ = bytes_ >= total_ ? 0.0 : std::max(0.0, rest / rate_ - (sinceFirst - took));
    text_ = RateText(rate_, secondsLeft_);
    return true;
  }
  // The time the bytes done took: up to their last change while a next one
  // may still be on its way, and growing with the clock once it is late.
  const double took = std::max(Seconds(changedAt_ - start_).count(), sinceStart - Seconds(hold).count());
  if (took <= 0) return false;
  shown_ = now;
  rate_ = static_cast<double>(bytes_) / took;
  secondsLeft_ = bytes_ >= total_ ? 0.0 : std::max(0.0, static_cast<double>(total_ - bytes_) / rate_ - (sinceStart - took));
  text_ = RateText(rate_, secondsLeft_);
  return true;
}

std::string RateText(double bytesPerSecond, double secondsLeft) {
  // The units of the drive sizes (1 KB = 1,024 bytes).
  static const char* const kUnits[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  double value = bytesPerSecond;
  size_t unit = 0;
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char rate[32];
  std::snprintf(rate, sizeof rate, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);

  char left[48];
  const double s = std::max(0.0, secondsLeft);
  if (s < 60) {
    std::snprintf(left, sizeof left, "about %d s left", static_cast<int>(std::ceil(s)));
  } else {
    const long long minutes = static_cast<long long>(std::ceil(s / 60.0));
    if (minutes < 60) {
      std::snprintf(left, sizeof left, "about %lld min left", minutes);
    } else {
      std::snprintf(left, sizeof left, "about %lld h %lld min left", minutes / 60, minutes % 60);
    }
  }
  return std::string(rate) + ", " + left;
}

}  // namespace platform
