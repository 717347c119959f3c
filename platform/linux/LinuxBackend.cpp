// The sector backend of an image file or a block device: positions,
// transfers that reach the medium, the tail of an image that is not a whole
// number of sectors, the pacing of cached writes, and what the drive is.
// The medium's open policy is in MediumChannel.cpp, the read-ahead in
// ReadAhead.h, the unmount and exclusive hold in ExclusiveHold.cpp.
#include "platform/linux/LinuxBackend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/AlignedBuffer.h"
#include "platform/ErrorCodes.h"
#include "platform/linux/Errno.h"
#include "platform/linux/ExclusiveHold.h"
#include "platform/linux/MediumChannel.h"
#include "platform/linux/Mounts.h"
#include "platform/linux/PinnedOpen.h"
#include "platform/linux/ReadAhead.h"
#include "platform/linux/UDisks.h"
#include "platform/linux/VolumeProbe.h"

namespace platform {
namespace {

using medium::Channel;
using medium::OpenChannel;
using medium::RawIo;
using medium::ReadAhead;
using medium::RefreshSize;
using medium::SetDirect;
using medium::UnmountAndHold;

constexpr size_t kBounceBytes = 1u << 20;
// Writes that go through the page cache (no O_DIRECT on the image's file
// system, or a transfer O_DIRECT cannot take) are written out every so many
// bytes: otherwise a pass reaches 100 % in memory long before its data is
// on the medium and then waits in the flush, and the bar, the rate and the
// time left tell what was cached, not what was written.
constexpr uint64_t kPaceBytes = 8u << 20;

class LinuxBackend final : public SectorBackend {
 public:
  LinuxBackend(std::string path, LinuxBackendOptions options)
      : path_(std::move(path)), options_(options) {}
  ~LinuxBackend() override { Close(); }

  uint32_t Open() override {
    Forget();
    position_ = 0;
    if (options_.pin) {
      if (const uint32_t changed = CheckDrivePin(*options_.pin)) return changed;
    }
    return OpenChannel(path_, !options_.readOnly, options_.direct, main_, true, Pin());
  }

  void Close() override {
    Forget();
    main_.Close();
  }
  bool IsOpen() const override { return main_.fd >= 0; }

  std::string MediumName() const override {
    struct stat st {};
    if (main_.fd < 0 || ::fstat(main_.fd, &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) {
      return "block-" + std::to_string(major(st.st_rdev)) + "-" + std::to_string(minor(st.st_rdev));
    }
    return "file-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
  }

  uint32_t Read(void* buffer, uint32_t bytes, uint32_t& done) override {
    done = 0;
    if (main_.fd < 0) return errc::kInvalidHandle;
    if (position_ > UINT64_MAX / kSectorBytes) return errc::kSectorNotFound;
    const uint64_t offset = position_ * kSectorBytes;
    uint32_t error = 0;
    // The second of two reads in a row at consecutive positions turns the
    // read-ahead on; anything else goes to the medium as asked.
    const bool sequential = offset == nextReadOffset_ && main_.direct && bytes > 0 &&
                            bytes < ReadAhead::kWindow && offset % main_.align == 0 &&
                            bytes % main_.align == 0 && bytes <= main_.size && offset <= main_.size - bytes;
    if (!(sequential && readAhead_.Serve(main_.fd, offset, static_cast<uint8_t*>(buffer), bytes, main_.size,
                                         main_.align))) {
      readAhead_.Invalidate();
      error = Io(main_, false, offset, static_cast<uint8_t*>(buffer), bytes);
    }
    if (error == 0) {
      done = bytes;
      position_ += bytes / kSectorBytes;
      nextReadOffset_ = offset + bytes;
    } else {
      nextReadOffset_ = UINT64_MAX;
    }
    return error;
  }

  uint32_t Write(const void* buffer, uint32_t bytes, uint32_t& done) override {
    done = 0;
    if (main_.fd < 0) return errc::kInvalidHandle;
    if (main_.writeLocked) return errc::kWriteProtect;
    Forget();
    if (position_ > UINT64_MAX / kSectorBytes) return errc::kSectorNotFound;
    const uint64_t offset = position_ * kSectorBytes;
    uint32_t error = Io(main_, true, offset, const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), bytes);
    if (error == 0) error = WriteTail(offset, static_cast<const uint8_t*>(buffer), bytes);
    if (error == 0 && !main_.direct) error = PaceCachedWrites(offset, bytes);
    if (error == 0) {
      done = bytes;
      position_ += bytes / kSectorBytes;
    }
    return error;
  }

  uint32_t SetPosition(uint64_t sector) override {
    if (main_.fd < 0) return errc::kInvalidHandle;
    Forget();
    position_ = sector;
    return 0;
  }

  uint32_t Skip(uint64_t sectors) override {
    if (main_.fd < 0) return errc::kInvalidHandle;
    Forget();
    position_ += sectors;
    return 0;
  }

  uint64_t Position() const override { return position_; }

