// The image-file and block-device backend: the error table, transfers with
// and without aligned buffers, the end of the medium, write protection
// (read-only open and a read-only loop device), volume information, and
// the unmount before a wipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "drive/CDriveController.h"
#include "platform/AlignedBuffer.h"
#include "platform/ErrorCodes.h"
#include "platform/linux/Errno.h"
#include "platform/linux/LinuxBackend.h"
#include "platform/linux/Mounts.h"
#include "platform/linux/VolumeProbe.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using platform::IoOp;

// Each row pairs an errno with the operation it came from, because the same errno maps differently
// by operation: EACCES is write protection on Write but access denied on Open, and EIO is a write
// fault on Write or Flush but a CRC error on Read.
TEST(ErrnoTable, MapsToTheCodesTheProgramKeysOn) {
  const struct {
    int error;
    IoOp op;
    uint32_t code;
  } cases[] = {
      {EROFS, IoOp::Write, errc::kWriteProtect},     {EROFS, IoOp::Open, errc::kWriteProtect},
      {EACCES, IoOp::Write, errc::kWriteProtect},    {EPERM, IoOp::Write, errc::kWriteProtect},
      {EACCES, IoOp::Open, errc::kAccessDenied},     {ENOMEDIUM, IoOp::Read, errc::kNoMediaInDrive},
      {ENOMEDIUM, IoOp::Open, errc::kNoMediaInDrive}, {ENXIO, IoOp::Read, errc::kNotReady},
      {ENODEV, IoOp::Write, errc::kNotReady},        {ENOENT, IoOp::Open, errc::kNotReady},
      {EIO, IoOp::Write, errc::kWriteFault},         {EIO, IoOp::Flush, errc::kWriteFault},
      {EIO, IoOp::Read, errc::kCrc},                 {ENOSPC, IoOp::Write, errc::kSectorNotFound},
      {EINVAL, IoOp::Read, errc::kInvalidParameter},
  };
  for (const auto& c : cases) {
    // strerror names the errno in the failure message, so a row that maps wrongly can be read
    // without a table of numbers.
    EXPECT_EQ(platform::ErrnoToCode(c.error, c.op), c.code) << std::strerror(c.error);
  }
  // Nothing unknown leaks through as a raw errno value.
  for (int e = 1; e < 134; ++e) EXPECT_NE(platform::ErrnoToCode(e, IoOp::Read), 0u);
  // A value far beyond every errno in the table falls back to the general failure code instead of
  // coming back as zero or as the raw number.
  EXPECT_EQ(platform::ErrnoToCode(EHWPOISON + 1000, IoOp::Read), errc::kGenFailure);
}

// Each test gets a fresh temporary directory holding a 1 MiB image (2048 sectors of 512 bytes) of
// seeded random bytes, with a read-write backend already opened on it.
class ImageBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("disk.img");
    // MakeZeroImage fixes the size and FillRandom then overwrites every byte, so any zeros a test
    // finds later were put there by the backend.
    ASSERT_TRUE(fixtures::MakeZeroImage(image, 1 << 20));
    ASSERT_TRUE(fixtures::FillRandom(image, 0, 1 << 20, 7));
    backend = platform::MakeLinuxBackend(image);
    // Open returns 0 on success; every code these tests compare against is nonzero, so 0 means "no
    // error" throughout.
    ASSERT_EQ(backend->Open(), 0u);
  }
  fixtures::TempDir dir;
  std::string image;
  std::unique_ptr<platform::SectorBackend> backend;
};

