// What the system stands on, found from the mount table and swap list it is
// given: a root on no block device traced to the disks beneath it, swap
// areas, and every partition and stacked device of those disks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <thread>

#include "platform/linux/Mounts.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using platform::FindSystemDevices;
using platform::MountEntry;

dev_t DeviceOfNode(const std::string& node) {
  struct stat st {};
  return ::stat(node.c_str(), &st) == 0 ? st.st_rdev : 0;
}

// A root that is an overlay (a container, a live system) is on no block
// device: that is said, and the disk holding its folders is refused.
TEST(SystemDevices, ARootOnNoBlockDeviceIsTracedThroughItsOverlay) {
  fixtures::TempDir dir;
  struct stat folder {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  std::vector<MountEntry> mounts = platform::ReadMountInfo();
  // Only what holds the temporary folder may be found: the real root and
  // the other system folders are left out of this table.
  std::erase_if(mounts, [](const MountEntry& m) {
    return m.mountPoint == "/" || m.mountPoint == "/boot" || m.mountPoint == "/boot/efi" || m.mountPoint == "/efi" ||
           m.mountPoint == "/usr" || m.mountPoint == "/var";
  });
  MountEntry root;
  root.mountPoint = "/";
  root.fsType = "overlay";
  root.source = "overlay";
  root.device = root.fsDevice = makedev(0, 4095);
  root.superOptions = "rw,lowerdir=/nonexistent:" + dir.path() + ",upperdir=/nonexistent2";
  mounts.push_back(root);
  const auto found = FindSystemDevices(mounts, "/nonexistent-swaps");
  EXPECT_FALSE(found.rootOnBlockDevice);
  EXPECT_NE(found.rootNotice.find("The root file system is not on a block device (overlay"), std::string::npos)
      << found.rootNotice;
  struct stat sys {};
  const std::string sysDir =
      "/sys/dev/block/" + std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev));
  if (::stat(sysDir.c_str(), &sys) == 0) {
    EXPECT_TRUE(found.HoldsDevice(folder.st_dev)) << "the disk under the overlay's folder";
  }
}

// A swap area in use holds the system as much as "/" does: its device and
// every partition of its disk are refused. The swap list is the test's own;
// nothing is swapped to.
TEST(SystemDevices, SwapInUseRefusesItsWholeDisk) {
  fixtures::TempDir dir;
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 8u << 20));
  ASSERT_TRUE(fixtures::WriteFile(dir.File("layout"), "label: dos\n,4MiB\n,\n"));
  const auto parted = fixtures::RunTool({"sh", "-c", "sfdisk -q '" + image + "' < '" + dir.File("layout") + "'"});
  ASSERT_TRUE(parted.ok()) << parted.output;
  auto attach = fixtures::LoopDevice::AttachImage(image, true, true);
  NFX_REQUIRE_LOOP(attach);
  const std::string disk = attach.device->node();
  ASSERT_TRUE(fixtures::WriteFile(dir.File("swaps"), "Filename\tType\tSize\tUsed\tPriority\n" + disk +
                                                         "p2\tpartition\t4092\t0\t-2\n"));
  for (int i = 0; i < 100 && DeviceOfNode(disk + "p1") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(DeviceOfNode(disk + "p1"), 0u);

  const auto without = FindSystemDevices(platform::ReadMountInfo(), "/nonexistent-swaps");
  EXPECT_FALSE(without.HoldsDevice(DeviceOfNode(disk + "p1")));
  const auto with = FindSystemDevices(platform::ReadMountInfo(), dir.File("swaps"));
  for (const std::string& node : {disk, disk + "p1", disk + "p2"}) {
    EXPECT_TRUE(with.HoldsDevice(DeviceOfNode(node))) << node;
  }
}

}  // namespace
