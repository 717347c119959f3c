// A letter resolved once to the image or device it names, and checked
// against that at every later step: a changed drive map, an image replaced
// under the same path, a descriptor opened after the path changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/AlignedBuffer.h"
#include "platform/DrivePin.h"
#include "platform/ErrorCodes.h"
#include "platform/linux/LinuxBackend.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using platform::CheckDrivePin;
using platform::DriveTable;
using platform::PinDrive;

class DrivePinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = dir.File("a.img");
    b = dir.File("b.img");
    ASSERT_TRUE(fixtures::MakeFloppy(a, "AAAA"));
    ASSERT_TRUE(fixtures::MakeFloppy(b, "BBBB"));
    map.WriteRaw("E: removable " + a + "\n");
  }
  fixtures::TempDir dir;
  std::string a, b;
  fixtures::DriveMap map{{}};
};

TEST_F(DrivePinTest, TheLetterMustStillNameTheSameImage) {
  const auto pin = PinDrive(DriveTable::Load(), 'e');
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->letter, 'E');
  EXPECT_EQ(CheckDrivePin(*pin), 0u);

  const std::string link = dir.File("hard link.img");
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
  const struct {
    const char* what;
    std::function<void()> change;
    uint32_t expected;
  } cases[] = {
      {"a hard link to the same image", [&] { map.WriteRaw("E: removable " + link + "\n"); }, 0u},
      {"another image", [&] { map.WriteRaw("E: removable " + b + "\n"); }, errc::kWipeDriveChanged},
      {"no drive at all", [&] { map.WriteRaw(""); }, errc::kWipeDriveChanged},
      {"the same path holding another file",
       [&] {
         map.WriteRaw("E: removable " + a + "\n");
         ASSERT_EQ(::rename(a.c_str(), dir.File("moved.img").c_str()), 0);
         ASSERT_TRUE(fixtures::WriteFile(a, fixtures::ReadFile(b)));
       },
       errc::kWipeDriveChanged},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(CheckDrivePin(*pin), c.expected) << c.what;
  }
}

TEST_F(DrivePinTest, PinnedBackendOpensOnlyThePinnedImage) {
  const auto pin = PinDrive(DriveTable::Load(), 'E');
  ASSERT_TRUE(pin);
  const std::string before = fixtures::ReadFile(b);
  auto backend = DriveTable::OpenPinned(*pin);
  ASSERT_EQ(backend->Open(), 0u);
  platform::AlignedBuffer sector(512);
  ASSERT_EQ(backend->ReadAt(0, sector.data(), 1), 0u);
  backend->Close();

  // The path now leads to another image: every open of its own refuses it,
  // the first because the letter moved on, the others by what they opened.
  ASSERT_EQ(::rename(a.c_str(), dir.File("moved.img").c_str()), 0);
  ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(backend->Open(), errc::kWipeDriveChanged);
  EXPECT_EQ(backend->ReadAt(0, sector.data(), 1), errc::kWipeDriveChanged);
  EXPECT_EQ(backend->DeviceSize(), 0u);
  EXPECT_EQ(fixtures::ReadFile(b), before);
}

// Opening a character device can act on its own (a watchdog starts, a tape
// rewinds) and opening a FIFO waits for a writer: a mapped path of either
// kind is looked at and refused, never opened.
TEST_F(DrivePinTest, OnlyBlockDevicesAndImageFilesAreOpened) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path()}) {
    map.WriteRaw("E: removable " + path + "\n");
    EXPECT_FALSE(PinDrive(DriveTable::Load(), 'E')) << path;
    platform::LinuxBackendOptions readOnly;
    readOnly.readOnly = true;
    auto backend = platform::MakeLinuxBackend(path, readOnly);
    auto opened = std::async(std::launch::async, [&] { return backend->Open(); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Release the waiting open so the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      opened.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << path << " was opened and the open waited";
      continue;
    }
    EXPECT_EQ(opened.get(), errc::kInvalidFunction) << path;
  }
}

}  // namespace
