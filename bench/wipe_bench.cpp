// One overwrite pass through the wipe thread against dd on the same image in
// the same run. A 1 GiB image, fully allocated, is written with zeros by the
// thread (headless message target, no format, no log) and by
// `dd if=/dev/zero of=IMG bs=1M oflag=direct conv=notrunc`, twice each,
// alternating; the best of each is kept. The thread's figure is the pass
// itself, from its 0 % to its 100 % message, which includes the flush that
// makes the pass durable. Prints both rates and their ratio (thread / dd).
//
//   wipe_bench [IMAGE_DIR] [SIZE_MIB]
//
// With --desktop (as root), the two ways a wipe reaches a stick, and dd, in
// one run: a loop device on a fully allocated scratch image, a private system
// bus with the storage service and polkit granting one unprivileged user, and
// then, alternating, twice each: a pass by this process, which opens the node
// itself; a pass by a copy of this program run as that user, whose
// descriptor comes from the storage service (`--device NODE`); and dd with
// O_DIRECT on the node, made durable at its end as the wipe's pass is
// (conv=fsync). Prints the three rates and the service's ratio to each of
// the others.
//
//   wipe_bench --desktop [IMAGE_DIR] [SIZE_MIB]
//   wipe_bench --device NODE      (one pass over NODE; prints bytes/s)
//
// With --batch, drives side by side, as `nullifex-cli wipe E: F: ...` runs
// them (a wipe thread each), in one run:
//   - four slow media (memory disks throttled to 16 MB/s, as a cheap stick)
//     wiped at once against one of them alone: the four passes together
//     over the one pass, which should stay close to 1;
//   - the same through the program on four slow real block devices of the
//     media lab (run as root; skipped where the lab cannot be made):
//     `nullifex-cli wipe E: F: G: H:` against `wipe E:` alone, beside four
//     dd runs at once against one on the same devices;
//   - two images in a RAM-backed folder (no medium to wait for: the
//     processor is the limit) wiped at once against one after the other:
//     the pair's time over the sum of the two, which two cores should bring
//     well below 1, beside dd doing the same on the same images;
//   - the peak resident size of nullifex-cli wiping sixteen image files at
//     once, beside one drive of the same size and one eight times larger.
//
//   wipe_bench --batch [RAM_DIR] [IMAGE_DIR] [SIZE_MIB]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/MemoryBackend.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/LinuxBackend.h"
#include "tests/fixtures/DesktopServices.h"
#include "settings/CSettings.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MediaLab.h"
#include "wipe/DriveWipeThread.h"


namespace {

using Clock = std::chrono::steady_clock;

// The window, reduced to what the benchmark needs: when the pass began and
// ended. Sends return at once, as a window that draws nothing would.
class PassClock : public platform::MessageTarget {
 public:
  void Post(uint32_t, uintptr_t, intptr_t) override {}
  intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t) override {
    if (message != WM_WIPE_PROGRESS) return 0;
    ++progressMessages;
    const auto* p = reinterpret_cast<const WipeProgress*>(wParam);
    if (p->phase == WP_OVERWRITE && p->percent == 0.0f) begin = Clock::now();
    if (p->phase == WP_OVERWRITE && p->percent == 100.0f) end = Clock::now();
    return 0;
  }
  Clock::time_point begin, end;
  int progressMessages = 0;
};

double WipePass(const std::string& image, uint64_t size, int& messages) {
  PassClock window;
  DriveWipeThread::Environment env;
  env.backends = [image](char) { return platform::MakeLinuxBackend(image); };
  env.notifyShell = [](char) {};
  DriveWipeThread thread(&window, true, 1, "BENCH", WIPE_FS_FAT, 'w', env);
  if (thread.GetErrorCode() != 0) {
    std::fprintf(stderr, "wipe_bench: cannot open the image (error %d)\n", thread.GetErrorCode());
    return 0;
  }
  thread.Resume();
  thread.WaitFor();
  if (thread.GetErrorCode() != 0 || thread.GetSectorErrorCount() != 0) {
    std::fprintf(stderr, "wipe_bench: the pass failed (error %d)\n", thread.GetErrorCode());
    return 0;
  }
  messages = window.progressMessages;
  const double seconds = std::chrono::duration<double>(window.end - window.begin).count();
  return seconds > 0 ? static_cast<double>(size) / seconds : 0;
}

