// The formatter: mkfs.fat for FAT12/16/32, mkntfs for NTFS, each run as a
// child process from an argument list with its output read back line by line.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Formatter.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/Mounts.h"
#include "platform/linux/PinnedOpen.h"
#include "platform/linux/UDisks.h"

namespace platform {
namespace {

// The tools come from the system's own folders only, never from PATH: the
// formatter may run as root, and a PATH (sudo -E, a user's ~/bin) would let
// whoever controls it choose what root runs on the drive.
std::string FindTool(const char* name) {
  for (const char* d : {"/usr/sbin", "/sbin"}) {
    std::string candidate = std::string(d) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

const char* ToolFor(FormatKind kind) { return kind == FormatKind::kNtfs ? "mkntfs" : "mkfs.fat"; }

uint64_t TargetSize(int fd) {
  uint64_t size = 0;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    if (S_ISBLK(st.st_mode)) {
      if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    } else {
      size = static_cast<uint64_t>(st.st_size);
    }
  }
  return size;
}

// The block device an open target is: the node itself, or the loop device
// an image file is attached to; 0 for none.
dev_t DeviceOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) return st.st_rdev;
  for (const LoopBacking& b : LoopBackings()) {
    if (b.fileDevice == st.st_dev && b.inode == st.st_ino) return b.loop;
  }
  return 0;
}

// The descriptor the tool gets, and the path it is given for it: the tool
// opens the very file examined here, whatever the drive's path names by the
// time it runs.
constexpr int kTargetFd = 3;
constexpr char kTargetPath[] = "/proc/self/fd/3";

// Splits the tool's output into lines the way a terminal would show them:
// CR and LF end a line, a backspace takes back the character before it (mkntfs
// redraws its percentage with backspaces). Every "NN%" seen is a percentage.
class OutputReader {
 public:
  explicit OutputReader(FormatObserver& observer) : observer_(observer) {}

  // False once the observer asked to abandon the format.
  bool Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n' || c == '\r') {
        EmitLine();
      } else if (c == '\b') {
        if (!line_.empty()) line_.pop_back();
      } else {
        line_.push_back(c);
        if (c == '%') ReadPercent();
      }
    }
    return goOn_;
  }
  bool Finish() {
    EmitLine();
    return goOn_;
  }

 private:
  void EmitLine() {
    size_t first = line_.find_first_not_of(" \t");
    if (first != std::string::npos && goOn_) goOn_ = observer_.Text(line_.substr(first));
    line_.clear();
  }
  void ReadPercent() {
    size_t end = line_.size() - 1;  // the '%'
    size_t begin = end;
    while (begin > 0 && line_[begin - 1] >= '0' && line_[begin - 1] <= '9' && end - begin < 3) --begin;
    if (begin == end) return;
    uint32_t value = static_cast<uint32_t>(std::strtoul(line_.substr(begin, end - begin).c_str(), nullptr, 10));
    if (value > 100 || value == last_) return;
    last_ = value;
    if (goOn_) goOn_ = observer_.Percent(value);
  }

  FormatObserver& observer_;
  std::string line_;
  uint32_t last_ = UINT32_MAX;
  bool goOn_ = true;
};

class MkfsFormatter : public Formatter {
 public:
  bool Available(FormatKind kind) const override { return !FindTool(ToolFor(kind)).empty(); }

  void Format(const FormatRequest& request, FormatObserver& observer) override {
    const std::string tool = FindTool(ToolFor(request.kind));
    if (tool.empty()) {
      observer.Text(std::string(ToolFor(request.kind)) + " is not installed");
      observer.Done(false);
      return;
    }
    // A block device the user may not write: the storage service formats it,
    // with the person's authorisation. Image files are always formatted here.
    if (udisks::OnlyThroughService(request.devicePath, true)) return FormatThroughService(request, observer);
    const DrivePin* pin = request.pin ? &*request.pin : nullptr;
    const int opened = OpenMedium(request.devicePath, O_RDWR, pin);
    if (opened < 0) {
      observer.Text(errno == EXDEV ? request.devicePath + " is no longer the drive that was chosen"
                                   : "cannot open " + request.devicePath + ": " + std::strerror(errno));
      observer.Done(false);
      return;
    }
    // Kept clear of the descriptor number the tool is handed it on.
    const int target = fcntl(opened, F_DUPFD_CLOEXEC, 10);
    close(opened);
    if (target < 0) {
      observer.Text(std::string("cannot open the drive: ") + std::strerror(errno));
      observer.Done(false);
      return;
    }
    const bool ok = FormatOpen(request, target, observer);
    close(target);
    observer.Done(ok);
  }

 private:
  bool FormatOpen(const FormatRequest& request, int target, FormatObserver& observer) {
    const std::string tool = FindTool(ToolFor(request.kind));
    // The Windows format library dismounts the volume itself; a mounted
    // volume here would keep its cached view of the old file system. Every
    // mount of the device open here goes, not what a mount point names.
    if (const dev_t device = DeviceOf(target)) {
      for (int round = 0;; ++round) {
        const std::string mountPoint = MountPointOfDevice(device, ReadMountInfo());
        if (mountPoint.empty()) break;
        if (round == 16 || (umount2(mountPoint.c_str(), 0) != 0 && errno != EINVAL)) {
          observer.Text("cannot unmount " + mountPoint + ": " + std::strerror(errno));
          return false;
        }
      }
    }

    const std::string label = FitLabel(request.kind, request.label);
    std::vector<std::string> args{tool};
    if (request.kind == FormatKind::kNtfs) {
      // -F: the target may be an image file or a whole device. Without -Q
      // mkntfs zeroes the volume first: the full format.
      args.push_back("-F");
      if (request.quick) args.push_back("-Q");
      if (!label.empty()) args.insert(args.end(), {"-L", label});
    } else {
      // -I: the drive is a logical volume chosen by the user, which may be a
      // whole device without a partition table; that is intended here.
      args.insert(args.end(), {"-I", "-F"});
      const std::vector<std::string> fat = FatArgs(request.kind, TargetSize(target));
      args.insert(args.end(), fat.begin(), fat.end());
      if (!label.empty()) args.insert(args.end(), {"-n", label});
    }
    args.push_back(kTargetPath);
    return Run(args, target, observer);
  }

