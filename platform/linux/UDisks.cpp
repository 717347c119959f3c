/*
 * Drives the udisks2 storage service over the system D-Bus with sd-bus, for block devices this
 * process may not open itself. Each public call checks that the service is reachable, opens a
 * connection of its own and turns the device node into the service's object path. It may then
 * check that the object still has the expected device number, and calls a Block or Filesystem
 * method with interactive authorisation allowed and no time-out. Format sends its call
 * asynchronously and runs its own loop: signal handlers find the service's job for the block,
 * report its progress and keep the silence clock that may cancel it. The one-shot authorisation
 * hook and the injected silence limit are process-wide, each behind its own mutex.
 */
#include "platform/linux/UDisks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace platform::udisks {
namespace {

constexpr const char kService[] = "org.freedesktop.UDisks2";
constexpr const char kManagerPath[] = "/org/freedesktop/UDisks2/Manager";
constexpr const char kManager[] = "org.freedesktop.UDisks2.Manager";
constexpr const char kBlock[] = "org.freedesktop.UDisks2.Block";
constexpr const char kFilesystem[] = "org.freedesktop.UDisks2.Filesystem";
constexpr const char kDrive[] = "org.freedesktop.UDisks2.Drive";
constexpr const char kJob[] = "org.freedesktop.UDisks2.Job";
// A person may take minutes over the password dialog: calls that can ask
// for authorisation wait for the answer however long it takes.
constexpr uint64_t kNoTimeout = UINT64_MAX;

// Bus, Message and Error each release their sd-bus resource when they leave scope, so every early
// return below frees what it took. Closing the bus flushes queued outgoing messages first.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
  // The system bus; DBUS_SYSTEM_BUS_ADDRESS names another one when set.
  bool Open() { return sd_bus_open_system(&bus) >= 0; }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~Error() { sd_bus_error_free(&e); }
  // Prefers the service's own message, else the errno text; sd-bus returns negative errnos, so r =
  // -13 gives strerror(13).
  std::string Text(int r) const {
    if (e.message) return e.message;
    return std::strerror(r < 0 ? -r : r);
  }
};

// g_hookRan makes the hook run at most once per SetBeforeAuthorisation, which resets it.
std::mutex g_hookMutex;
std::function<void()> g_hook;
bool g_hookRan = false;

// The hook is copied under the lock and called outside it, so a slow hook does not hold the mutex.
// A second caller that arrives while the first hook still runs returns at once without waiting for
// it.
void BeforeAuthorisation() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hookMutex);
    if (g_hookRan || !g_hook) return;
    g_hookRan = true;
    hook = g_hook;
  }
  hook();
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The service's object for a device node ("" when it has none).
std::string ObjectFor(sd_bus* bus, const std::string& node, std::string* error) {
  // ResolveDevice takes a{sv} {"path": node} plus empty options and answers with an array of
  // object paths; only the first is used, and an empty array counts as unknown.
  Error err;
  Message reply;
  int r = sd_bus_call_method(bus, kService, kManagerPath, kManager, "ResolveDevice", &err.e, &reply.m,
                             "a{sv}a{sv}", 1, "path", "s", node.c_str(), 0);
  if (r < 0) {
    SetError(error, err.Text(r));
    return {};
  }
  const char* path = nullptr;
  if (sd_bus_message_enter_container(reply.m, 'a', "o") > 0 && sd_bus_message_read(reply.m, "o", &path) > 0 &&
      path) {
    return path;
  }
  SetError(error, "the storage service does not know " + node);
  return {};
}

// The object for `node`, only when it is the device numbered `expect` (any
// device when 0).
std::string ObjectForDevice(sd_bus* bus, const std::string& node, uint64_t expect, std::string* error) {
  // A failed DeviceNumber read counts as a mismatch, so the object is only returned when the
  // number is read and equals `expect`.
  std::string object = ObjectFor(bus, node, error);
  if (object.empty() || expect == 0) return object;
  uint64_t number = 0;
  Error err;
  if (sd_bus_get_property_trivial(bus, kService, object.c_str(), kBlock, "DeviceNumber", &err.e, 't', &number) < 0 ||
      number != expect) {
    SetError(error, node + " is no longer the drive that was chosen");
    return {};
  }
  return object;
}

