/*
 * Serves SectorBackend operations from a MemoryDisk shared with the test, so a test can script
 * faults and watch what a caller does. Each backend keeps its own open flag and sector position.
 * The bytes, fault settings, counters and log live in the disk and are used under its mutex. A
 * transfer first passes Transfer, which checks for a vanished medium and counts the attempt, then
 * the fault checks in a fixed order, then Log.
 */
#include "platform/MemoryBackend.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/ErrorCodes.h"
#include "platform/linux/VolumeProbe.h"

namespace platform {

std::shared_ptr<MemoryDisk> MemoryDisk::FromImage(const std::string& path) {
  auto disk = std::make_shared<MemoryDisk>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return disk;
  disk->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Drops a trailing partial sector: a 1,000-byte image keeps 512 bytes.
  disk->bytes.resize(disk->bytes.size() / kSectorBytes * kSectorBytes);
  return disk;
}

namespace {

class MemoryBackend final : public SectorBackend {
 public:
  explicit MemoryBackend(std::shared_ptr<MemoryDisk> disk) : disk_(std::move(disk)) {}

  uint32_t Open() override {
    // Sleeps before taking the lock, so a test can look at the disk while an open is pending.
    std::this_thread::sleep_for(disk_->openTakes);
    std::lock_guard lock(disk_->mutex);
    // Counted even when the open fails; a successful open starts again at sector 0.
    ++disk_->opens;
    uint32_t error = Gone();
    if (error == 0) {
      open_ = true;
      position_ = 0;
    }
    Log(MemoryDisk::Op::Open, 0, 0, error);
    return error;
  }

  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

  // One disk object is one medium; it lives in this process only.
  std::string MediumName() const override {
    if (!open_) return {};
    char name[64];
    // Process id and disk address: every backend on the same disk reports the same name, while
    // another disk or process reports another.
    std::snprintf(name, sizeof name, "memory-%ld-%p", static_cast<long>(::getpid()),
                  static_cast<const void*>(disk_.get()));
    return name;
  }

  uint32_t Read(void* buffer, uint32_t bytes, uint32_t& done) override {
    done = 0;
    Throttle(bytes);
    std::lock_guard lock(disk_->mutex);
    if (!open_) return errc::kInvalidHandle;
    const uint32_t error = ReadLocked(MemoryDisk::Op::Read, position_, buffer, bytes);
    if (error == 0) {
      done = bytes;
      // The position moves only on success, so a failed read can be retried where it was.
      position_ += bytes / kSectorBytes;
    }
    return error;
  }

  uint32_t Write(const void* buffer, uint32_t bytes, uint32_t& done) override {
    done = 0;
    Throttle(bytes);
    std::lock_guard lock(disk_->mutex);
    if (!open_) return errc::kInvalidHandle;
    const uint64_t first = position_;
    const uint32_t count = bytes / kSectorBytes;
    // Counts the attempt before any other check, so failed writes also use up
    // vanishAfterTransfers. A transient failure is spent only when every earlier check passed.
    uint32_t error = Transfer();
    if (error == 0 && bytes % kSectorBytes != 0) error = errc::kInvalidParameter;
    if (error == 0 && disk_->writeProtected) error = errc::kWriteProtect;
    if (error == 0 && PastEnd(first, count)) error = errc::kSectorNotFound;
    if (error == 0 && Touches(disk_->unwritable, first, count)) error = errc::kWriteFault;
    if (error == 0 && disk_->transientWriteFailures > 0) {
      --disk_->transientWriteFailures;
      error = errc::kWriteFault;
    }
    if (error == 0) {
      if (bytes) std::memcpy(disk_->Sector(first), buffer, bytes);
      done = bytes;
      position_ += count;
    }
    Log(MemoryDisk::Op::Write, first, count, error);
    return error;
  }

  uint32_t SetPosition(uint64_t sector) override {
    if (!open_) return errc::kInvalidHandle;
    position_ = sector;
    return 0;
  }

  uint32_t Skip(uint64_t sectors) override {
    if (!open_) return errc::kInvalidHandle;
    position_ += sectors;
    return 0;
  }

  uint64_t Position() const override { return position_; }

  uint32_t ReadAt(uint64_t sector, void* buffer, uint32_t count) override {
    // Keeps count * kSectorBytes within 32 bits: 8,388,608 sectors would make 2^32 bytes. A read
    // at a sector leaves the position alone.
    if (count > UINT32_MAX / kSectorBytes) return errc::kInvalidParameter;
    Throttle(count * kSectorBytes);
    std::lock_guard lock(disk_->mutex);
    return ReadLocked(MemoryDisk::Op::ReadAt, sector, buffer, count * kSectorBytes);
  }