TEST_F(ImageBackend, UnalignedBuffersGoThroughAndThePositionFollowsTransfers) {
  // A buffer one byte off alignment takes the bounce path.
  std::vector<uint8_t> raw(8 * 512 + 1);
  // Starting at raw.data() + 1 puts the buffer one byte off any alignment the backend could need.
  uint8_t* buf = raw.data() + 1;
  for (size_t i = 0; i < 8 * 512; ++i) buf[i] = static_cast<uint8_t>(i * 7);
  // Position counts sectors, not bytes: starting at 2 and writing 8 sectors must leave it at 10.
  ASSERT_EQ(backend->SetPosition(2), 0u);
  uint32_t done = 0;
  ASSERT_EQ(backend->Write(buf, 8 * 512, done), 0u);
  EXPECT_EQ(done, 8u * 512);
  EXPECT_EQ(backend->Position(), 10u);
  ASSERT_EQ(backend->Flush(), 0u);
  // The Flush comes before the file is read through a separate path, so the comparison sees what
  // the backend wrote and not only what it holds.
  EXPECT_EQ(fixtures::ReadBytes(image, 2 * 512, 8 * 512), std::string(reinterpret_cast<char*>(buf), 8 * 512));

  std::vector<uint8_t> back(8 * 512 + 3);
  ASSERT_EQ(backend->SetPosition(2), 0u);
  // The destination is also unaligned, three bytes into the vector, so reads take the same bounce
  // path as writes.
  ASSERT_EQ(backend->Read(back.data() + 3, 8 * 512, done), 0u);
  EXPECT_EQ(std::memcmp(back.data() + 3, buf, 8 * 512), 0);
  // Reads at a sector neither use nor move the position, open or closed.
  ASSERT_EQ(backend->Skip(5), 0u);
  // Skip moves forward by sectors: 10 plus 5 gives 15.
  EXPECT_EQ(backend->Position(), 15u);
  platform::AlignedBuffer one(512);
  ASSERT_EQ(backend->ReadAt(3, one.data(), 1), 0u);
  // Sector 3 is the second of the eight written from sector 2, so it must match buf + 512, the
  // second 512 bytes.
  EXPECT_EQ(std::memcmp(one.data(), buf + 512, 512), 0);
  EXPECT_EQ(backend->Position(), 15u);
  backend->Close();
  // After Close, ReadAt still succeeds, while the sequential Read below reports kInvalidHandle.
  ASSERT_EQ(backend->ReadAt(3, one.data(), 1), 0u);
  EXPECT_EQ(std::memcmp(one.data(), buf + 512, 512), 0);
  EXPECT_EQ(backend->Read(one.data(), 512, done), errc::kInvalidHandle);
}

TEST_F(ImageBackend, NothingPassesTheEndAndAFailureLeavesThePosition) {
  platform::AlignedBuffer buf(8 * 512);
  // done starts at 1 so the check below proves a refused transfer resets it to 0 rather than
  // leaving it alone.
  uint32_t done = 1;
  ASSERT_EQ(backend->SetPosition(2044), 0u);  // 4 sectors before the end
  // The whole 8-sector request is refused even though its first 4 sectors fit; nothing is partly
  // done.
  EXPECT_EQ(backend->Write(buf.data(), 8 * 512, done), errc::kSectorNotFound);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(backend->Position(), 2044u);
  EXPECT_EQ(backend->Read(buf.data(), 8 * 512, done), errc::kSectorNotFound);
  EXPECT_EQ(backend->Position(), 2044u);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20) << "a write past the end must not grow the image";
  // Exactly the four remaining sectors fit, and the position ends at 2044 + 4 = 2048, one past the
  // last sector.
  EXPECT_EQ(backend->Read(buf.data(), 4 * 512, done), 0u);
  EXPECT_EQ(backend->Position(), 2048u);
  // Sector 2048 is one past the last sector (2047), so it is refused like any later sector.
  EXPECT_EQ(backend->ReadAt(2048, buf.data(), 1), errc::kSectorNotFound);
  // Multiplied by 512, this sector number's byte offset would not fit in 64 bits, and the read is
  // still refused as not found instead of wrapping to a small offset.
  EXPECT_EQ(backend->ReadAt(UINT64_MAX / 2, buf.data(), 1), errc::kSectorNotFound);
  // 100 bytes is not a whole number of sectors, so the length itself is rejected.
  EXPECT_EQ(backend->Read(buf.data(), 100, done), errc::kInvalidParameter);
  // DeviceSize is in bytes: 2048 × 512 = 1 << 20.
  EXPECT_EQ(backend->DeviceSize(), 1u << 20);
}