// `flush`: dd also makes its pass durable before it ends, as the wipe does;
// on a loop device O_DIRECT only reaches the backing file's page cache.
double DdPass(const std::string& image, uint64_t size, bool flush = false) {
  const auto start = Clock::now();
  const auto r = fixtures::RunTool({"dd", "if=/dev/zero", "of=" + image, "bs=1M",
                                    "count=" + std::to_string(size >> 20), "oflag=direct",
                                    flush ? "conv=notrunc,fsync" : "conv=notrunc"});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r.ok()) {
    std::fprintf(stderr, "wipe_bench: dd failed: %s\n", r.output.c_str());
    return 0;
  }
  return static_cast<double>(size) / seconds;
}

// The rate the user's copy printed ("bytes/s N"), or 0.
double UserPass(const fixtures::TestUser& user, const std::string& program, const std::string& bus,
                const std::string& node, const std::string& home) {
  const auto r = fixtures::RunTool({"setpriv", "--reuid=" + std::to_string(user.uid),
                                    "--regid=" + std::to_string(user.gid), "--clear-groups", "env", "-i",
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + home,
                                    "DBUS_SYSTEM_BUS_ADDRESS=" + bus, program, "--device", node});
  const auto at = r.output.find("bytes/s ");
  if (!r.ok() || at == std::string::npos || r.output.find("through the storage service") == std::string::npos) {
    std::fprintf(stderr, "wipe_bench: the user's pass did not go through the storage service: %s\n",
                 r.output.c_str());
    return 0;
  }
  return std::strtod(r.output.c_str() + at + 8, nullptr);
}

int Desktop(const std::string& folder, uint64_t size) {
  std::string error;
  fixtures::TestUser user;
  if (!fixtures::EnsureTestUser("nfx-desktop-test", user, error)) {
    std::fprintf(stderr, "wipe_bench: %s\n", error.c_str());
    return 1;
  }
  fixtures::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string image = folder + "/nullifex-wipe-bench-" + std::to_string(::getpid()) + ".img";
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool made = fd >= 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
  if (fd >= 0) ::close(fd);
  if (!made) {
    std::fprintf(stderr, "wipe_bench: cannot make a %llu MiB image in %s\n",
                 static_cast<unsigned long long>(size >> 20), folder.c_str());
    ::unlink(image.c_str());
    return 1;
  }
  auto attach = fixtures::LoopDevice::AttachImage(image, false);
  std::unique_ptr<fixtures::DesktopServices> services;
  if (attach.device) {
    auto start = fixtures::DesktopServices::Launch(
        "polkit.addRule(function(action, subject) {\n"
        "  if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0 && subject.user == \"" + user.name +
        "\")\n    return polkit.Result.YES;\n});\n");
    services = std::move(start.services);
    error = start.message;
  } else {
    error = attach.message;
  }
  int result = 1;
  if (services && services->Settle(attach.device->node(), error)) {
    const std::string node = attach.device->node();
    const std::string program = dir.File("wipe_bench");
    std::filesystem::copy_file("/proc/self/exe", program);
    ::chmod(program.c_str(), 0755);
    double direct = 0, service = 0, dd = 0;
    int messages = 0;
    for (int round = 0; round < 2; ++round) {
      direct = std::max(direct, WipePass(node, size, messages));
      service = std::max(service, UserPass(user, program, services->busAddress(), node, dir.path()));
      dd = std::max(dd, DdPass(node, size, true));
    }
    if (direct > 0 && service > 0 && dd > 0) {
      std::printf("one pass over a %llu MiB loop device: opened directly %.1f MB/s, descriptor from the storage "
                  "service %.1f MB/s, dd %.1f MB/s; service / direct %.2f, service / dd %.2f\n",
                  static_cast<unsigned long long>(size >> 20), direct / 1e6, service / 1e6, dd / 1e6,
                  service / direct, service / dd);
      result = 0;
    }
  } else {
    std::fprintf(stderr, "wipe_bench: %s\n", error.c_str());
  }
  services.reset();  // the service lets go of the device before it is detached
  attach.device.reset();
  ::unlink(image.c_str());
  return result;
}

