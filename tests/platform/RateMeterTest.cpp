// The rate and time-left line under the wipe's and the verification's
// progress bars, and on the CLI's progress lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/RateMeter.h"

namespace {

using platform::RateMeter;
using Clock = RateMeter::Clock;
using std::chrono::milliseconds;

TEST(RateMeter, Texts) {
  const struct {
    double rate, left;
    const char* text;
  } cases[] = {
      // The units of the drive sizes: 1 MB is 1,048,576 bytes.
      {38.2 * 1048576, 72 * 60, "38.2 MB/s, about 1 h 12 min left"},
      {38.2 * 1048576, 71 * 60 + 1, "38.2 MB/s, about 1 h 12 min left"},  // minutes round up
      {120e6, 2 * 3600, "114.4 MB/s, about 2 h 0 min left"},
      {1.5 * 1073741824, 59.2, "1.5 GB/s, about 60 s left"},
      {1023.96 * 1048576, 61, "1.0 GB/s, about 2 min left"},
      {1000e6, 61, "953.7 MB/s, about 2 min left"},  // no longer "1.0 GB/s"
      {512 * 1024, 0, "512.0 KB/s, about 0 s left"},
      {700, 3600 * 30, "700 B/s, about 30 h 0 min left"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::RateText(c.rate, c.left), c.text) << c.rate << " " << c.left;
}

TEST(RateMeter, AverageOfThePassRefreshedAtMostTwiceASecond) {
  const Clock::time_point t0{};
  RateMeter meter;
  meter.Start(1000'000'000, t0);
  // 10,000,000 bytes a second throughout: 9.5 MB/s.
  auto at = [&](int ms) { return meter.Update(uint64_t(ms) * 10'000, t0 + milliseconds(ms)); };
  EXPECT_FALSE(at(100));
  EXPECT_FALSE(at(499));
  EXPECT_EQ(meter.Text(), "");
  EXPECT_TRUE(at(500));
  EXPECT_EQ(meter.Text(), "9.5 MB/s, about 2 min left");
  const double leftAfterHalfASecond = meter.SecondsLeft();
  EXPECT_FALSE(at(900));  // too soon after the last refresh
  EXPECT_TRUE(at(1000));
  EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), 10e6);
  EXPECT_LT(meter.SecondsLeft(), leftAfterHalfASecond);
  EXPECT_NEAR(meter.SecondsLeft(), 99.0, 1e-9);
  // The end of the pass.
  EXPECT_TRUE(meter.Update(1000'000'000, t0 + milliseconds(100'000)));
  EXPECT_EQ(meter.Text(), "9.5 MB/s, about 0 s left");

  // A new pass starts from nothing: the old figure is not shown for it.
  meter.Start(500, t0 + milliseconds(200'000));
  EXPECT_EQ(meter.Text(), "");
  EXPECT_FALSE(meter.Update(0, t0 + milliseconds(201'000)));  // nothing done yet: no figure
  EXPECT_TRUE(meter.Update(250, t0 + milliseconds(202'000)));
  EXPECT_EQ(meter.Text(), "125 B/s, about 2 s left");
}

TEST(RateMeter, AFigureThatMovesInStepsHoldsItsRateBetweenThemAndFallsOnceItIsLate) {
  const Clock::time_point t0{};
  RateMeter meter;
  meter.Start(20'000'000, t0);
  // The drive's opening takes three seconds; then 1,000,000 bytes are done
  // at every whole second up to 10 s (8,000,000), and nothing after: a
  // stall. The figure is looked at every 100 ms.
  auto bytesAt = [](int ms) -> uint64_t {
    return ms < 3000 ? 0 : uint64_t(std::min(ms, 10'000) / 1000 - 2) * 1'000'000;
  };
  int refreshes = 0;
  double lastRate = 0, lastLeft = 0;
  for (int ms = 100; ms <= 20'000; ms += 100) {
    if (!meter.Update(bytesAt(ms), t0 + milliseconds(ms))) continue;
    ++refreshes;
    const double done = static_cast<double>(bytesAt(ms));
    const int lastStep = std::min(ms, 10'000) / 1000 * 1000;
    if (ms <= 11'000) {
      // Between steps: the rate as of the last step, the time left counting
      // down from it, not a figure that sags until the next step.
      const double rate = done / (lastStep / 1000.0);
      EXPECT_NEAR(meter.BytesPerSecond(), rate, 1e-6) << ms;
      EXPECT_NEAR(meter.SecondsLeft(), (20e6 - done) / rate - (ms - lastStep) / 1000.0, 1e-9) << ms;
    } else {
      // Late by more than the longest wait between two steps (one second,
      // not the opening's three): the rate falls, the time left grows.
      EXPECT_LT(meter.BytesPerSecond(), lastRate) << ms;
      EXPECT_GT(meter.SecondsLeft(), lastLeft) << ms;
    }
    lastRate = meter.BytesPerSecond();
    lastLeft = meter.SecondsLeft();
  }
  EXPECT_EQ(refreshes, 35);  // twice a second from the first step at 3 s
  EXPECT_NEAR(lastRate, 8e6 / 19.0, 1e-6);
  EXPECT_NEAR(lastLeft, 12e6 / (8e6 / 19.0) - 1.0, 1e-9);
}

TEST(RateMeter, AReaderAheadOfItsCountShowsTheDrivesRateAndTheTimeUntilItsLastByteAndFallsWhenItStalls) {
  const Clock::time_point t0{};
  // The drive gives 10,000,000 bytes a second from the start; the reader
  // counts a run of 1,000,000 once it has it, while the next two are in
  // flight: what is counted is 2,000,000 behind what has come. The drive's
  // last byte comes at 10 s. It stalls at 6 s for good in the second half.
  auto counted = [](int ms, int stallMs) -> uint64_t {
    const int64_t came = int64_t(std::min(ms, stallMs)) * 10'000;
    return came <= 2'000'000 ? 0 : uint64_t((came - 2'000'000) / 1'000'000 * 1'000'000);
  };
  for (const bool stalls : {false, true}) {
    const int stallMs = stalls ? 6'000 : 10'000;
    RateMeter ahead, plain;
    ahead.Start(100'000'000, t0, /*readAhead=*/true);
    plain.Start(100'000'000, t0);
    double lastRate = 0, lastLeft = 0;
    int checked = 0, fell = 0;
    for (int ms = 50; ms < (stalls ? 12'000 : 10'000); ms += 50) {
      const auto now = t0 + milliseconds(ms);
      plain.Update(counted(ms, stallMs), now);
      if (!ahead.Update(counted(ms, stallMs), now)) continue;
      if (ms >= 1'000 && ms <= stallMs) {
        // The drive's own rate, and its last byte at 10 s.
        ++checked;
        EXPECT_NEAR(ahead.BytesPerSecond(), 10e6, 10e6 * 0.02) << ms;
        EXPECT_NEAR(ahead.SecondsLeft(), 10.0 - ms / 1000.0, 0.15) << ms;
        // What the reader counts, taken alone, reads low by what is in
        // flight, most early in the pass.
        if (ms <= 3'000) {
          EXPECT_LT(plain.BytesPerSecond(), 10e6 * 0.95) << ms;
        }
      } else if (ms > stallMs + 1'000) {
        // Late by more than any wait between two runs: falling, growing.
        ++fell;
        EXPECT_LT(ahead.BytesPerSecond(), lastRate) << ms;
        EXPECT_GT(ahead.SecondsLeft(), lastLeft) << ms;
      }
      lastRate = ahead.BytesPerSecond();
      lastLeft = ahead.SecondsLeft();
    }
    EXPECT_GE(checked, stalls ? 10 : 17) << stalls;
    EXPECT_GE(fell, stalls ? 9 : 0) << stalls;
  }
}

}  // namespace