// A method call that may ask the person for authorisation.
int CallInteractive(sd_bus* bus, sd_bus_message* m, Error& err, Message& reply) {
  // The hook runs before the flag is set and the call is sent, so an agent it starts can be ready
  // for the dialog; the call then waits with no time-out.
  BeforeAuthorisation();
  (void)sd_bus_message_set_allow_interactive_authorization(m, 1);
  return sd_bus_call(bus, m, kNoTimeout, &err.e, &reply.m);
}

// Any failure gives "", so callers cannot tell a missing property from an empty one. sd-bus
// allocates the string, which is freed here after the copy.
std::string StringProperty(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  char* value = nullptr;
  Error err;
  if (sd_bus_get_property_string(bus, kService, path.c_str(), iface, name, &err.e, &value) < 0 || !value) return {};
  std::string out(value);
  std::free(value);
  return out;
}

// False on any read failure as well as on a false value.
bool BoolProperty(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  int value = 0;
  Error err;
  if (sd_bus_get_property_trivial(bus, kService, path.c_str(), iface, name, &err.e, 'b', &value) < 0) return false;
  return value != 0;
}

std::string ObjectProperty(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  Error err;
  Message reply;
  if (sd_bus_get_property(bus, kService, path.c_str(), iface, name, &err.e, &reply.m, "o") < 0) return {};
  // The reply comes positioned inside the variant.
  const char* value = nullptr;
  if (sd_bus_message_read(reply.m, "o", &value) < 0 || !value) return {};
  return value;
}