TEST(OddSizeImage, AWriteToTheLastSectorAlsoCoversTheBytesPastIt) {
  // An image of 6 sectors and 300 bytes: no sector holds those bytes, yet
  // they are the image's content and a pass must overwrite them.
  fixtures::TempDir dir;
  const std::string image = dir.File("odd.img");
  // 6 × 512 + 300 = 3372 bytes: sectors 0 to 5 are whole, and 300 bytes follow the last one.
  constexpr uint64_t kSize = 6 * 512 + 300;
  ASSERT_TRUE(fixtures::MakeZeroImage(image, kSize));
  ASSERT_TRUE(fixtures::FillRandom(image, 0, kSize, 3));
  auto backend = platform::MakeLinuxBackend(image);
  ASSERT_EQ(backend->Open(), 0u);
  // DeviceSize reports the exact byte size, the partial tail included, not a count rounded to
  // whole sectors.
  EXPECT_EQ(backend->DeviceSize(), kSize);
  platform::AlignedBuffer buf(2 * 512);
  // The alternating 0x5A and 0xA5 pattern differs from the random tail, so a tail left untouched
  // cannot pass the comparison below by chance.
  for (size_t i = 0; i < buf.size(); i += 2) {
    buf.data()[i] = 0x5A;
    buf.data()[i + 1] = 0xA5;
  }
  uint32_t done = 0;
  // A write short of the end leaves the tail alone.
  const std::string original = fixtures::ReadBytes(image, 6 * 512, 300);
  ASSERT_EQ(backend->SetPosition(0), 0u);
  ASSERT_EQ(backend->Write(buf.data(), 2 * 512, done), 0u);
  ASSERT_EQ(backend->Flush(), 0u);
  EXPECT_EQ(fixtures::ReadBytes(image, 6 * 512, 300), original);
  // From sector 4, two sectors reach sector 5, the last whole one, so this write is the one that
  // ends at the last sector.
  ASSERT_EQ(backend->SetPosition(4), 0u);
  ASSERT_EQ(backend->Write(buf.data(), 2 * 512, done), 0u);
  EXPECT_EQ(done, 2u * 512);
  // The position stops at 6, the sector count, even though bytes past sector 5 were written.
  EXPECT_EQ(backend->Position(), 6u);
  ASSERT_EQ(backend->Flush(), 0u);
  const std::string tail = fixtures::ReadBytes(image, 6 * 512, 300);
  // The tail must hold the first 300 bytes of the second sector of the buffer, bytes 512 to 811,
  // which shows the bytes past the last sector are written from what follows that sector's data.
  EXPECT_EQ(tail, std::string(reinterpret_cast<const char*>(buf.data()) + 512, 300));
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // Covering the tail does not round the file up to a seventh whole sector.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize) << "the image keeps its size";
}

TEST_F(ImageBackend, ReadOnlyOpenRefusesWritesWith19AndStillReads) {
  platform::LinuxBackendOptions readOnly;
  readOnly.readOnly = true;
  // This second backend opens the same image read-only while the fixture's read-write backend
  // stays open on it.
  auto ro = platform::MakeLinuxBackend(image, readOnly);
  ASSERT_EQ(ro->Open(), 0u);
  platform::AlignedBuffer buf(512);
  uint32_t done = 0;
  EXPECT_EQ(ro->Write(buf.data(), 512, done), errc::kWriteProtect);
  // The refused write leaves the position at 0, so the Read that follows starts at sector 0.
  EXPECT_EQ(ro->Position(), 0u);
  EXPECT_EQ(ro->Read(buf.data(), 512, done), 0u);
}

TEST_F(ImageBackend, ImageThatShrinksUnderneathGivesErrorsNotAHang) {
  // The file shrinks to zero bytes under the fixture's backend, which is still open.
  ASSERT_EQ(::truncate(image.c_str(), 0), 0);
  platform::AlignedBuffer buf(64 * 512);
  uint32_t done = 0;
  // Any nonzero code is accepted; the test requires only that the call returns.
  EXPECT_NE(backend->Read(buf.data(), 64 * 512, done), 0u);
  // DeviceSize reflects the file as it is now, not the size seen at Open.
  EXPECT_EQ(backend->DeviceSize(), 0u);
  EXPECT_NE(backend->ReadAt(0, buf.data(), 1), 0u);
}