// Passes of several drives at once: each drive's thread is made, then all
// are started together. Returns the time from the first pass's start to the
// last one's end (0 when a pass failed).
double PassesAtOnce(const std::vector<CDriveController::BackendFactory>& drives) {
  std::vector<std::unique_ptr<PassClock>> windows;
  std::vector<std::unique_ptr<DriveWipeThread>> threads;
  for (const auto& backends : drives) {
    windows.push_back(std::make_unique<PassClock>());
    DriveWipeThread::Environment env;
    env.backends = backends;
    env.notifyShell = [](char) {};
    env.formatWhenFinished = false;
    threads.push_back(std::make_unique<DriveWipeThread>(windows.back().get(), true, 1, "BENCH", WIPE_FS_FAT, 'w', env));
    if (threads.back()->GetErrorCode() != 0) {
      std::fprintf(stderr, "wipe_bench: cannot open a drive (error %d)\n", threads.back()->GetErrorCode());
      return 0;
    }
  }
  for (auto& t : threads) t->Resume();
  for (auto& t : threads) t->WaitFor();
  Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
  for (size_t i = 0; i < threads.size(); ++i) {
    if (threads[i]->GetErrorCode() != 0 || threads[i]->GetSectorErrorCount() != 0) {
      std::fprintf(stderr, "wipe_bench: a pass failed (error %d)\n", threads[i]->GetErrorCode());
      return 0;
    }
    first = std::min(first, windows[i]->begin);
    last = std::max(last, windows[i]->end);
  }
  return std::chrono::duration<double>(last - first).count();
}

bool MakeAllocated(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool made = fd >= 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
  if (fd >= 0) ::close(fd);
  return made;
}

// Runs nullifex-cli with `args` (its output thrown away) and gives its peak
// resident size in kB (as last seen, every 10 ms), or 0 when it failed.
long PeakResidentKb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {NFX_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildProcess cli;
  if (!cli.Start(platform::ChildSpec{.argv = argv, .outputFile = "/dev/null"})) return 0;
  // The child's own high-water mark, read while it runs: the resource
  // usage that waiting gives would count this process's memory too, which
  // the child shared until it started the program.
  long peak = 0;
  int status = -1;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(cli.Pid()) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
    }
    status = cli.Poll();
    if (status >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status != 0) {
    std::fprintf(stderr, "wipe_bench: nullifex-cli %s... failed\n", args.empty() ? "" : args[0].c_str());
    return 0;
  }
  return peak;
}

// Seconds a command takes; 0 when it fails.
double Timed(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const auto r = fixtures::RunTool(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r.ok()) {
    std::fprintf(stderr, "wipe_bench: %s failed: %s\n", argv[0].c_str(), r.output.c_str());
    return 0;
  }
  return seconds;
}

// dd over every file or device at once, each whole, made durable; seconds.
double DdAtOnce(const std::vector<std::string>& targets, uint64_t size) {
  std::string script;
  for (const std::string& t : targets) {
    script += "dd if=/dev/zero of='" + t + "' bs=1M count=" + std::to_string(size >> 20) +
              " oflag=direct conv=notrunc,fsync status=none & ";
  }
  script += "for p in $(jobs -p); do wait $p || exit 1; done";
  return Timed({"sh", "-c", script});
}

// Four slow real devices: the program's batch against one drive, and dd's.
void SlowDevices(const std::string& configHome) {
  constexpr uint64_t kEach = 16ull << 20;
  std::vector<std::unique_ptr<fixtures::MediaLab>> labs;
  for (char letter : {'E', 'F', 'G', 'H'}) {
    fixtures::MediaPlan plan;
    plan.sizeBytes = kEach;
    plan.bitsPerSecond = 64'000'000;  // 8 MB/s, a cheap stick's writes
    plan.letter = letter;
    auto made = fixtures::MediaLab::Create(plan);
    if (!made.lab) {
      std::printf("four slow lab devices: not run (%s)\n", made.message.c_str());
      return;
    }
    labs.push_back(std::move(made.lab));
  }
  // The labs' own maps are left aside: one map names all four.
  ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  std::string map;
  std::vector<std::string> devices;
  for (const auto& lab : labs) {
    map += std::string(1, lab->letter()) + ": removable " + lab->device() + "\n";
    devices.push_back(lab->device());
  }
  std::filesystem::create_directories(configHome + "/Ostrand");
  if (!fixtures::WriteFile(configHome + "/Ostrand/drives.conf", map)) return;
  const std::string cli = NFX_CLI_PATH;
  const double one = Timed({cli, "wipe", "E:", "--passes", "1", "--no-format", "--yes"});
  const double four = Timed({cli, "wipe", "E:", "F:", "G:", "H:", "--passes", "1", "--no-format", "--yes"});
  const double ddOne = DdAtOnce({devices[0]}, kEach);
  const double ddFour = DdAtOnce(devices, kEach);
  if (one > 0 && four > 0 && ddOne > 0 && ddFour > 0) {
    std::printf("four slow lab devices (16 MiB at 8 MB/s each): nullifex-cli wipe E: F: G: H: %.2f s, wipe E: alone "
                "%.2f s, ratio %.2f (at most 1.25); dd on the same devices: four at once %.2f s, one %.2f s, ratio "
                "%.2f\n",
                four, one, four / one, ddFour, ddOne, ddFour / ddOne);
  }
  ::unlink((configHome + "/Ostrand/drives.conf").c_str());
  // The labs go last-made first, each giving back the map it replaced.
  while (!labs.empty()) labs.pop_back();
  ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
}