  // The FAT type, and what the size needs with it: mkfs.fat's own cluster
  // size for FAT16 leaves too few clusters below 16 MiB and it refuses;
  // one-sector clusters give a valid FAT16 there, as the Windows library's
  // default does.
  static std::vector<std::string> FatArgs(FormatKind kind, uint64_t size) {
    std::vector<std::string> args{kind == FormatKind::kFat12   ? "12"
                                  : kind == FormatKind::kFat16 ? "16"
                                                               : "32"};
    if (kind == FormatKind::kFat16 && size < (16ull << 20)) {
      args.insert(args.end(), {"-s", "1"});
    }
    return args;
  }

  static void FormatThroughService(const FormatRequest& request, FormatObserver& observer) {
    std::string error;
    // The attempts that follow a format the service stopped answering fail
    // at once: each would wait out the whole limit again.
    if (ServiceStoppedAnsweringLately(request.devicePath)) {
      observer.Text("the storage service stopped answering while formatting " + request.devicePath);
      observer.Done(false);
      return;
    }
    // The service finds the device by its node; it must be the device the
    // wipe was confirmed for, or nothing is asked of the service.
    const uint64_t expect = request.pin ? request.pin->deviceNumber : 0;
    if (request.pin && CheckDrivePin(*request.pin) != 0) {
      observer.Text(request.devicePath + " is no longer the drive that was chosen");
      observer.Done(false);
      return;
    }
    if (!request.mountPoint.empty()) {
      const udisks::UnmountResult unmounted = udisks::Unmount(request.devicePath, &error, expect);
      if (unmounted != udisks::UnmountResult::kDone) {
        observer.Text("cannot unmount " + request.mountPoint + ": " + error);
        observer.Done(false);
        return;
      }
    }
    // The service's mkntfs is always the quick one; the passes before it
    // have written every sector already.
    std::vector<std::string> mkfsArgs;
    // Older versions of the service take no arguments for the tool: mkfs.fat
    // then picks the FAT type by the size, as it does with no -F.
    if (request.kind != FormatKind::kNtfs && udisks::MkfsArgsSupported()) {
      mkfsArgs = FatArgs(request.kind, SysfsSize(request.devicePath));
      mkfsArgs.insert(mkfsArgs.begin(), "-F");
    }
    bool goOn = true;
    bool stoppedAnswering = false;
    const bool ok = udisks::Format(
        request.devicePath, request.kind == FormatKind::kNtfs ? "ntfs" : "vfat", FitLabel(request.kind, request.label),
        mkfsArgs, [&](uint32_t percent) { return goOn = observer.Percent(percent); }, &error, &stoppedAnswering,
        expect);
    if (stoppedAnswering) RecordServiceStoppedAnswering(request.devicePath);
    if (!ok && goOn && !error.empty()) observer.Text(error);
    observer.Done(ok && goOn);
  }

  // Devices whose format the service stopped answering, and when. Kept for
  // a minute: long enough for the format's remaining attempts, short enough
  // that a later wipe of the drive asks the service again.
  static std::mutex& UnansweredMutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::chrono::steady_clock::time_point>& Unanswered() {
    static std::map<std::string, std::chrono::steady_clock::time_point> devices;
    return devices;
  }
  static void RecordServiceStoppedAnswering(const std::string& device) {
    std::lock_guard lock(UnansweredMutex());
    Unanswered()[device] = std::chrono::steady_clock::now();
  }
  static bool ServiceStoppedAnsweringLately(const std::string& device) {
    std::lock_guard lock(UnansweredMutex());
    const auto found = Unanswered().find(device);
    if (found == Unanswered().end()) return false;
    if (std::chrono::steady_clock::now() - found->second < std::chrono::minutes(1)) return true;
    Unanswered().erase(found);
    return false;
  }

  static bool Run(const std::vector<std::string>& args, int target, FormatObserver& observer) {
    // Its own process group, so abandoning the format stops the whole tool;
    // untranslated messages, so what the tool prints is the same everywhere.
    ChildProcess child;
    std::string error;
    if (!child.Start(ChildSpec{.argv = args,
                               .unset = {"LANG"},
                               .set = {"LC_ALL=C"},
                               .descriptors = {{target, kTargetFd}},
                               .ownProcessGroup = true},
                     &error)) {
      observer.Text(error);
      return false;
    }
    OutputReader reader(observer);
    bool abandoned = false;
    child.ReadOutput([&](std::string_view piece) {
      if (!reader.Feed(piece.data(), piece.size()) && !abandoned) {
        abandoned = true;
        child.Signal(SIGTERM);
      }
      return true;
    });
    if (!reader.Finish()) abandoned = true;
    const int status = child.Wait();
    // mkfs.fat(8) and mkntfs(8): exit status 0 on success; any other status
    // (1 for an error, 2 or more for bad usage) or a signal is a failure.
    if (abandoned) return false;
    if (status > 128) {
      observer.Text(args[0] + " was stopped by signal " + std::to_string(status - 128));
      return false;
    }
    return status == 0;
  }
};

}  // namespace

Formatter& SystemFormatter() {
  static MkfsFormatter mkfs;
  return mkfs;
}

}  // namespace platform