TEST(LinuxBackend, SequentialRunsOfEverySizeReadWhatIsOnTheMedium) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  // Not a whole number of read-ahead windows, so the last window is short.
  const uint64_t size = (5u << 20) + 3 * 4096;
  ASSERT_TRUE(fixtures::MakeZeroImage(image, size));
  ASSERT_TRUE(fixtures::FillRandom(image, 0, size, 11));
  const std::string expected = fixtures::ReadBytes(image, 0, size);
  auto backend = platform::MakeLinuxBackend(image);
  ASSERT_EQ(backend->Open(), 0u);
  // Each run size gets a full pass from sector 0; the last read of a pass is cut to what remains,
  // for example 3 MiB and then 2 MiB + 12 KiB for the largest run.
  for (uint32_t run : {4096u, 192u * 1024, 256u * 1024, 1u << 20, 3u << 20}) {
    SCOPED_TRACE(run);
    platform::AlignedBuffer buf(run);
    ASSERT_EQ(backend->SetPosition(0), 0u);
    uint64_t offset = 0;
    while (offset < size) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(run, size - offset));
      uint32_t done = 0;
      ASSERT_EQ(backend->Read(buf.data(), want, done), 0u) << offset;
      ASSERT_EQ(std::memcmp(buf.data(), expected.data() + offset, want), 0) << "at byte " << offset;
      offset += want;
      // A read at a sector in between changes nothing for the run.
      if (offset == 2u << 20) {
        platform::AlignedBuffer one(512);
        // Sector 7 lies far behind the run, and the next Read must still continue at the current
        // offset with the right bytes.
        ASSERT_EQ(backend->ReadAt(7, one.data(), 1), 0u);
      }
    }
    uint32_t done = 0;
    // After a pass the position is at the end, so a further 8-sector read is past it and refused.
    EXPECT_EQ(backend->Read(buf.data(), 4096, done), errc::kSectorNotFound);
  }
  // What the backend writes is what it reads next, with no stale look-ahead.
  platform::AlignedBuffer buf(64 * 1024);
  uint32_t done = 0;
  ASSERT_EQ(backend->SetPosition(0), 0u);
  ASSERT_EQ(backend->Read(buf.data(), buf.size(), done), 0u);
  // Two 64 KiB reads leave the position at sector 256, byte 128 KiB, where the write lands.
  ASSERT_EQ(backend->Read(buf.data(), buf.size(), done), 0u);
  buf.fill(0xE7);
  ASSERT_EQ(backend->Write(buf.data(), buf.size(), done), 0u);  // bytes 128K..192K
  // Sector 256 is the start of the write, and the read must return the new 0xE7 bytes rather than
  // any data fetched for it before the write.
  ASSERT_EQ(backend->SetPosition(256), 0u);
  ASSERT_EQ(backend->Read(buf.data(), buf.size(), done), 0u);
  EXPECT_EQ(buf.data()[0], 0xE7);
  // FirstByteNotEqual returns -1 when every byte in the range equals the value, which confirms the
  // write reached the file itself.
  EXPECT_EQ(fixtures::FirstByteNotEqual(image, 128 * 1024, 64 * 1024, 0xE7), -1);
}

TEST(LinuxBackend, ReadAheadThatFailsLeavesEachRunToSucceedOrFailOnItsOwn) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 4 << 20));
  ASSERT_TRUE(fixtures::FillRandom(image, 0, 4 << 20, 5));
  // Only the first 1 MiB is kept, since no read below goes past it.
  const std::string expected = fixtures::ReadBytes(image, 0, 1 << 20);
  auto backend = platform::MakeLinuxBackend(image);
  ASSERT_EQ(backend->Open(), 0u);
  platform::AlignedBuffer buf(256 * 1024);
  uint32_t done = 0;
  // The first run reads bytes 0 to 256 KiB and leaves the position at sector 512.
  ASSERT_EQ(backend->Read(buf.data(), buf.size(), done), 0u);
  // The medium now ends inside the second run's read-ahead window and
  // inside the third run.
  ASSERT_EQ(::truncate(image.c_str(), 640 * 1024), 0);
  ASSERT_EQ(backend->Read(buf.data(), buf.size(), done), 0u);
  // The second run must return the real bytes even though reading ahead past it now fails.
  EXPECT_EQ(std::memcmp(buf.data(), expected.data() + 256 * 1024, buf.size()), 0);
  // The third run fails as a whole with sector-not-found, not with a short count.
  EXPECT_EQ(backend->Read(buf.data(), buf.size(), done), errc::kSectorNotFound);
  // The position stays at 1024 sectors, the 512 KiB reached by the two runs that succeeded.
  EXPECT_EQ(backend->Position(), 1024u);
}