  uint32_t ReadAt(uint64_t sector, void* buffer, uint32_t count) override {
    if (count > UINT32_MAX / kSectorBytes) return errc::kInvalidParameter;
    // An access of its own, as a fresh volume handle is on the system: it
    // works whether or not the drive is open and never moves the position.
    Channel ch;
    if (main_.fromService && main_.fd >= 0) {
      // A descriptor of our own from the service: another one would ask
      // the person again.
      main_.DuplicateInto(ch);
      if (ch.fd < 0) return ErrnoToCode(errno, IoOp::Open);
    } else if (const uint32_t error = OpenChannel(path_, false, options_.direct, ch, true, Pin())) {
      return error;
    }
    if (sector > UINT64_MAX / kSectorBytes) return errc::kSectorNotFound;
    return Io(ch, false, sector * kSectorBytes, static_cast<uint8_t*>(buffer), count * kSectorBytes);
  }

  uint64_t DeviceSize() override {
    if (main_.fd >= 0) {
      RefreshSize(main_);
      return main_.size;
    }
    // A size is no reason to ask for authorisation: a device the user may
    // not open says its size in sysfs.
    Channel ch;
    if (const uint32_t error = OpenChannel(path_, false, false, ch, false, Pin())) {
      return error == errc::kAccessDenied ? SysfsSize(path_) : 0;
    }
    return ch.size;
  }

  uint32_t FreeSpace(uint64_t& freeBytes) override {
    freeBytes = 0;
    const std::string mountPoint = MountPointOf(path_);
    // Not mounted: there is no file system to ask, as for a raw volume.
    if (mountPoint.empty()) return errc::kUnrecognizedVolume;
    struct statvfs vfs {};
    if (::statvfs(mountPoint.c_str(), &vfs) != 0) return ErrnoToCode(errno, IoOp::Other);
    // Bytes free to the caller, as the system reports them.
    freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return 0;
  }

  bool GetVolumeInformation(VolumeInformation& info) override {
    if (ProbeVolumePath(path_, info)) return true;
    // A user who may not read the device learns what the storage service
    // found on it, without being asked for authorisation.
    if (!udisks::OnlyThroughService(path_, false)) return false;
    const udisks::DriveInfo found = udisks::Describe(path_);
    if (found.idType == "vfat") {
      info.fileSystem = found.idVersion == "FAT32" ? "FAT32" : "FAT";
    } else if (found.idType == "ntfs") {
      info.fileSystem = "NTFS";
    } else if (!found.idType.empty() && found.idType != "other") {
      info.fileSystem = found.idType;
    } else {
      return false;
    }
    info.label = found.idLabel;
    return true;
  }

  uint32_t Unmount() override {
    Forget();
    return UnmountAndHold(path_, main_, Pin());
  }

  uint32_t Flush() override {
    if (main_.fd < 0) return errc::kInvalidHandle;
    Forget();
    if (::fdatasync(main_.fd) != 0) return ErrnoToCode(errno, IoOp::Flush);
    // Later reads must see the medium, not what the page cache kept of the
    // pass (buffered transfers, or a tool that wrote the image before us).
    (void)::posix_fadvise(main_.fd, 0, 0, POSIX_FADV_DONTNEED);
    if (main_.blockDevice) {
      // Needs CAP_SYS_ADMIN; without it the fadvise above has done most of it.
      (void)::ioctl(main_.fd, BLKFLSBUF, 0);
    }
    return 0;
  }

 private:
  const DrivePin* Pin() const { return options_.pin ? &*options_.pin : nullptr; }

  void Forget() {
    readAhead_.Reset();
    nextReadOffset_ = UINT64_MAX;
  }