// Null-safe because err.e.name stays null when the failure was local rather than an error reply.
bool StartsWith(const char* s, const char* prefix) { return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

using Clock = std::chrono::steady_clock;

std::mutex g_limitMutex;
std::optional<std::chrono::seconds> g_injectedLimit;

// How long a format job of the service may go without a sign of life (its
// appearance, a change of its progress) before the format is given up: a
// quick format writes only the file system's tables, seconds even on a slow
// stick.
std::chrono::seconds JobSilenceLimit() {
  std::lock_guard lock(g_limitMutex);
  // A non-positive injected limit is ignored: seconds(0) still gives the ten minutes.
  if (g_injectedLimit && g_injectedLimit->count() > 0) return *g_injectedLimit;
  return std::chrono::minutes(10);
}

// A running Block.Format: the reply, and the progress of the job the
// service made for it.
struct FormatRun {
  // The service's object path for the device, matched against each job's Objects.
  std::string block;
  // Points at Format's caller's function, which outlives the run since the loop ends before Format
  // returns.
  const std::function<bool(uint32_t)>* percent = nullptr;
  // Empty until a job working on `block` appears; the silence clock only runs once it is set.
  std::string job;
  Clock::time_point lastSign;  // when the job last showed it was alive
  // done comes from the reply only; ok is true only for a successful reply to a run that was never
  // cancelled.
  bool done = false;
  bool ok = false;
  bool cancelled = false;
  bool timedOut = false;
  // No percent from 0 to 100 equals this, so the first progress is always passed on.
  uint32_t last = UINT32_MAX;
  std::string error;
};

void CancelJob(sd_bus* bus, FormatRun& run) {
  // At most one Cancel per run, and none before the job is known. It is sent without waiting for
  // or handling any reply.
  if (run.cancelled || run.job.empty()) return;
  run.cancelled = true;
  (void)sd_bus_call_method_async(bus, nullptr, kService, run.job.c_str(), kJob, "Cancel", nullptr, nullptr,
                                 "a{sv}", 0);
}

void ShowProgress(sd_bus* bus, FormatRun& run, double progress) {
  // Values outside 0..1 are dropped, which is how OnJobChanged's -1 default reports nothing. 0.257
  // truncates to 25, and a repeat of the last percent is not passed on again.
  if (!run.percent || !*run.percent || progress < 0 || progress > 1) return;
  const auto value = static_cast<uint32_t>(progress * 100.0);
  if (value == run.last) return;
  run.last = value;
  if (!(*run.percent)(value)) CancelJob(bus, run);
}

// Reads a job's a{sv} of properties: whether it works on our block device,
// and its progress when it has one.
void ReadJobProperties(sd_bus_message* m, bool& ours, double& progress, bool& progressValid,
                       const std::string& block) {
  // Only fields present in the message are written, so each caller's starting values act as
  // defaults. Objects marks the job ours when any of its paths equals `block`; unknown keys are
  // skipped so the walk stays aligned.
  if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return;
    if (std::strcmp(key, "Objects") == 0 && sd_bus_message_enter_container(m, 'v', "ao") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "o") > 0) {
        const char* object = nullptr;
        while (sd_bus_message_read(m, "o", &object) > 0) {
          if (block == object) ours = true;
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else if (std::strcmp(key, "Progress") == 0) {
      (void)sd_bus_message_read(m, "v", "d", &progress);
    } else if (std::strcmp(key, "ProgressValid") == 0) {
      int valid = 0;
      if (sd_bus_message_read(m, "v", "b", &valid) >= 0) progressValid = valid != 0;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
}

// The body is the new object's path and a{sa{sv}} of its interfaces. Only the first Job interface
// naming our block is adopted, and that moment starts the silence clock. Any other interface, and
// later jobs, are skipped.
int OnJobAdded(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& run = *static_cast<FormatRun*>(data);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0 || !path) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const char* iface = nullptr;
    if (sd_bus_message_read(m, "s", &iface) < 0) return 0;
    if (iface && std::strcmp(iface, kJob) == 0 && run.job.empty()) {
      bool ours = false, valid = false;
      double progress = 0;
      ReadJobProperties(m, ours, progress, valid, run.block);
      if (ours) {
        run.job = path;
        run.lastSign = Clock::now();
        if (valid) ShowProgress(sd_bus_message_get_bus(m), run, progress);
      }
    } else {
      sd_bus_message_skip(m, "a{sv}");
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// Only changes on the adopted job's path count. Because ours and valid start true, a change
// without ProgressValid still reports when it carries Progress. Any Job change, even one with no
// progress, renews lastSign.
int OnJobChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& run = *static_cast<FormatRun*>(data);
  const char* path = sd_bus_message_get_path(m);
  const char* iface = nullptr;
  if (run.job.empty() || !path || run.job != path) return 0;
  if (sd_bus_message_read(m, "s", &iface) < 0 || !iface || std::strcmp(iface, kJob) != 0) return 0;
  bool ours = true, valid = true;
  double progress = -1;
  ReadJobProperties(m, ours, progress, valid, run.block);
  run.lastSign = Clock::now();
  if (valid) ShowProgress(sd_bus_message_get_bus(m), run, progress);
  return 0;
}

// done is set on both paths so the loop stops. A successful reply to a cancelled run leaves ok
// false and error empty, which Format words as a cancellation.
int OnFormatReply(sd_bus_message* m, void* data, sd_bus_error*) {
  auto& run = *static_cast<FormatRun*>(data);
  run.done = true;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    run.error = e && e->message ? e->message : "the storage service could not format the drive";
    return 0;
  }
  run.ok = !run.cancelled;
  return 0;
}

}  // namespace

// Resetting g_hookRan lets a newly set hook run once too.
void SetBeforeAuthorisation(std::function<void()> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
  g_hookRan = false;
}

// True only for an existing block device that the access check on the effective IDs refuses; a
// missing path or a regular file gives false.
bool OnlyThroughService(const std::string& path, bool forWrite) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), forWrite ? (R_OK | W_OK) : R_OK, AT_EACCESS) != 0;
}

// Checks whether the name has an owner; if not, whether it is in the bus's activatable names,
// since the bus starts such a service on the first call to it.
bool Available() {
  Bus bus;
  if (!bus.Open()) return false;
  Error err;
  Message reply;
  int owned = 0;
  if (sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &err.e, &reply.m, "s", kService) < 0 ||
      sd_bus_message_read(reply.m, "b", &owned) < 0) {
    return false;
  }
  if (owned) return true;
  // Not running yet, but the bus starts it on the first call.
  Message names;
  Error err2;
  if (sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", &err2.e, &names.m, "") < 0) {
    return false;
  }
  if (sd_bus_message_enter_container(names.m, 'a', "s") <= 0) return false;
  const char* name = nullptr;
  while (sd_bus_message_read(names.m, "s", &name) > 0) {
    if (name && std::strcmp(name, kService) == 0) return true;
  }
  return false;
}