// Without O_DIRECT a pass's writes would sit in the page cache until the
// flush at its end, and the bar would run ahead of the medium. They are
// written out and dropped as the pass goes: of 48 MiB written, no more than
// the last few MiB are still cached before any Flush.
TEST(LinuxBackend, CachedWritesAreWrittenOutAsThePassGoes) {
  fixtures::TempDir dir;
  const std::string image = dir.File("paced.img");
  constexpr uint64_t kBytes = 48ull << 20;
  ASSERT_TRUE(fixtures::MakeZeroImage(image, kBytes));
  platform::LinuxBackendOptions throughCache;
  // direct = false sends the writes through the page cache, the case the pacing is for.
  throughCache.direct = false;
  auto backend = platform::MakeLinuxBackend(image, throughCache);
  ASSERT_EQ(backend->Open(), 0u);
  platform::AlignedBuffer run(1u << 20);
  ASSERT_TRUE(run);
  run.fill(0xA5);
  ASSERT_EQ(backend->SetPosition(0), 0u);
  // The pass is 48 sequential 1 MiB writes from sector 0, with no Flush between them.
  for (uint64_t done = 0; done < kBytes; done += run.size()) {
    uint32_t written = 0;
    ASSERT_EQ(backend->Write(run.data(), static_cast<uint32_t>(run.size()), written), 0u);
  }
  // Which pages of the image the page cache still holds.
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Mapping the whole file lets mincore report, page by page, which pages of the image are in
  // memory.
  void* map = ::mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const long page = ::sysconf(_SC_PAGESIZE);
  // mincore fills one byte per page, for example 12,288 entries for 48 MiB with 4 KiB pages.
  std::vector<unsigned char> resident(kBytes / static_cast<uint64_t>(page));
  ASSERT_EQ(::mincore(map, kBytes, resident.data()), 0);
  ::munmap(map, kBytes);
  ::close(fd);
  uint64_t cached = 0;
  // The low bit of each mincore byte marks a resident page, dirty or clean, so written-out pages
  // must also be dropped to stop counting.
  for (unsigned char r : resident) cached += (r & 1) ? static_cast<uint64_t>(page) : 0;
  // The limit is 16 MiB, a third of the pass.
  EXPECT_LE(cached, 16ull << 20) << cached << " bytes of the pass still only in memory";
  ASSERT_EQ(backend->Flush(), 0u);
  // After the Flush, every one of the 48 MiB must hold 0xA5 in the file.
  EXPECT_EQ(fixtures::FirstByteNotEqual(image, 0, kBytes, 0xA5), -1);
}

TEST(LinuxBackend, MissingDeviceAndNonDeviceFailTheOpenWithACode) {
  fixtures::TempDir dir;
  // A missing file fails Open with kNotReady, the same code the table gives ENOENT on Open.
  EXPECT_EQ(platform::MakeLinuxBackend(dir.File("absent.img"))->Open(), errc::kNotReady);
  // A directory must fail the Open, but no particular code is required.
  EXPECT_NE(platform::MakeLinuxBackend(dir.path())->Open(), 0u);
  // /dev/null is a character device, neither a regular file nor a block device, and is refused
  // with kInvalidFunction.
  EXPECT_EQ(platform::MakeLinuxBackend("/dev/null")->Open(), errc::kInvalidFunction);
  uint64_t free = 1;
  // DeviceSize and FreeSpace are called on backends that were never opened; a missing file gives
  // size 0 and a failing FreeSpace.
  EXPECT_EQ(platform::MakeLinuxBackend(dir.File("absent.img"))->DeviceSize(), 0u);
  EXPECT_NE(platform::MakeLinuxBackend(dir.File("absent.img"))->FreeSpace(free), 0u);
}

TEST(VolumeInformation, RealFileSystemsGiveTheSystemsNamesAndLabels) {
  const struct {
    fixtures::FileSystem fs;
    uint64_t size;
    const char* name;
  } cases[] = {
      {fixtures::FileSystem::FAT12, 1474560, "FAT"},
      {fixtures::FileSystem::FAT16, 16 << 20, "FAT"},
      {fixtures::FileSystem::FAT32, 40 << 20, "FAT32"},
      {fixtures::FileSystem::NTFS, 8 << 20, "NTFS"},
  };
  fixtures::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(fixtures::Name(c.fs));
    const std::string image = dir.File(std::string(fixtures::Name(c.fs)) + ".img");
    std::string error;
    fixtures::ImageOptions options;
    // The space in the label checks that it comes back whole and not cut at the first blank.
    options.label = "LBL 1";
    ASSERT_TRUE(fixtures::MakeImage(image, c.size, c.fs, options, &error)) << error;
    platform::VolumeInformation info;
    // GetVolumeInformation is called on a fresh backend without Open and must still succeed.
    ASSERT_TRUE(platform::MakeLinuxBackend(image)->GetVolumeInformation(info));
    EXPECT_EQ(info.fileSystem, c.name);
    EXPECT_EQ(info.label, "LBL 1");
    uint64_t free = 0;
    // The image was formatted but never mounted, so FreeSpace reports kUnrecognizedVolume instead
    // of a figure.
    EXPECT_EQ(platform::MakeLinuxBackend(image)->FreeSpace(free), errc::kUnrecognizedVolume)
        << "an image that is not mounted has no file system to ask";
  }
  const std::string zero = dir.File("zero.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(zero, 1 << 20));
  platform::VolumeInformation info;
  // An all-zero image carries no file system, so GetVolumeInformation returns false.
  EXPECT_FALSE(platform::MakeLinuxBackend(zero)->GetVolumeInformation(info));
}

