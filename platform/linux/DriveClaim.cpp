// Claims between processes: an advisory lock (flock) on a small file named
// after the medium in the user's runtime folder. The kernel drops the lock
// when its holder ends, so a run that was killed never leaves its drive
// claimed. The lock is not taken on the device node itself: udev reads an
// exclusive lock on a disk as "leave it alone" and holds its events back
// until the lock goes, and the format at the end of a wipe waits for them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DriveClaim.h"
#include "platform/Paths.h"

namespace platform::detail {
namespace {

class LockFileClaim final : public DriveClaim {
 public:
  LockFileClaim(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~LockFileClaim() override {
    // Removed while still locked, so no other run can lock this file after
    // it is gone from the folder (see the check in ClaimAcrossProcesses).
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  std::string path_;
  int fd_;
};

std::string LockPath(const std::string& medium) {
  std::string name;
  for (char c : medium) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  return RuntimeDir() + "/nullifex-drive-" + name + ".lock";
}

}  // namespace

std::unique_ptr<DriveClaim> ClaimAcrossProcesses(const std::string& medium, bool& heldElsewhere) {
  heldElsewhere = false;
  const std::string path = LockPath(medium);
  // A holder that lets go unlinks the file first; a lock won on a file that
  // is no longer the one in the folder is tried again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // No runtime folder to write to: only this process's runs are covered.
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) heldElsewhere = true;
      return nullptr;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return std::make_unique<LockFileClaim>(path, fd);
    }
    ::close(fd);
  }
  return nullptr;
}

}  // namespace platform::detail