  // An image file whose size is not a whole number of sectors ends in a few
  // bytes no sector covers. A write that reaches the last whole sector
  // carries on over them with the start of that sector's bytes, so a pass
  // leaves nothing of the old content there either.
  // Writes the cached range out once it holds kPaceBytes, waits for it and
  // drops its pages. An error here is a write error of the writes before it.
  uint32_t PaceCachedWrites(uint64_t offset, uint32_t bytes) {
    if (pendingBytes_ == 0) {
      pendingFrom_ = offset;
      pendingTo_ = offset + bytes;
    } else {
      pendingFrom_ = std::min(pendingFrom_, offset);
      pendingTo_ = std::max(pendingTo_, offset + bytes);
    }
    pendingBytes_ += bytes;
    if (pendingBytes_ < kPaceBytes) return 0;
    const uint64_t from = pendingFrom_, length = pendingTo_ - pendingFrom_;
    pendingBytes_ = 0;
    if (::sync_file_range(main_.fd, static_cast<off_t>(from), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      // A descriptor that cannot take it (not a file or block device) is
      // flushed whole at the end of the pass instead.
      if (errno == EINVAL || errno == ESPIPE) return 0;
      return ErrnoToCode(errno, IoOp::Write);
    }
    (void)::posix_fadvise(main_.fd, static_cast<off_t>(from), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    return 0;
  }

  uint32_t WriteTail(uint64_t offset, const uint8_t* buf, uint32_t bytes) {
    if (main_.blockDevice || bytes < kSectorBytes) return 0;
    const uint64_t tail = main_.size % kSectorBytes;
    if (tail == 0 || offset + bytes != main_.size - tail) return 0;
    const bool toggled = main_.direct && SetDirect(main_.fd, false);
    if (main_.direct && !toggled) return errc::kGenFailure;
    const int r = RawIo(main_.fd, true, offset + bytes, const_cast<uint8_t*>(buf + bytes - kSectorBytes),
                        static_cast<size_t>(tail));
    if (toggled) (void)SetDirect(main_.fd, true);
    if (r == 0) return 0;
    if (r == -1) return errc::kSectorNotFound;
    return r == EBADF ? errc::kWriteProtect : ErrnoToCode(r, IoOp::Write);
  }

  uint32_t Io(Channel& ch, bool write, uint64_t offset, uint8_t* buf, uint32_t bytes) {
    const IoOp op = write ? IoOp::Write : IoOp::Read;
    if (bytes % kSectorBytes != 0) return errc::kInvalidParameter;
    // Nothing past the end: a write there would grow an image file, a read
    // would come back short.
    if (bytes > ch.size || offset > ch.size - bytes) return errc::kSectorNotFound;
    if (bytes == 0) return 0;

    while (ch.direct && offset % ch.align == 0 && bytes % ch.align == 0) {
      const int r = DirectIo(ch, write, offset, buf, bytes);
      if (r == 0) {
        if (directServedAlign_ == 0 || ch.align < directServedAlign_) directServedAlign_ = ch.align;
        return 0;
      }
      if (r == -1) return errc::kSectorNotFound;
      // EINVAL from a medium that has taken direct transfers of this
      // alignment is the medium refusing this one (a network or FUSE-backed
      // disk whose server has gone answers everything so), not a coarser
      // alignment it wants: going through the page cache then would serve
      // the sectors it still holds and make a dead drive look alive.
      const bool refused = r == EINVAL && directServedAlign_ != 0 && ch.align >= directServedAlign_;
      if (r != EINVAL || refused) return write && r == EBADF ? errc::kWriteProtect : ErrnoToCode(r, op);
      // The device wants coarser alignment than its logical block size
      // suggested; try a page, then give O_DIRECT up for this handle.
      if (ch.align < AlignedBuffer::kAlignment) {
        ch.align = AlignedBuffer::kAlignment;
      } else {
        ch.direct = SetDirect(ch.fd, false) ? false : ch.direct;
        if (ch.direct) return ErrnoToCode(r, op);
      }
    }

    // Through the page cache: the transfer is not a multiple of what the
    // device's O_DIRECT takes (a 512-byte sector on a 4Kn disk), or O_DIRECT
    // is not available. Flush writes back and drops what this leaves cached.
    const bool toggled = ch.direct && SetDirect(ch.fd, false);
    if (ch.direct && !toggled) return errc::kGenFailure;
    const int r = RawIo(ch.fd, write, offset, buf, bytes);
    if (toggled) (void)SetDirect(ch.fd, true);
    if (r == 0) return 0;
    if (r == -1) return errc::kSectorNotFound;
    return write && r == EBADF ? errc::kWriteProtect : ErrnoToCode(r, op);
  }

  // O_DIRECT needs the buffer aligned as well; a caller's buffer that is not
  // goes through the bounce buffer a megabyte at a time.
  int DirectIo(Channel& ch, bool write, uint64_t offset, uint8_t* buf, uint32_t bytes) {
    if (reinterpret_cast<uintptr_t>(buf) % ch.align == 0) {
      return RawIo(ch.fd, write, offset, buf, bytes);
    }
    if (!bounce_) bounce_ = AlignedBuffer(kBounceBytes);
    if (!bounce_) return ENOMEM;
    for (uint32_t done = 0; done < bytes;) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBounceBytes, bytes - done));
      if (write) std::memcpy(bounce_.data(), buf + done, n);
      if (const int r = RawIo(ch.fd, write, offset + done, bounce_.data(), n)) return r;
      if (!write) std::memcpy(buf + done, bounce_.data(), n);
      done += n;
    }
    return 0;
  }

  std::string path_;
  LinuxBackendOptions options_;
  Channel main_;
  uint64_t position_ = 0;
  uint64_t nextReadOffset_ = UINT64_MAX;
  // The cached writes not yet written out (see PaceCachedWrites).
  uint64_t pendingBytes_ = 0, pendingFrom_ = 0, pendingTo_ = 0;
  AlignedBuffer bounce_;
  // The finest alignment a direct transfer on this medium has gone
  // through at (0: none yet), on any of its descriptors.
  uint32_t directServedAlign_ = 0;
  ReadAhead readAhead_;  // last: its worker stops before the descriptor closes
};

}  // namespace

std::unique_ptr<SectorBackend> MakeLinuxBackend(const std::string& path,
                                                LinuxBackendOptions options) {
  return std::make_unique<LinuxBackend>(path, options);
}

}  // namespace platform