TEST(Mounts, MountInfoFieldsAreParsedAndUnescaped) {
  fixtures::TempDir dir;
  const std::string file = dir.File("mountinfo");
  // Five lines are given; the line without the mountinfo fields must be skipped, leaving four
  // entries.
  ASSERT_TRUE(fixtures::WriteFile(
      file,
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "36 28 8:17 / /media/me/MY\\040STICK rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "37 28 8:18 / /mnt/a\\134b rw - ntfs3 /dev/sdb2 rw\n"
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"));
  const auto mounts = platform::ReadMountInfo(file);
  ASSERT_EQ(mounts.size(), 4u);
  // The third field "8:17" gives the device number, and \040 is the octal escape for a space in a
  // mountinfo path.
  EXPECT_EQ(platform::MountPointOfDevice(makedev(8, 17), mounts), "/media/me/MY STICK");
  EXPECT_EQ(mounts[1].fsType, "vfat");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  // \134 is the octal escape for a backslash, so the mount point is /mnt/a\b.
  EXPECT_EQ(platform::MountPointOfDevice(makedev(8, 18), mounts), "/mnt/a\\b");
  // A device with no mount line gives an empty string, not an error.
  EXPECT_EQ(platform::MountPointOfDevice(makedev(8, 19), mounts), "");
  // The root device comes from the line whose mount point is "/", here 254:0.
  EXPECT_EQ(platform::RootDevice(mounts), makedev(254, 0));
}

TEST(Mounts, RootWithAnAnonymousDeviceNumberIsFoundByItsSource) {
  // Btrfs shows 0:N for "/"; the node it was mounted from is the system
  // disk. An overlay has no node, and so no device.
  fixtures::TempDir dir;
  const std::string file = dir.File("mountinfo");
  // The device field is an anonymous 0:31, so the root device can come only from the source path.
  ASSERT_TRUE(fixtures::WriteFile(file, "28 1 0:31 /@ / rw,relatime shared:1 - btrfs /dev/null rw\n"));
  // /dev/null is a character device, not a disk: no root device.
  EXPECT_EQ(platform::RootDevice(platform::ReadMountInfo(file)), 0u);
  // The overlay's source is the word "overlay", which is no path to a device node.
  ASSERT_TRUE(fixtures::WriteFile(file, "28 1 0:31 / / rw - overlay overlay rw,lowerdir=/a\n"));
  EXPECT_EQ(platform::RootDevice(platform::ReadMountInfo(file)), 0u);
}

TEST(LoopDevice, BtrfsRootIsTheDeviceItWasMountedFrom) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 8 << 20));
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  // A btrfs root on our own loop device: its device is the loop device.
  const std::string file = dir.File("mountinfo");
  // The btrfs line names the test's own loop node as source, behind the anonymous device number
  // 0:31.
  ASSERT_TRUE(fixtures::WriteFile(file, "28 1 0:31 /@ / rw - btrfs " + node + " rw\n"));
  // RootDevice resolves the source node to its device number, st_rdev of the node.
  EXPECT_EQ(platform::RootDevice(platform::ReadMountInfo(file)), st.st_rdev);
  // DevicesBeneath lists nothing under the loop device.
  EXPECT_TRUE(platform::DevicesBeneath(st.st_rdev).empty());
}

TEST(LoopDevice, DeviceMapperVolumeListsTheDeviceItIsBuiltOn) {
  // As LVM or dm-crypt build one under a root file system.
  if (!fixtures::ToolAvailable("dmsetup")) GTEST_SKIP() << "dmsetup is not installed";
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 8 << 20));
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  struct stat st {};
  ASSERT_EQ(::stat(node.c_str(), &st), 0);
  // The process id keeps the mapping's name apart from those of other runs on the same machine.
  const std::string name = "nfx-test-" + std::to_string(::getpid());
  const auto created =
      fixtures::RunTool({"dmsetup", "create", name, "--table", "0 16384 linear " + node + " 0"});
  if (!created.ok()) GTEST_SKIP() << "no device mapper here: " << created.output;
  struct stat mapped {};
  const bool found = ::stat(("/dev/mapper/" + name).c_str(), &mapped) == 0;
  // The lookup is done before the mapping is removed, and the removal comes before any ASSERT, so
  // a failing check never leaves the mapping behind.
  const std::vector<dev_t> beneath = found ? platform::DevicesBeneath(mapped.st_rdev) : std::vector<dev_t>{};
  EXPECT_TRUE(fixtures::RunTool({"dmsetup", "remove", name}).ok());
  ASSERT_TRUE(found);
  // Exactly one device, the loop device, must be listed beneath the mapping.
  EXPECT_EQ(beneath, std::vector<dev_t>{st.st_rdev});
}

