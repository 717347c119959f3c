/*
 * Implements the run record's helpers: the result-to-mark mapping, the bounded sector range list,
 * start and end stamping, lookup of pass records, display names, the coverage note and the time
 * formats for certificates. A run calls Begin, fills the sections, then End.
 */
#include "report/RunRecord.h"

#include "platform/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace report {

Mark MarkOf(const std::string& result) {
  if (result == kErased || result == kClean) return Mark::kGreen;
  if (result == kErasedWithErrors || result == kCancelled) return Mark::kAmber;
  // Any other string, including failed, not clean, not verified or empty, gives red.
  return Mark::kRed;
}

void RangeList::Add(uint64_t first, uint64_t count) {
  if (count == 0) return;
  const uint64_t last = first + count - 1;
  sectorCount_ += count;
  // Merges only with the latest range, when the new one starts inside it or right after it; other
  // overlaps start a new range.
  if (rangeCount_ != 0 && first <= last_.last + 1 && first >= last_.first) {
    // Joins the range before it (or repeats part of it: a pass after a
    // failed one meets the same bad sectors again).
    if (last > last_.last) {
      // Sectors already counted are removed. Example: latest {10,19}, Add(15,10) adds 10 then
      // removes min(10,5), so 5 new sectors, and the latest becomes {10,24}.
      sectorCount_ -= std::min(count, last_.last - first + 1);
      last_.last = last;
      // The stored copy is updated only when the latest range is one of the first kKept stored.
      if (rangeCount_ <= kKept) ranges_.back().last = last;
    } else {
      sectorCount_ -= count;
    }
    return;
  }
  ++rangeCount_;
  last_ = {first, last};
  if (ranges_.size() < kKept) ranges_.push_back(last_);
}

void RunRecord::Begin() {
  ran = true;
  startMs = NowMs();
}

void RunRecord::End(const std::string& outcome) {
  endMs = NowMs();
  result = outcome;
}

PassRecord* RunRecord::Pass(int number) {
  for (PassRecord& p : wipe.passes) {
    if (p.number == number) return &p;
  }
  // push_back may move the vector, so a pointer from an earlier call is valid only until a new
  // pass is added.
  wipe.passes.push_back(PassRecord{});
  wipe.passes.back().number = number;
  return &wipe.passes.back();
}

std::string LevelName(int passes) {
  switch (passes) {
    case 1: return "1 Overwrite (Recommended)";
    case 3: return "3 Overwrites & Verify (DoD 5220-22M)";
    default: return std::to_string(passes) + " Overwrites";
  }
}

std::string PatternName(int passNumber, int passCount) {
  if (passCount == 3 && passNumber == 3) return "random bytes, each followed by its complement";
  return passNumber % 2 == 1 ? "zeros (0x00)" : "ones (0xFF)";
}

std::string CoverageNote(const DriveSection& drive) {
  const bool flash = (drive.rotational && !*drive.rotational) || drive.transport == "usb" ||
                     drive.transport == "mmc" || drive.transport == "nvme";
  // Checked before flash so an image file on a non-rotational medium gets the image note.
  if (drive.transport == "image file") {
    return "An image file: earlier copies of its data on the storage beneath it are not covered.";
  }
  if (flash) {
    return "Flash memory: spare and remapped areas that an overwrite cannot reach are not covered.";
  }
  return "";
}

std::string DefaultCertificateFolder() { return platform::DataDir() + "/Certificates"; }

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string IsoUtc(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string DurationText(int64_t ms) {
  // Negative spans show as zero. Example: 3725000 ms gives "01:02:05".
  const int64_t s = ms < 0 ? 0 : ms / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

}  // namespace report
