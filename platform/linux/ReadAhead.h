#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/AlignedBuffer.h"

namespace platform::medium {

// Keeps the medium busy while the caller works on the run it was handed.
// Sequential reads smaller than a window are served from 2 MiB windows read
// with O_DIRECT, the next window being read on a worker thread while the
// caller copies and checks the current one: the device sees large requests
// back to back, as it does from dd, instead of one small request at a time
// with idle gaps between. The data still comes from the medium (O_DIRECT),
// never from the page cache, and no window outlives a write, a seek, a flush
// or a close. A window that cannot be read is never reported: the caller
// then reads the request itself, so errors and bad-sector lists are exactly
// those of the plain read.
class ReadAhead {
 public:
  static constexpr uint32_t kWindow = 2u << 20;

  ReadAhead() = default;
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Copies [offset, offset + bytes) into `out` from a window, loading one if
  // none holds it. False when the windows cannot serve it.
  bool Serve(int fd, uint64_t offset, uint8_t* out, uint32_t bytes, uint64_t deviceSize, uint32_t align);

  // Waits for the read in flight and forgets both windows.
  void Invalidate();
  // The same, and read-ahead may start anywhere again (after a seek, a
  // write, a flush).
  void Reset();

 private:
  struct Window {
    AlignedBuffer buf;
    uint64_t start = 0;
    uint32_t len = 0;
    bool valid = false;
    bool failed = false;  // the read-ahead of this window failed
  };
  struct Job {
    int fd = -1;
    Window* window = nullptr;
  };

  static bool Covers(const Window& w, uint64_t offset, uint32_t bytes) {
    return w.valid && offset >= w.start && offset - w.start + bytes <= w.len;
  }

  // A window at `start`: up to windowBytes_, not past the end, a whole
  // number of O_DIRECT units.
  uint32_t Length(uint64_t start, uint64_t deviceSize, uint32_t align) const;

  // Until no window is being read.
  void Wait();
  // The thread that reads the window ahead.
  void Worker();

  Window windows_[2];
  int current_ = 0;
  uint32_t windowBytes_ = kWindow;
  uint64_t noAheadBefore_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_, idle_;
  Job job_;
  bool busy_ = false;
  bool stop_ = false;
};

}  // namespace platform::medium