TEST(LoopDevice, ReadOnlyLoopDeviceRefusesWritesWith19) {
  fixtures::TempDir dir;
  const std::string image = dir.File("floppy.img");
  ASSERT_TRUE(fixtures::MakeFloppy(image, "LOOPED"));
  auto attach = fixtures::LoopDevice::AttachImage(image, true);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();

  // The controller gets its backend from a function of the drive letter; this one returns a
  // backend on the loop node for any letter.
  CDriveController drive([node](char) { return platform::MakeLinuxBackend(node); });
  ASSERT_TRUE(drive.OpenDrive('a')) << drive.GetLastErrorCode();
  EXPECT_EQ(drive.GetFileSystemType(), FS_FAT12);
  // 1474560 bytes is 2880 sectors of 512, so the last sector is 2879.
  EXPECT_EQ(drive.GetDriveSizeBytes('a'), 1474560u);
  EXPECT_EQ(drive.GetLastSector(), 2879u);
  platform::AlignedBuffer buf(4 * 512);
  uint32_t n = 0;
  ASSERT_TRUE(drive.ReadSectors(buf.data(), 4 * 512, n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 512), fixtures::ReadBytes(image, 0, 512));
  drive.SetRetryPause(std::chrono::milliseconds(0));
  // The write is refused at the backend even though the controller opened the drive without error.
  EXPECT_FALSE(drive.WriteSectors(buf.data(), 4 * 512, n));
  EXPECT_EQ(drive.GetLastErrorCode(), errc::kWriteProtect);
  // After the 4-sector read the position is 4, and the refused write leaves it there.
  EXPECT_EQ(drive.GetPosition(), 4u);
  // Attaching an image to a loop device gives it no mount point.
  ASSERT_EQ(platform::MountPointOf(image), "") << "attached, not mounted";
  platform::VolumeInformation info;
  ASSERT_TRUE(platform::MakeLinuxBackend(node)->GetVolumeInformation(info));
  // The label is read through the loop node, not from the image file.
  EXPECT_EQ(info.label, "LOOPED");
}

TEST(LoopDevice, DeviceThatLosesItsMediumGivesAnErrorNotAHang) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 4 << 20));
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  auto backend = platform::MakeLinuxBackend(node);
  ASSERT_EQ(backend->Open(), 0u);
  platform::AlignedBuffer buf(64 * 512);
  uint32_t done = 0;
  // The first read succeeds, so the errors that follow come only from the lost medium.
  ASSERT_EQ(backend->Read(buf.data(), 64 * 512, done), 0u);
  // The backing file shrinks to nothing and the loop device is told so:
  // the medium under the open handle is gone.
  ASSERT_EQ(::truncate(image.c_str(), 0), 0);
  // losetup -c makes the loop device read its backing file's size again, now zero.
  ASSERT_TRUE(fixtures::RunTool({"losetup", "-c", node}).ok());
  EXPECT_NE(backend->Read(buf.data(), 64 * 512, done), 0u);
  EXPECT_NE(backend->Write(buf.data(), 64 * 512, done), 0u);
  EXPECT_EQ(backend->DeviceSize(), 0u);
  // Reads at a sector fail too, not only transfers at the position.
  EXPECT_NE(backend->ReadAt(100, buf.data(), 1), 0u);
}

// A test's mounts stay in a mount namespace of its own. A service another
// test starts in a namespace of its own (udisksd, a private /boot/efi) takes
// a copy of every mount there is at that moment, and that copy keeps the file
// system, and with it the device, busy after this test has unmounted it.
void MountsOfThisTestOnly() {
  // unshare gives the calling thread, and every process it starts afterwards such as the mount
  // tool, a mount namespace of its own.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  // Marking every mount private, recursively, stops mounts made here from spreading to the
  // namespace the test was started in.
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
}