// refused is true only for NotAuthorized errors; a busy device or missing object leaves it false.
int OpenDevice(const std::string& node, bool write, int flags, std::string* error, bool* refused) {
  if (refused) *refused = false;
  if (!Available()) {
    SetError(error, "the storage service is not on the system bus");
    return -1;
  }
  Bus bus;
  if (!bus.Open()) return -1;
  const std::string object = ObjectFor(bus.bus, node, error);
  if (object.empty()) return -1;
  Message call;
  if (sd_bus_message_new_method_call(bus.bus, &call.m, kService, object.c_str(), kBlock, "OpenDevice") < 0 ||
      sd_bus_message_append(call.m, "sa{sv}", write ? "rw" : "r", 1, "flags", "i", flags) < 0) {
    return -1;
  }
  Error err;
  Message reply;
  const int r = CallInteractive(bus.bus, call.m, err, reply);
  if (r < 0) {
    SetError(error, err.Text(r));
    if (refused) *refused = StartsWith(err.e.name, "org.freedesktop.UDisks2.Error.NotAuthorized");
    return -1;
  }
  int fd = -1;
  // The descriptor read stays owned by the reply and closes with it, so a duplicate at or above 3
  // with close-on-exec is returned instead.
  if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0) return -1;
  // The message owns the descriptor it carried.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// NotMounted counts as done, since nothing is left mounted; `error` still receives the service's
// text in that case.
UnmountResult Unmount(const std::string& node, std::string* error, uint64_t expectDevice) {
  if (!Available()) {
    SetError(error, "the storage service is not on the system bus");
    return UnmountResult::kFailed;
  }
  Bus bus;
  if (!bus.Open()) return UnmountResult::kFailed;
  const std::string object = ObjectForDevice(bus.bus, node, expectDevice, error);
  if (object.empty()) return UnmountResult::kFailed;
  Message call;
  if (sd_bus_message_new_method_call(bus.bus, &call.m, kService, object.c_str(), kFilesystem, "Unmount") < 0 ||
      sd_bus_message_append(call.m, "a{sv}", 0) < 0) {
    return UnmountResult::kFailed;
  }
  Error err;
  Message reply;
  const int r = CallInteractive(bus.bus, call.m, err, reply);
  if (r >= 0) return UnmountResult::kDone;
  SetError(error, err.Text(r));
  if (StartsWith(err.e.name, "org.freedesktop.UDisks2.Error.NotMounted")) return UnmountResult::kDone;
  if (StartsWith(err.e.name, "org.freedesktop.UDisks2.Error.DeviceBusy")) return UnmountResult::kBusy;
  if (StartsWith(err.e.name, "org.freedesktop.UDisks2.Error.NotAuthorized")) return UnmountResult::kDenied;
  return UnmountResult::kFailed;
}

// Reads "major.minor" from the manager's Version: "2.9.4" gives false, "2.10.1" true, and a
// version that does not parse gives false.
bool MkfsArgsSupported() {
  Bus bus;
  if (!bus.Open()) return false;
  const std::string version = StringProperty(bus.bus, kManagerPath, kManager, "Version");
  unsigned major = 0, minor = 0;
  if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) != 2) return false;
  return major > 2 || (major == 2 && minor >= 10);
}

