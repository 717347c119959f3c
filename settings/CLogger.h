#pragma once
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/MessageTarget.h"
#include "platform/OsVersion.h"
#include "platform/Thread.h"

// The action log, "Log.txt" in the "LogLoc" folder. The file is only ever
// appended to; it is opened at the first successful append after start-up
// (with the header block when it is new or empty) and then stays open, so a
// folder changed later takes effect at the next start.
//
// One process-wide instance (TheLogger()). Runs side by side append to it
// at once: each append goes to the file whole, under the logger's lock, and
// a run hands in its record as one append (LogRecord), so records never
// interleave.
class CLogger {
 public:
  CLogger() = default;
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // True when written or when logging is off; false when the file cannot
  // be opened or the write fails (the next append tries to open it again).
  [[nodiscard]] bool Append(const std::string& text);
  // Closes the file; the next append opens it afresh (exit, and tests).
  void Close();
  bool IsOpen() const;

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
};

CLogger& TheLogger();

// "<folder>/Log.txt" for the "LogLoc" folder, used unchanged.
std::string LogFilePath(const std::string& folder);
// The 8 header lines of a new log.
std::string BuildLogHeader();
// The real system's name, or the Windows table's name for an injected version.
std::string OperatingSystemName();
std::string WindowsVersionName(const platform::OsVersionInfo& info);
// "<label> Wednesday, 09 Dec 2026 at 14:05\r\n" in local time, with English
// names whatever the process locale is.
std::string FormatStampedLine(const std::string& label, time_t when);

// Which operation a worker runs, for the wording of the log-failure question.
enum class LogOperation { kWipe, kVerify };

struct LogStop;

// One run's record in the action log. By default each line reaches the file
// at once, so a run that is killed leaves its lines so far. Kept whole
// (KeepWhole), the lines gather here while the run goes and reach the file
// in one append when the run ends (FinishLogRecord), so the records of drives
// wiped or verified side by side never interleave; the log is still opened
// at the record's first line, so a log that cannot be written is found, and
// asked about, before the run touches the drive, and a run that is killed
// leaves nothing of its record.
class LogRecord {
 public:
  LogRecord() = default;
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  // Lines gather until the run ends; before the first line only.
  void KeepWhole() { whole_ = true; }
  // The lines not yet written.
  const std::string& Pending() const { return pending_; }
  // The log could not be written and the user chose to stop the run rather
  // than go on without it: the record is not continued (a closing line
  // would only fail and ask again).
  bool Refused() const { return refused_; }

 private:
  friend void LogLine(platform::Thread&, const LogStop&, const std::string&);
  friend void FinishLogRecord(platform::Thread&, const LogStop&);
  std::string pending_;
  bool whole_ = false;
  bool begun_ = false;
  // The user chose to go on without the log, and logging could not be
  // switched off (the settings are as unwritable as the log): the rest of
  // this record is dropped, so the question comes once per run.
  bool off_ = false;
  bool refused_ = false;
};

// What a worker's LogLine does when the log cannot be written and the user
// answers No: the worker is marked terminated and `stopMessage` is posted to
// `window` with `wParam` and `lParam`. The wipe fills in WM_WIPE_FINISHED, 1
// and its current error code; the verify WM_VERIFY_NOTIFY, 2 and 0.
struct LogStop {
  LogOperation operation = LogOperation::kWipe;
  char driveLetter = 0;                       // the wiped or verified drive
  platform::MessageTarget* window = nullptr;  // may be null: nothing posted
  uint32_t stopMessage = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // The run's record; none: every line is appended at once.
  LogRecord* record = nullptr;
};

// Appends `text` to TheLogger(), or to `stop.record` when it is kept whole
// (its first line opens the log). When that fails, asks the log-failure
// question on the main thread (platform::Synchronize, platform::AskUser)
// while the worker waits: Yes turns logging off for good, so the question
// comes at most once per operation; No stops the worker as `stop` says.
void LogLine(platform::Thread& thread, const LogStop& stop, const std::string& text);
// Appends what `stop.record` gathered to TheLogger() in one piece, asking
// as LogLine does when that fails. The record is empty afterwards.
void FinishLogRecord(platform::Thread& thread, const LogStop& stop);
// The time-stamped line for `label`, through LogLine.
void LogStampedLine(platform::Thread& thread, const LogStop& stop, const std::string& label);
// The question's text for a log at `logPath`.
std::string LogFailureQuestion(const LogStop& stop, const std::string& logPath);