int Batch(const std::string& ramFolder, const std::string& imageFolder, uint64_t size) {
  int result = 0;
  // Four slow media.
  {
    constexpr uint64_t kSlowBytes = 32ull << 20;
    constexpr double kRate = 16e6;
    auto slowDrive = [] {
      auto disk = std::make_shared<platform::MemoryDisk>(kSlowBytes / platform::kSectorBytes);
      disk->bytesPerSecond = kRate;
      return CDriveController::BackendFactory([disk](char) { return platform::MakeMemoryBackend(disk); });
    };
    const double one = PassesAtOnce({slowDrive()});
    const double four = PassesAtOnce({slowDrive(), slowDrive(), slowDrive(), slowDrive()});
    if (one > 0 && four > 0) {
      std::printf("four slow drives (32 MiB at 16 MB/s each) at once: %.2f s, one alone: %.2f s, ratio %.2f "
                  "(at most 1.25)\n",
                  four, one, four / one);
    } else {
      result = 1;
    }
  }
  if (::geteuid() == 0) {
    SlowDevices(::getenv("XDG_CONFIG_HOME"));
  } else {
    std::printf("four slow lab devices: not run (needs root)\n");
  }
  // Two images in a RAM-backed folder.
  {
    const std::string a = ramFolder + "/nullifex-batch-a-" + std::to_string(::getpid()) + ".img";
    const std::string b = ramFolder + "/nullifex-batch-b-" + std::to_string(::getpid()) + ".img";
    if (MakeAllocated(a, size) && MakeAllocated(b, size)) {
      auto image = [](const std::string& path) {
        return CDriveController::BackendFactory([path](char) { return platform::MakeLinuxBackend(path); });
      };
      double bestPair = 0, bestSerial = 0, ddPair = 0, ddSerial = 0;
      for (int round = 0; round < 3; ++round) {
        const double first = PassesAtOnce({image(a)});
        const double second = PassesAtOnce({image(b)});
        const double pair = PassesAtOnce({image(a), image(b)});
        const double ddFirst = DdAtOnce({a}, size), ddSecond = DdAtOnce({b}, size), ddBoth = DdAtOnce({a, b}, size);
        if (first <= 0 || second <= 0 || pair <= 0 || ddFirst <= 0 || ddSecond <= 0 || ddBoth <= 0) break;
        if (bestSerial == 0 || first + second < bestSerial) bestSerial = first + second;
        if (bestPair == 0 || pair < bestPair) bestPair = pair;
        if (ddSerial == 0 || ddFirst + ddSecond < ddSerial) ddSerial = ddFirst + ddSecond;
        if (ddPair == 0 || ddBoth < ddPair) ddPair = ddBoth;
      }
      if (bestPair > 0 && bestSerial > 0) {
        std::printf("two %llu MiB images in %s at once: %.2f s, one after the other: %.2f s, ratio %.2f "
                    "(at most 0.65); dd on the same images: at once %.2f s, one after the other %.2f s, ratio %.2f\n",
                    static_cast<unsigned long long>(size >> 20), ramFolder.c_str(), bestPair, bestSerial,
                    bestPair / bestSerial, ddPair, ddSerial, ddSerial > 0 ? ddPair / ddSerial : 0.0);
      } else {
        result = 1;
      }
    } else {
      std::fprintf(stderr, "wipe_bench: cannot make two %llu MiB images in %s\n",
                   static_cast<unsigned long long>(size >> 20), ramFolder.c_str());
      result = 1;
    }
    ::unlink(a.c_str());
    ::unlink(b.c_str());
  }
  // Memory of sixteen drives at once, through the program itself.
  {
    constexpr uint64_t kEach = 32ull << 20;
    fixtures::TempDir dir(imageFolder);
    std::string map;
    std::vector<std::string> sixteen{"wipe"};
    for (int i = 0; i < 16; ++i) {
      const char letter = static_cast<char>('E' + i);
      const std::string path = dir.File(std::string(1, letter) + ".img");
      if (!MakeAllocated(path, kEach)) return 1;
      map += std::string(1, letter) + ": removable " + path + "\n";
      sixteen.push_back(std::string(1, letter) + ":");
    }
    const std::string large = dir.File("large.img");
    if (!MakeAllocated(large, kEach * 8)) return 1;
    map += "Z: removable " + large + "\n";
    std::filesystem::create_directories(std::string(::getenv("XDG_CONFIG_HOME")) + "/Ostrand");
    if (!fixtures::WriteFile(std::string(::getenv("XDG_CONFIG_HOME")) + "/Ostrand/drives.conf", map)) return 1;
    for (const char* option : {"--passes", "1", "--no-format", "--yes"}) sixteen.push_back(option);
    const long all = PeakResidentKb(sixteen);
    const long one = PeakResidentKb({"wipe", "E:", "--passes", "1", "--no-format", "--yes"});
    const long eightTimes = PeakResidentKb({"wipe", "Z:", "--passes", "1", "--no-format", "--yes"});
    if (all > 0 && one > 0 && eightTimes > 0) {
      std::printf("peak resident size of nullifex-cli: sixteen 32 MiB drives at once %ld kB, one such drive %ld kB, "
                  "one 256 MiB drive %ld kB\n",
                  all, one, eightTimes);
    } else {
      result = 1;
    }
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bool batch = argc > 1 && std::string(argv[1]) == "--batch";
  const bool device = argc > 2 && std::string(argv[1]) == "--device";
  const bool desktop = argc > 1 && std::string(argv[1]) == "--desktop";
  if (desktop) {
    ++argv;
    --argc;
  }
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const uint64_t size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  fixtures::TempDir scratch;  // the configuration: logging off, no format
  ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
  {
    CSettings settings;
    settings.SetLogEnabled(false);
  }
  FormatWhenFinished = false;

  if (device) {
    const std::string node = argv[2];
    const uint64_t bytes = platform::MakeLinuxBackend(node)->DeviceSize();
    double best = 0;
    int messages = 0;
    for (int round = 0; round < 2 && bytes != 0; ++round) best = std::max(best, WipePass(node, bytes, messages));
    if (best == 0) return 1;
    // Whether this user could open the node itself, or the descriptor came
    // from the storage service.
    std::printf("one pass over %s (%llu MiB, %s): bytes/s %.0f (%d progress messages)\n", node.c_str(),
                static_cast<unsigned long long>(bytes >> 20),
                ::access(node.c_str(), W_OK) == 0 ? "opened directly" : "through the storage service", best,
                messages);
    return 0;
  }
  if (desktop) return Desktop(folder, size);
  if (batch) {
    const std::string ram = argc > 2 ? argv[2] : "/dev/shm";
    const std::string images = argc > 3 ? argv[3] : "/tmp";
    const uint64_t each = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1024) << 20;
    return Batch(ram, images, each);
  }

  const std::string image = folder + "/nullifex-wipe-bench-" + std::to_string(::getpid()) + ".img";
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
    std::fprintf(stderr, "wipe_bench: cannot make a %llu MiB image in %s\n",
                 static_cast<unsigned long long>(size >> 20), folder.c_str());
    if (fd >= 0) ::close(fd);
    ::unlink(image.c_str());
    return 1;
  }
  ::close(fd);

  double bestWipe = 0, bestDd = 0;
  int messages = 0;
  for (int round = 0; round < 2; ++round) {
    bestDd = std::max(bestDd, DdPass(image, size));
    bestWipe = std::max(bestWipe, WipePass(image, size, messages));
  }
  ::unlink(image.c_str());
  if (bestWipe == 0 || bestDd == 0) return 1;

  std::printf("one pass over %llu MiB: wipe thread %.1f MB/s, dd %.1f MB/s, ratio %.2f (%d progress messages)\n",
              static_cast<unsigned long long>(size >> 20), bestWipe / 1e6, bestDd / 1e6, bestWipe / bestDd,
              messages);
  return 0;
}