TEST(LoopDevice, MountedVolumeReportsItsFreeSpaceFromItsMountPoint) {
  if (!fixtures::ToolAvailable("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 16 << 20));
  // The image is formatted as a file before it is attached, so the loop device already carries
  // ext4.
  ASSERT_TRUE(fixtures::RunTool({"mkfs.ext4", "-q", "-F", image}).ok());
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  const std::string mountPoint = dir.File("mnt");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // ASSERT_NO_FATAL_FAILURE makes a failed ASSERT inside the helper end this test as well.
  ASSERT_NO_FATAL_FAILURE(MountsOfThisTestOnly());
  const auto mounted = fixtures::RunTool({"mount", node, mountPoint});
  if (!mounted.ok()) GTEST_SKIP() << "cannot mount here: " << mounted.output;
  struct Unmount {
    std::string at;
    // The destructor unmounts on every exit after the mount succeeded, failed ASSERTs included.
    ~Unmount() { (void)fixtures::RunTool({"umount", at}); }
  } unmount{mountPoint};

  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &vfs), 0);
  // The expected figure is the blocks available to unprivileged users times the fragment size, the
  // same way statvfs reports it to any caller.
  const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  EXPECT_EQ(platform::MountPointOf(node), mountPoint);
  EXPECT_EQ(platform::MountPointOf(image), mountPoint) << "an image is found through its loop device";
  for (const std::string& path : {node, image}) {
    uint64_t free = 0;
    // The backend is never opened; FreeSpace must succeed for both the node and the image path and
    // give the same figure.
    EXPECT_EQ(platform::MakeLinuxBackend(path)->FreeSpace(free), 0u) << path;
    EXPECT_EQ(free, expected) << path;
  }
}

// Root's way to a mounted stick: the wipe's unmount takes the file system
// away and then holds the device exclusively, so nothing mounts it again
// while the passes run; a volume in use stops it with 20003, still mounted.
TEST(LoopDevice, UnmountTakesTheFileSystemAwayAndHoldsTheDeviceUntilClosed) {
  fixtures::TempDir dir;
  const std::string image = dir.File("stick.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 8 << 20));
  // ext2 via mkfs.ext2, formatted in the image file before attaching.
  ASSERT_TRUE(fixtures::RunTool({"mkfs.ext2", "-q", "-F", image}).ok());
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  NFX_REQUIRE_LOOP(attach);
  const std::string node = attach.device->node();
  const std::string mountPoint = dir.File("media");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(MountsOfThisTestOnly());
  const auto mounted = fixtures::RunTool({"mount", node, mountPoint});
  // Unlike the ext4 test, this one fails rather than skips when the mount does not succeed.
  ASSERT_TRUE(mounted.ok()) << mounted.output;
  struct Unmount {
    std::string at;
    // MNT_DETACH lets the cleanup go through even if the volume is still busy; once the backend
    // has unmounted it, the call fails and is ignored.
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  auto backend = platform::MakeLinuxBackend(node);
  // The backend is opened while the volume is still mounted.
  ASSERT_EQ(backend->Open(), 0u);
  {
    const int held = ::open((mountPoint + "/lost+found").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);  // anything open on the volume keeps it busy
    // While the directory is held, Unmount returns WIPE_ERR_FORMAT_FAILED, and the mount point
    // check after it shows the volume is still mounted.
    EXPECT_EQ(backend->Unmount(), WIPE_ERR_FORMAT_FAILED);
    ::close(held);
  }
  EXPECT_EQ(platform::MountPointOf(node), mountPoint);

  // With nothing held open on the volume, the same backend's Unmount now succeeds.
  ASSERT_EQ(backend->Unmount(), 0u);
  EXPECT_EQ(platform::MountPointOf(node), "");
  // On Linux, O_EXCL without O_CREAT on a block device asks for exclusive use, which fails with
  // EBUSY while another holder has it, here the backend.
  const int claim = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_EQ(claim, -1);
  EXPECT_EQ(errno, EBUSY);
  if (claim >= 0) ::close(claim);
  // With the device held, the mount tool cannot put the file system back during the wipe.
  EXPECT_FALSE(fixtures::RunTool({"mount", node, mountPoint}).ok()) << "mounted again under the wipe";
  EXPECT_EQ(platform::MountPointOf(node), "");
  // The held descriptor is the one the transfers use.
  platform::AlignedBuffer buf(8 * 512);
  std::memset(buf.data(), 0x5a, 8 * 512);
  uint32_t done = 0;
  // The write goes to sector 0 of the loop device, which the check below finds in the first 4096
  // bytes of the image file.
  ASSERT_EQ(backend->Write(buf.data(), 8 * 512, done), 0u);
  ASSERT_EQ(backend->Flush(), 0u);
  EXPECT_EQ(fixtures::FirstByteNotEqual(image, 0, 8 * 512, 0x5a), -1);

  backend->Close();
  // Once Close releases the backend's hold, an exclusive open of the node succeeds again.
  const int after = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_GE(after, 0) << "still held after Close: " << std::strerror(errno);
  if (after >= 0) ::close(after);
}

}  // namespace
