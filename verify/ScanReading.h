#pragma once
// The scans' shared reading: read-ahead workers and the templates that read
// runs of sectors and hand each sector to a file system's judgement. Only
// the scan's own sources include this.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "verify/CCleanScan.h"


// Reads the next run of sectors while the scan judges the last one, so the
// medium never waits for the judging. The controller is used by one thread at
// a time: the scan touches it only when no read is in flight.
class CScanReadAhead {
 public:
  explicit CScanReadAhead(CDriveController& drive) : drive_(drive), worker_([this] { Loop(); }) {}
  ~CScanReadAhead() {
    if (busy_) (void)Wait();
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  CScanReadAhead(const CScanReadAhead&) = delete;
  CScanReadAhead& operator=(const CScanReadAhead&) = delete;

  void Start(uint8_t* buffer, uint64_t first, uint32_t count) {
    {
      std::lock_guard lock(mutex_);
      buffer_ = buffer;
      first_ = first;
      count_ = count;
      requested_ = true;
      done_ = false;
    }
    busy_ = true;
    wake_.notify_all();
  }
  [[nodiscard]] bool Wait() {
    std::unique_lock lock(mutex_);
    doneWake_.wait(lock, [this] { return done_; });
    busy_ = false;
    return ok_;
  }
  bool Busy() const { return busy_; }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || requested_; });
      if (quit_) return;
      requested_ = false;
      uint8_t* buffer = buffer_;
      const uint64_t first = first_;
      const uint32_t count = count_;
      lock.unlock();
      const bool ok = drive_.ReadSectorsAt(buffer, first, static_cast<uint16_t>(count));
      lock.lock();
      ok_ = ok;
      done_ = true;
      doneWake_.notify_all();
    }
  }

  CDriveController& drive_;
  std::mutex mutex_;
  std::condition_variable wake_, doneWake_;
  uint8_t* buffer_ = nullptr;
  uint64_t first_ = 0;
  uint32_t count_ = 0;
  bool requested_ = false;
  bool done_ = false;
  bool ok_ = false;
  bool quit_ = false;
  bool busy_ = false;
  std::thread worker_;
};

// The read-ahead workers of one scan: two, each with a controller of its
// own on the same drive, so one read is in flight while the other worker
// prepares its buffer (the controller marks every buffer before a read);
// or, when no second controller can be had, one on the scan's own.
struct CScanReaders {
  std::vector<std::unique_ptr<CDriveController>> own;  // outlives the workers
  std::vector<std::unique_ptr<CScanReadAhead>> workers;
  size_t Depth() const { return workers.size(); }
  CScanReadAhead& For(uint64_t index) { return *workers[index % workers.size()]; }
};

template <typename Judge>
void CCleanScan::JudgeRead(uint8_t* buf, uint64_t first, uint32_t count, bool readOk, Judge&& judge) {
  auto judgeAll = [&](uint64_t at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      judge(at + i, std::span<uint8_t>(buf + size_t{i} * platform::kSectorBytes, platform::kSectorBytes));
    }
  };
  if (readOk) {
    judgeAll(first, count);
    return;
  }
  if (count <= kJudgeSectors) {
    RecordReadErrors();
    return;
  }
  for (uint32_t done = 0; done < count; done += kJudgeSectors) {
    const uint32_t n = std::min(kJudgeSectors, count - done);
    if (drive_.ReadSectorsAt(buf, first + done, static_cast<uint16_t>(n))) {
      judgeAll(first + done, n);
    } else {
      RecordReadErrors();
    }
  }
}

template <typename Judge>
void CCleanScan::ReadAndJudge(uint64_t first, uint32_t count, Judge&& judge) {
  const bool ok = drive_.ReadSectorsAt(buffer_.data(), first, static_cast<uint16_t>(count));
  JudgeRead(buffer_.data(), first, count, ok, judge);
}

template <typename Judge, typename Bulk>
bool CCleanScan::ScanSectors(uint64_t from, uint64_t last, uint64_t progressWhole, Judge&& judge,
                             Bulk&& wholeRunClean, bool sample, float progressScale) {
  MarkPassBegun();
  if (sample) {
    for (uint64_t c = from; c <= last;) {
      ReadAndJudge(c, 1, judge);
      if (StopRequested()) return false;
      c += kQuickStride;
      // What is covered ends at the range's end: a step past it would claim
      // sectors a later range still has to read, and the figure would fall
      // back when that range begins.
      PostProgress(std::min(c, last + 1), progressWhole, progressScale);
    }
    return true;
  }
  CScanReaders pool;
  MakeReaders(pool);
  const uint64_t depth = pool.Depth();
  uint8_t* buffers[3] = {buffer_.data(), spare_.data(), third_.data()};
  const uint64_t bufferCount = depth + 1;
  auto countAt = [&](uint64_t c) { return static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, last - c + 1)); };
  // Run i starts at from + i x kReadSectors, is read by worker i % depth into
  // buffer i % (depth + 1): when run i + depth is started, its buffer is
  // the one run i - 1 was judged in, and its worker has just finished run i.
  auto startRun = [&](uint64_t i) {
    const uint64_t c = from + i * kReadSectors;
    if (c > last) return;
    pool.For(i).Start(buffers[i % bufferCount], c, countAt(c));
  };
  for (uint64_t i = 0; i < depth; ++i) startRun(i);
  for (uint64_t i = 0;; ++i) {
    const uint64_t c = from + i * kReadSectors;
    if (c > last) break;
    const uint32_t count = countAt(c);
    uint8_t* buf = buffers[i % bufferCount];
    const bool ok = pool.For(i).Wait();
    // A failed run is read again piece by piece on the scan's controller
    // (with one worker, before that worker is given anything else); a good
    // one is judged while the next runs are read.
    if (!ok) JudgeRead(buf, c, count, false, judge);
    startRun(i + depth);
    if (ok && !wholeRunClean(c, std::span<const uint8_t>(buf, size_t{count} * platform::kSectorBytes))) {
      JudgeRead(buf, c, count, true, judge);
    }
    if (StopRequested()) return false;
    PostProgress(c + count, progressWhole, progressScale);
  }
  return true;
}
