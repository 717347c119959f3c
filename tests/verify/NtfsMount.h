#pragma once
// An NTFS image of the test's own mounted through FUSE by ntfs-3g, for the
// leftovers only a file system driver makes (folders, deletions, renames).
// ntfs-3g runs in the foreground as a child of the test, so unmounting ends
// with its last write on the image: the test waits for that process, by its
// own id, before it reads the image.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/Programs.h"

namespace verifytest {

class NtfsMount {
 public:
  // `options`: ntfs-3g's mount options after no_detach (",permissions" gives
  // files owners and modes of their own).
  NtfsMount(const std::string& image, const std::string& mountPoint, const std::string& options = "")
      : dir_(mountPoint) {
    const std::string all = "no_detach" + options;
    std::string error;
    child_ = fixtures::StartLogged({"ntfs-3g", "-o", all, image, mountPoint}, "/dev/null", error);
    if (!child_) {
      error_ = "ntfs-3g could not be started: " + error;
      return;
    }
    // Mounted once the folder lies on another device than its parent.
    for (int i = 0; i < 200 && !mounted_; ++i) {
      struct stat self {}, parent {};
      if (stat(dir_.c_str(), &self) == 0 && stat((dir_ + "/..").c_str(), &parent) == 0 &&
          self.st_dev != parent.st_dev) {
        mounted_ = true;
        break;
      }
      if (child_->Poll() >= 0) {
        child_.reset();
        error_ = "ntfs-3g ended without mounting (FUSE needs root and /dev/fuse)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!mounted_) error_ = "ntfs-3g did not mount within 10 s";
  }
  ~NtfsMount() { (void)Unmount(); }
  NtfsMount(const NtfsMount&) = delete;
  NtfsMount& operator=(const NtfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Unmounts and waits for ntfs-3g to finish writing the image.
  bool Unmount() {
    if (!child_) return true;
    if (mounted_) (void)fixtures::RunTool({"umount", dir_});
    mounted_ = false;
    for (int i = 0; i < 200; ++i) {
      if (const int status = child_->Poll(); status >= 0) {
        child_.reset();
        return status == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    (void)fixtures::EndChild(*child_, std::chrono::seconds(10));
    child_.reset();
    return false;
  }

 private:
  std::string dir_;
  std::unique_ptr<platform::ChildProcess> child_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace verifytest