bool Format(const std::string& node, const std::string& type, const std::string& label,
            const std::vector<std::string>& mkfsArgs, const std::function<bool(uint32_t)>& percent,
            std::string* error, bool* stoppedAnswering, uint64_t expectDevice) {
  if (stoppedAnswering) *stoppedAnswering = false;
  if (!Available()) {
    SetError(error, "the storage service is not on the system bus");
    return false;
  }
  Bus bus;
  if (!bus.Open()) return false;
  FormatRun run;
  run.block = ObjectForDevice(bus.bus, node, expectDevice, error);
  run.percent = &percent;
  if (run.block.empty()) return false;

  // Match results are ignored: without them no job is ever adopted, and the loop waits only for
  // the reply, with no limit.
  sd_bus_slot* added = nullptr;
  sd_bus_slot* changed = nullptr;
  sd_bus_slot* pending = nullptr;
  (void)sd_bus_match_signal(bus.bus, &added, kService, nullptr, "org.freedesktop.DBus.ObjectManager",
                            "InterfacesAdded", OnJobAdded, &run);
  (void)sd_bus_match_signal(bus.bus, &changed, kService, nullptr, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", OnJobChanged, &run);

  Message call;
  int r = sd_bus_message_new_method_call(bus.bus, &call.m, kService, run.block.c_str(), kBlock, "Format");
  if (r >= 0) r = sd_bus_message_append(call.m, "s", type.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call.m, "{sv}", "label", "s", label.c_str());
  if (r >= 0 && !mkfsArgs.empty()) {
    r = sd_bus_message_open_container(call.m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(call.m, "s", "mkfs-args");
    if (r >= 0) r = sd_bus_message_open_container(call.m, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(call.m, 'a', "s");
    for (const auto& a : mkfsArgs) {
      if (r >= 0) r = sd_bus_message_append(call.m, "s", a.c_str());
    }
    for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(call.m);
  }
  if (r >= 0) r = sd_bus_message_close_container(call.m);
  if (r >= 0) {
    BeforeAuthorisation();
    (void)sd_bus_message_set_allow_interactive_authorization(call.m, 1);
    // The reply goes to OnFormatReply; kNoTimeout keeps the authorisation dialog open as long as
    // the person needs.
    r = sd_bus_call_async(bus.bus, &pending, call.m, OnFormatReply, &run, kNoTimeout);
  }
  // Any failure while building or sending leaves r negative, so the loop below never runs.
  if (r < 0) run.error = std::strerror(-r);
  // Until the job appears the person may still be at the authorisation
  // dialog, which has no time limit. Once it runs, a job that stays silent
  // past the limit is cancelled and the format fails: a service that stops
  // answering must not hold the wipe for ever.
  const auto limit = JobSilenceLimit();
  // sd_bus_process handles one message per call; a positive result means more may be waiting, so
  // the loop goes round again without waiting.
  while (r >= 0 && !run.done) {
    r = sd_bus_process(bus.bus, nullptr);
    if (r > 0) continue;
    uint64_t wait = kNoTimeout;
    if (!run.job.empty()) {
      const auto left = run.lastSign + limit - Clock::now();
      if (left <= Clock::duration::zero()) {
        CancelJob(bus.bus, run);
        (void)sd_bus_flush(bus.bus);
        run.error = "the storage service stopped answering while formatting " + node + " (nothing from it for " +
                    std::to_string(limit.count()) + " seconds)";
        run.ok = false;
        run.timedOut = true;
        break;
      }
      // The wait is what is left of the silence window: with a 600 s limit and the last sign 590 s
      // ago, about 10 s. The added microsecond keeps the wait from ever being zero.
      wait = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()) + 1;
    }
    if (r == 0) r = sd_bus_wait(bus.bus, wait);
    // An interrupted wait counts as nothing happening and the loop goes on.
    if (r == -EINTR) r = 0;
    if (r < 0) run.error = std::strerror(-r);
  }
  // The slots go before `run` leaves scope, since each handler holds a pointer to it.
  sd_bus_slot_unref(pending);
  sd_bus_slot_unref(changed);
  sd_bus_slot_unref(added);
  // A cancellation with no error from the service reads as cancelled; otherwise the collected
  // error is used.
  if (!run.ok) SetError(error, run.cancelled && run.error.empty() ? "the format was cancelled" : run.error);
  if (stoppedAnswering) *stoppedAnswering = run.timedOut;
  return run.ok;
}

DriveInfo Describe(const std::string& node) {
  DriveInfo info;
  if (!Available()) return info;
  Bus bus;
  if (!bus.Open()) return info;
  // known is true once the node resolves; each property read afterwards falls back to "" or false
  // by itself.
  const std::string block = ObjectFor(bus.bus, node, nullptr);
  if (block.empty()) return info;
  info.known = true;
  info.system = BoolProperty(bus.bus, block, kBlock, "HintSystem");
  info.readOnly = BoolProperty(bus.bus, block, kBlock, "ReadOnly");
  info.idType = StringProperty(bus.bus, block, kBlock, "IdType");
  info.idVersion = StringProperty(bus.bus, block, kBlock, "IdVersion");
  info.idLabel = StringProperty(bus.bus, block, kBlock, "IdLabel");
  const std::string drive = ObjectProperty(bus.bus, block, kBlock, "Drive");
  // The service gives "/" when the block has no drive object, so vendor, model and serial stay
  // empty then.
  if (!drive.empty() && drive != "/") {
    info.vendor = StringProperty(bus.bus, drive, kDrive, "Vendor");
    info.model = StringProperty(bus.bus, drive, kDrive, "Model");
    info.serial = StringProperty(bus.bus, drive, kDrive, "Serial");
  }
  return info;
}

void InjectJobSilenceLimit(std::optional<std::chrono::seconds> limit) {
  // Takes effect for the next Format call, which reads the limit once before its loop.
  std::lock_guard lock(g_limitMutex);
  g_injectedLimit = limit;
}

}  // namespace platform::udisks