  uint64_t DeviceSize() override {
    std::lock_guard lock(disk_->mutex);
    if (Gone() != 0) return 0;
    // 0 once the medium is gone; otherwise the scripted size, which may exceed the bytes that can
    // really be read.
    return disk_->reportedDeviceSize.value_or(disk_->bytes.size());
  }

  uint32_t FreeSpace(uint64_t& freeBytes) override {
    freeBytes = 0;
    std::lock_guard lock(disk_->mutex);
    if (const uint32_t error = Gone()) return error;
    if (!disk_->freeBytes) return errc::kUnrecognizedVolume;
    freeBytes = *disk_->freeBytes;
    return 0;
  }

  bool GetVolumeInformation(VolumeInformation& info) override {
    std::lock_guard lock(disk_->mutex);
    if (Gone() != 0 || disk_->volumeUnavailable) return false;
    if (disk_->volume) {
      info = *disk_->volume;
      return true;
    }
    return ProbeVolumeBytes(disk_->bytes.data(), disk_->bytes.size(), info);
  }

  uint32_t Flush() override {
    std::lock_guard lock(disk_->mutex);
    ++disk_->flushes;
    const uint32_t error = Gone();
    Log(MemoryDisk::Op::Flush, 0, 0, error);
    return error;
  }

 private:
  // Not there at all: no medium, or pulled after its allowance of transfers.
  uint32_t Gone() const {
    // Transfer increments the counter after this check, so with an allowance of 2 the first two
    // transfers run and the third fails with 21.
    if (disk_->vanishAfterTransfers >= 0 &&
        disk_->transfers >= static_cast<uint64_t>(disk_->vanishAfterTransfers)) {
      return errc::kNotReady;
    }
    if (disk_->noMedium) return errc::kNoMediaInDrive;
    return 0;
  }

  // Counts one transfer attempt; its error when the medium is gone.
  // Outside the disk's lock, so a test may look at the disk meanwhile.
  void Throttle(uint32_t bytes) const {
    if (disk_->bytesPerSecond > 0) {
      // The sleep is bytes over rate: 1 MiB at 524,288 bytes per second sleeps 2 s.
      std::this_thread::sleep_for(std::chrono::duration<double>(bytes / disk_->bytesPerSecond));
    }
  }

  uint32_t Transfer() {
    const uint32_t error = Gone();
    ++disk_->transfers;
    return error;
  }

  bool PastEnd(uint64_t first, uint64_t count) const {
    const uint64_t total = disk_->SectorCount();
    // Avoids first + count, which could overflow: with 100 sectors, 2 at sector 98 fit (98 > 98 is
    // false), 3 do not.
    return count > total || first > total - count;
  }

  static bool Touches(const std::set<uint64_t>& sectors, uint64_t first, uint64_t count) {
    auto it = sectors.lower_bound(first);
    // The smallest listed sector at or after `first` decides: with {10}, sectors 8 to 9 pass and
    // sectors 8 to 10 fail.
    return it != sectors.end() && *it - first < count;
  }

  uint32_t ReadLocked(MemoryDisk::Op op, uint64_t first, void* buffer, uint32_t bytes) {
    const uint32_t count = bytes / kSectorBytes;
    uint32_t error = Transfer();
    if (error == 0 && bytes % kSectorBytes != 0) error = errc::kInvalidParameter;
    if (error == 0 && PastEnd(first, count)) error = errc::kSectorNotFound;
    if (error == 0 && Touches(disk_->unreadable, first, count)) error = errc::kCrc;
    if (error == 0 && disk_->transientReadFailures > 0) {
      --disk_->transientReadFailures;
      error = errc::kCrc;
    }
    // Silent reads still succeed and are logged, but the caller's buffer keeps whatever it held.
    if (error == 0 && !disk_->allReadsSilent && !Touches(disk_->silentSectors, first, count) &&
        bytes) {
      std::memcpy(buffer, disk_->Sector(first), bytes);
    }
    Log(op, first, count, error);
    return error;
  }

  void Log(MemoryDisk::Op op, uint64_t sector, uint32_t count, uint32_t error) {
    if (disk_->keepLog) {
      // Stamped with the steady clock, so a test can measure the gaps between transfers.
      disk_->log.push_back({op, sector, count, error, std::chrono::steady_clock::now()});
    }
  }

  std::shared_ptr<MemoryDisk> disk_;
  bool open_ = false;
  uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<SectorBackend> MakeMemoryBackend(std::shared_ptr<MemoryDisk> disk) {
  return std::make_unique<MemoryBackend>(std::move(disk));
}

}  // namespace platform
