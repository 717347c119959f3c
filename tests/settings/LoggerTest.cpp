/*
 * Tests the action log: its header, the system name from injected or real version data, how
 * Log.txt is opened, appended to and refused when a link or pipe stands at its name, and what
 * happens when a write fails. LoggerTest's SetUp pins the system version so headers compare byte
 * for byte. RunOnWorker runs logging on a FunctionThread while the test thread pumps an EventLoop
 * as the main-thread dispatcher and records every question the log asks. PostRecorder stands in
 * for the window and collects the stop messages posted when the user answers No. The last tests
 * cover stamped time lines and OVTimer's elapsed-time formatting.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "TempConfig.h"
#include "platform/Thread.h"
#include "settings/OVTimer.h"

namespace {

// The 66-dash line that opens and closes the header block.
const std::string kRule(66, '-');

// A worker that runs one function, as the wipe and verify threads run theirs.
class FunctionThread : public platform::Thread {
 public:
  // Execute passes the thread itself to the function, so the work can call logging functions that
  // take the thread and can read its terminate flag.
  explicit FunctionThread(std::function<void(FunctionThread&)> fn) : fn_(std::move(fn)) {}
  // Stop is called from the derived destructor, while fn_ still exists.
  ~FunctionThread() override { Stop(); }

 protected:
  void Execute() override { fn_(*this); }

 private:
  std::function<void(FunctionThread&)> fn_;
};

// Keeps every Post in arrival order as (message, wParam, lParam) so tests can compare the stop
// messages exactly. Send answers 0 and keeps nothing.
struct PostRecorder : platform::MessageTarget {
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    posts.emplace_back(message, wParam, lParam);
  }
  intptr_t Send(uint32_t, uintptr_t, intptr_t) override { return 0; }
  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> posts;
};

// One question put to the user, and whether it was asked on the thread that ran RunOnWorker.
struct Question {
  std::string text, title;
  int buttons, icon;
  bool onMainThread;
};

}  // namespace

class LoggerTest : public TempConfigTest {
 protected:
  void SetUp() override {
    TempConfigTest::SetUp();
    // The log folder lives under the temporary configuration root and is made before each test.
    logDir_ = root_ + "/logs";
    std::filesystem::create_directories(logDir_);
    // The record's system line is pinned so whole files can be compared.
    platform::InjectVersionInfo(platform::OsVersionInfo{platform::kPlatformNT, 5, 1, 2600, ""});
  }
  // The settings are written through a short-lived CSettings; later CSettings instances and
  // loggers read them back.
  void EnableLog(const std::string& folder) {
    CSettings settings;
    settings.SetLogEnabled(true);
    settings.SetLogLocation(folder);
  }
  // The file name is always Log.txt in the configured folder, the same rule LogFilePath follows.
  std::string LogPath() const { return logDir_ + "/Log.txt"; }

  // Runs `work` on a worker while this thread serves as the main thread,
  // answering the log-failure question with `answer`.
  void RunOnWorker(const std::function<void(FunctionThread&)>& work, int answer) {
    platform::EventLoop loop;
    const auto mainId = std::this_thread::get_id();
    // Questions raised on the worker are dispatched to this loop, which is how q.onMainThread can
    // be true.
    platform::SetMainThreadDispatcher(&loop);
    // The mainId capture lets each question record whether it ran on the test thread. Every
    // question gets the same answer.
    platform::SetAskUser([&, mainId](const std::string& text, const std::string& title, int buttons,
                                     int icon) {
      questions_.push_back({text, title, buttons, icon, std::this_thread::get_id() == mainId});
      return answer;
    });
    // The terminate flag is read after work returns, so it shows whether a No answer stopped the
    // worker.
    FunctionThread worker([&](FunctionThread& self) {
      work(self);
      terminated_ = self.IsTerminateRequested();
    });
    worker.Resume();
    // Pumps the loop, which serves the worker's questions, until the worker finishes or the time
    // limit passes.
    EXPECT_TRUE(loop.RunUntil([&] { return worker.Finished(); }, 20000));
    worker.WaitFor();
    // Cleared because loop is destroyed when this function returns.
    platform::SetMainThreadDispatcher(nullptr);
  }

  std::string logDir_;
  std::vector<Question> questions_;
  PostRecorder window_;
  bool terminated_ = false;
};

TEST_F(LoggerTest, TheHeaderBlockByteForByte) {
  // Every line ends in CR LF and the block ends with two empty lines. "Windows XP" comes from the
  // NT 5.1 version pinned in SetUp.
  EXPECT_EQ(BuildLogHeader(),
            "------------------------------------------------------------------\r\n"
            "Action Log\r\n"
            "\r\n"
            "Product: Ostrand Nullifex\r\n"
            "Operating System: Windows XP\r\n"
            "------------------------------------------------------------------\r\n"
            "\r\n"
            "\r\n");
}

TEST_F(LoggerTest, TheRealSystemIsNamedUnlessAVersionIsInjected) {
  // Removing the injected version makes OperatingSystemName fall back to the real system's name.
  platform::InjectVersionInfo(std::nullopt);
  const std::string real = platform::RealSystemName();
  EXPECT_EQ(OperatingSystemName(), real);
  EXPECT_NE(BuildLogHeader().find("\r\nOperating System: " + real + "\r\n" + kRule + "\r\n"),
            std::string::npos);
}

TEST_F(LoggerTest, WindowsNameTable) {
  using platform::OsVersionInfo;
  struct Case {
    OsVersionInfo info;
    const char* name;
  };
  // NT 5.3 matches no known name and gets the family name. An unknown platform id such as 9 is
  // named like Win32s. For 4.10, the builds and service strings shown decide between 98 and 98 SE.
  const Case cases[] = {
      {{platform::kPlatformNT, 4, 0, 1381, "Service Pack 6"}, "Windows NT"},
      {{platform::kPlatformNT, 3, 1, 0, ""}, "Windows NT"},
      {{platform::kPlatformNT, 5, 0, 2195, ""}, "Windows 2000"},
      {{platform::kPlatformNT, 5, 1, 2600, ""}, "Windows XP"},
      {{platform::kPlatformNT, 5, 2, 3790, ""}, "Windows Server 2003"},
      {{platform::kPlatformNT, 6, 1, 7601, ""}, "Windows XP"},  // minor version alone
      {{platform::kPlatformNT, 5, 3, 0, ""}, "Windows NT/2000/XP"},
      {{platform::kPlatformWindows, 4, 0, 950, ""}, "Windows 95"},
      {{platform::kPlatformWindows, 4, 10, 2222, " A "}, "Windows 98 SE"},
      {{platform::kPlatformWindows, 4, 10, 1998, "A"}, "Windows 98"},
      {{platform::kPlatformWindows, 4, 10, 1998, " B"}, "Windows 98"},
      {{platform::kPlatformWindows, 4, 90, 3000, ""}, "Windows ME"},
      {{platform::kPlatformWindows, 4, 3, 0, ""}, "Windows 9x"},
      {{platform::kPlatformWin32s, 3, 10, 0, ""}, "Windows 3.1"},
      {{9, 5, 1, 0, ""}, "Windows 3.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsVersionName(c.info), c.name) << c.name;
    // Each case is checked both by direct call and through the injected version that
    // OperatingSystemName reads.
    platform::InjectVersionInfo(c.info);
    EXPECT_EQ(OperatingSystemName(), c.name);
  }
}

TEST_F(LoggerTest, ANewLogGetsTheHeaderThenTheRecordsAndStaysOpen) {
  EnableLog(logDir_);
  CLogger logger;
  // The header is written once, when the new file is first opened.
  ASSERT_TRUE(logger.Append("first\r\n"));
  ASSERT_TRUE(logger.Append("second\r\n"));
  EXPECT_EQ(ReadFile(LogPath()), BuildLogHeader() + "first\r\nsecond\r\n");

  // The open file keeps being used until the program starts again.
  const std::string other = root_ + "/other";
  std::filesystem::create_directories(other);
  // The location changes while the file is open: the logger keeps its open file and makes no file
  // in the new folder.
  CSettings().SetLogLocation(other);
  ASSERT_TRUE(logger.Append("third\r\n"));
  EXPECT_EQ(ReadFile(LogPath()), BuildLogHeader() + "first\r\nsecond\r\nthird\r\n");
  EXPECT_FALSE(std::filesystem::exists(other + "/Log.txt"));
  logger.Close();
  // After Close, the next Append reads the settings again and starts a fresh log, header and all,
  // in the new folder.
  ASSERT_TRUE(logger.Append("fourth\r\n"));
  EXPECT_EQ(ReadFile(other + "/Log.txt"), BuildLogHeader() + "fourth\r\n");
}

TEST_F(LoggerTest, AnExistingLogIsAppendedToAfterItsLastByte) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // A file with content gets no header and no added line end, even when its last record is
  // unfinished. Only an empty file gets the header.
  const Case cases[] = {
      {"no line end at the end", "old record", "old recordnew\r\n"},
      {"a whole old record", "x\r\n", "x\r\nnew\r\n"},
      {"empty file", "", BuildLogHeader() + "new\r\n"},
  };
  EnableLog(logDir_);
  for (const Case& c : cases) {
    WriteFile(LogPath(), c.before);
    // A new logger for each case, so each opens the file as it was just written.
    CLogger logger;
    EXPECT_TRUE(logger.Append("new\r\n")) << c.what;
    EXPECT_EQ(ReadFile(LogPath()), c.after) << c.what;
  }
}

TEST_F(LoggerTest, LoggingOffWritesNothing) {
  CSettings().SetLogLocation(logDir_);
  CLogger logger;
  // With logging off, Append still returns true and opens nothing.
  EXPECT_TRUE(logger.Append("record\r\n"));
  EXPECT_FALSE(logger.IsOpen());
  EXPECT_TRUE(std::filesystem::is_empty(logDir_));
}

TEST_F(LoggerTest, AFolderThatIsMissingFailsUntilItExists) {
  const std::string missing = root_ + "/not-yet";
  EnableLog(missing);
  CLogger logger;
  // The failure does not stick: once the folder exists, the same logger opens the file on its next
  // Append.
  EXPECT_FALSE(logger.Append("lost\r\n"));
  EXPECT_FALSE(logger.IsOpen());
  std::filesystem::create_directories(missing);
  EXPECT_TRUE(logger.Append("kept\r\n"));
  EXPECT_EQ(ReadFile(missing + "/Log.txt"), BuildLogHeader() + "kept\r\n");
}

TEST_F(LoggerTest, AFailedWriteIsReported) {
  EnableLog(logDir_);
  // A file-size limit below the header: the writes fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that exceeding the limit makes the write fail with EFBIG instead of
  // ending the process.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 16 bytes is far below the header's length, so the first write already goes past it.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CLogger logger;
  const bool appended = logger.Append("record\r\n");
  // The old limit and signal handling are put back right after the one call, before any assertion
  // writes output.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(appended);
}

// The log's name in its folder may be a link or a pipe someone put there:
// the log is not written through the link nor made where it points, and
// a pipe does not hang the run.
TEST_F(LoggerTest, ALinkOrPipeAtTheLogsNameIsNotWritten) {
  EnableLog(logDir_);
  const std::string target = root_ + "/target";
  WriteFile(target, "not a log\n");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a file", [&] { std::filesystem::create_symlink(target, LogPath()); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(root_ + "/made", LogPath()); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whatever the previous case planted is removed first, so each case starts from an empty name.
    std::filesystem::remove(LogPath());
    c.plant();
    CLogger logger;
    EXPECT_FALSE(logger.Append("record\r\n"));
    EXPECT_EQ(ReadFile(target), "not a log\n");
    // The dangling link's destination must not have been created by opening the log through it.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/made"));
  }
}

TEST_F(LoggerTest, LogPathsUseTheFolderUnchanged) {
  // The folder is joined as given: a trailing slash gives a double slash, and an empty folder
  // gives the root.
  EXPECT_EQ(LogFilePath("/var/log/nfx"), "/var/log/nfx/Log.txt");
  EXPECT_EQ(LogFilePath("/var/log/nfx/"), "/var/log/nfx//Log.txt");
  EXPECT_EQ(LogFilePath(""), "/Log.txt");
}

TEST_F(LoggerTest, YesTurnsLoggingOffAndIsAskedOnceOnTheMainThread) {
  const std::string missing = root_ + "/gone";
  EnableLog(missing);
  // The last three fields are the message, wParam and lParam posted to the window on No (see the
  // posts compared later). The lower-case letter appears in the question as "E:".
  const LogStop stop{LogOperation::kWipe, 'e', &window_, 1025, 1, 29};
  RunOnWorker(
      [&](FunctionThread& self) {
        LogLine(self, stop, "first\r\n");
        LogLine(self, stop, "second\r\n");
        LogStampedLine(self, stop, "Operation finished:");
      },
      ResultYes);
  // Three failing lines in one run ask only once: after Yes, logging is off and the later lines
  // write nothing.
  ASSERT_EQ(questions_.size(), 1u);
  const Question& q = questions_[0];
  EXPECT_TRUE(q.onMainThread);
  EXPECT_EQ(q.title, "Log File Error");
  EXPECT_EQ(q.buttons, ButtonsYesNo);
  EXPECT_EQ(q.icon, IconCaution);
  // The drive that holds the temporary folder depends on the machine; it is
  // a letter, as the rest of the text is fixed.
  const std::string head = "There was an error writing to the log file at " + missing +
                           "/Log.txt.  You should reboot your computer and scan drive ";
  ASSERT_GT(q.text.size(), head.size());
  // The scanned drive's letter comes right after the fixed head and is checked only as A to Z.
  const char logDrive = q.text[head.size()];
  EXPECT_TRUE(logDrive >= 'A' && logDrive <= 'Z') << q.text;
  EXPECT_EQ(q.text, head + logDrive +
                        ": for errors.  "
                        "Would you like to turn of the logging feature and continue wiping drive "
                        "E:?\r\n\r\nClick Yes to continue wiping (not recommended).  Click No to "
                        "stop wiping drive E:.");
  // Yes turns logging off in the settings, does not terminate the worker and posts nothing.
  EXPECT_FALSE(CSettings().GetLogEnabled());
  EXPECT_FALSE(terminated_);
  EXPECT_TRUE(window_.posts.empty());
}

TEST_F(LoggerTest, YesAsksOnceEvenWhenLoggingCannotBeSwitchedOff) {
  EnableLog(root_ + "/gone");
  // A folder where the settings' lock file goes makes every settings write
  // fail, even for root.
  std::filesystem::remove(KeyFile() + ".lock");
  // KeyFile() + ".lock" is made a folder so settings writes fail and Yes cannot turn logging off.
  std::filesystem::create_directories(KeyFile() + ".lock");
  RunOnWorker(
      [&](FunctionThread& self) {
        LogRecord record;
        // The LogRecord is what holds "already asked": the three lines in one record ask once
        // although logging stays on.
        const LogStop stop{LogOperation::kWipe, 'e', &window_, 1025, 1, 0, &record};
        for (int i = 0; i < 3; ++i) LogLine(self, stop, "x\r\n");
        FinishLogRecord(self, stop);
      },
      ResultYes);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(CSettings().GetLogEnabled());
  // The next run has a record of its own, and asks again.
  RunOnWorker(
      [&](FunctionThread& self) {
        LogRecord record;
        // A default LogStop with a record of its own: a fresh record asks again even though the
        // earlier run already had its answer.
        LogStop stop;
        stop.record = &record;
        LogLine(self, stop, "y\r\n");
      },
      ResultYes);
  EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(LoggerTest, NoStopsTheWorkerAndPostsItsStopMessage) {
  // A box closed without an answer (Escape, the window manager) is No too:
  // only Yes goes on without the log.
  for (const int answer : {ResultNone, ResultCancel}) {
    SCOPED_TRACE(answer);
    EnableLog(root_ + "/gone");
    RunOnWorker([&](FunctionThread& self) { LogLine(self, LogStop{LogOperation::kWipe, 'e', &window_, 1025, 1, 29}, "a\r\n"); },
                answer);
    EXPECT_TRUE(terminated_);
    EXPECT_TRUE(CSettings().GetLogEnabled());
    terminated_ = false;
    window_.posts.clear();
    questions_.clear();
  }
  EnableLog(root_ + "/gone");
  RunOnWorker(
      [&](FunctionThread& self) {
        LogLine(self, LogStop{LogOperation::kWipe, 'e', &window_, 1025, 1, 29}, "a\r\n");
        // After the first No the worker is already terminated, yet the next failing line still
        // asks again and posts its own stop message.
        LogLine(self, LogStop{LogOperation::kVerify, 'f', &window_, 1027, 2, 0}, "b\r\n");
      },
      ResultNo);
  EXPECT_TRUE(terminated_);
  EXPECT_EQ(window_.posts, (std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>>{
                               {1025, 1, 29}, {1027, 2, 0}}));
  // Logging stays on, so a later failure asks again.
  EXPECT_TRUE(CSettings().GetLogEnabled());
  ASSERT_EQ(questions_.size(), 2u);
  // The second question takes its operation and drive from the second LogStop: verify, drive F.
  EXPECT_NE(questions_[1].text.find("continue verifying drive F:?"), std::string::npos);
  EXPECT_NE(questions_[1].text.find("/gone/Log.txt."), std::string::npos);
  EXPECT_NE(questions_[1].text.find("Click No to stop verifying drive F:."), std::string::npos);
  EXPECT_EQ(questions_[1].title, "Log File Error");
}

TEST_F(LoggerTest, RecordsOfRunsSideBySideReachTheLogWholeEachWhenItsRunEnds) {
  EnableLog(logDir_);
  // Two runs take turns line by line, as two drives wiped at once do.
  std::mutex mutex;
  std::condition_variable turnChanged;
  int turn = 0;
  std::string seenDuringRuns;
  auto run = [&](int me, char letter) {
    // Each run logs on its own worker into its own record, which KeepWhole holds until the run
    // ends.
    return [&, me, letter](FunctionThread& self) {
      LogRecord record;
      record.KeepWhole();
      LogStop stop{LogOperation::kWipe, letter, &window_, 1025, 1, 0, &record};
      auto take = [&](int step) {
        std::unique_lock lock(mutex);
        turnChanged.wait(lock, [&] { return turn == step; });
      };
      auto pass = [&] {
        std::lock_guard lock(mutex);
        ++turn;
        turnChanged.notify_all();
      };
      for (int line = 0; line < 3; ++line) {
        // Turns alternate: E takes 0, 2, 4 and F takes 1, 3, 5, so their lines interleave. E
        // finishes at turn 6 and F at turn 7.
        take(line * 2 + me);
        LogLine(self, stop, std::string(1, letter) + std::to_string(line) + "\r\n");
        pass();
      }
      take(6 + me);
      // E reads the file at turn 6, after all six lines and before either record is finished: only
      // the header may be there.
      if (me == 0) seenDuringRuns = ReadFile(LogPath());
      FinishLogRecord(self, stop);
      pass();
    };
  };
  platform::EventLoop loop;
  platform::SetMainThreadDispatcher(&loop);
  FunctionThread first(run(0, 'E')), second(run(1, 'F'));
  first.Resume();
  second.Resume();
  EXPECT_TRUE(loop.RunUntil([&] { return first.Finished() && second.Finished(); }, 20000));
  first.WaitFor();
  second.WaitFor();
  // The log was opened, header and all, by the first line; the lines
  // themselves waited for their record's end.
  EXPECT_EQ(seenDuringRuns, BuildLogHeader());
  // E finished first, so all three of its lines come before F's, despite the interleaving.
  EXPECT_EQ(ReadFile(LogPath()), BuildLogHeader() + "E0\r\nE1\r\nE2\r\nF0\r\nF1\r\nF2\r\n");
  EXPECT_TRUE(questions_.empty());
}

// A run alone keeps no lines back: each is in the file as soon as it is
// logged, so a run that is killed leaves its record so far.
TEST_F(LoggerTest, ARecordNotKeptWholeWritesEachLineAtOnce) {
  EnableLog(logDir_);
  std::vector<std::string> seen;
  RunOnWorker(
      [&](FunctionThread& self) {
        LogRecord record;
        // The record is not marked KeepWhole, so nothing is held back.
        const LogStop stop{LogOperation::kWipe, 'e', &window_, 1025, 1, 0, &record};
        for (const char* line : {"Operation: Overwrite drive E:\r\n", "Operation began: now\r\n"}) {
          LogLine(self, stop, line);
          // The file is read after each line while the worker is still running.
          seen.push_back(ReadFile(LogPath()));
        }
        FinishLogRecord(self, stop);
      },
      ResultYes);
  EXPECT_EQ(seen, (std::vector<std::string>{BuildLogHeader() + "Operation: Overwrite drive E:\r\n",
                                            BuildLogHeader() + "Operation: Overwrite drive E:\r\nOperation began: now\r\n"}));
  EXPECT_EQ(ReadFile(LogPath()), seen.back());
  EXPECT_TRUE(questions_.empty());
}

TEST_F(LoggerTest, ARecordFindsALogThatCannotBeWrittenAtItsFirstLine) {
  EnableLog(root_ + "/gone");
  size_t askedAfterFirstLine = 0;
  RunOnWorker(
      [&](FunctionThread& self) {
        LogRecord record;
        // Even a record kept whole opens the log at its first line, so the failure is asked about
        // before any further work.
        record.KeepWhole();
        const LogStop stop{LogOperation::kWipe, 'e', &window_, 1025, 1, 29, &record};
        LogLine(self, stop, "Operation: Overwrite drive E:\r\n");
        askedAfterFirstLine = questions_.size();
      },
      ResultNo);
  EXPECT_EQ(askedAfterFirstLine, 1u);
  EXPECT_TRUE(terminated_);
  // The No answer posts exactly the stop message given in this LogStop.
  EXPECT_EQ(window_.posts, (std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>>{{1025, 1, 29}}));
}

TEST_F(LoggerTest, TheQuestionNamesTheDriveThatHoldsTheLog) {
  // No window is needed just to build the text. Lower-case 'd' appears as "drive D:".
  const LogStop stop{LogOperation::kVerify, 'd', nullptr, 1027, 2, 0};
  // The folder "c:\\Logs" gives "c:\\Logs/Log.txt"; the drive to scan, C:, is taken from the
  // path's leading letter.
  const std::string text = LogFailureQuestion(stop, LogFilePath("c:\\Logs"));
  EXPECT_NE(text.find("at c:\\Logs/Log.txt.  You should reboot your computer and scan drive C: for "
                      "errors."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Yes"), std::string::npos);
  EXPECT_NE(text.find("drive D:"), std::string::npos);
  // An empty folder puts the log at the root, which is the system drive.
  EXPECT_NE(LogFailureQuestion(stop, LogFilePath("")).find("at /Log.txt.  You should reboot your "
                                                           "computer and scan drive C: for errors."),
            std::string::npos);
}

TEST_F(LoggerTest, WritesGoThroughTheProcessLogger) {
  EnableLog(logDir_);
  // The clock is fixed and TZ set to UTC, so the stamped line's text is known in advance.
  InjectTimeSource([] { return int64_t{1796825100}; });
  setenv("TZ", "UTC", 1);
  RunOnWorker(
      [&](FunctionThread& self) {
        // A default LogStop carries no record and no window. The log is writable here, so nothing
        // is asked and ResultNo goes unused.
        LogLine(self, LogStop{}, "Drive: E:\r\n");
        LogStampedLine(self, LogStop{}, "Operation began:");
      },
      ResultNo);
  unsetenv("TZ");
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(ReadFile(LogPath()),
            BuildLogHeader() + "Drive: E:\r\nOperation began: Wednesday, 09 Dec 2026 at 14:05\r\n");
}

TEST_F(LoggerTest, StampedLinesUseLocalTimeWithEnglishNames) {
  struct Case {
    const char* tz;
    int64_t when;
    const char* line;
  };
  // EST5 is five hours behind UTC and JST-9 nine hours ahead (POSIX TZ signs are reversed), so
  // 14:05 UTC becomes 09:05 and 23:05. The fourth time is 122,040 s (33 h 54 min) later: 23:59 on
  // the next day.
  const Case cases[] = {
      {"UTC", 1796825100, "Operation began: Wednesday, 09 Dec 2026 at 14:05\r\n"},
      {"EST5", 1796825100, "Operation began: Wednesday, 09 Dec 2026 at 09:05\r\n"},
      {"JST-9", 1796825100, "Operation began: Wednesday, 09 Dec 2026 at 23:05\r\n"},
      {"UTC", 1796947140, "Operation began: Thursday, 10 Dec 2026 at 23:59\r\n"},
      {"UTC", 0, "Operation began: Thursday, 01 Jan 1970 at 00:00\r\n"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);  // the zone is reloaded for every line
    EXPECT_EQ(FormatStampedLine("Operation began:", static_cast<time_t>(c.when)), c.line) << c.tz;
  }
  unsetenv("TZ");
}

TEST_F(LoggerTest, ElapsedTime) {
  struct Case {
    int32_t elapsed;
    const char *h, *m, *s;
  };
  // Hours are not capped at two digits, and a negative span prints as zero.
  const Case cases[] = {
      {0, "00", "00", "00"},        {59, "00", "00", "59"},   {60, "00", "01", "00"},
      {3600, "01", "00", "00"},     {3725, "01", "02", "05"}, {36 * 3600, "36", "00", "00"},
      {100 * 3600 + 61, "100", "01", "01"},
      {-5, "00", "00", "00"},  // the clock went back during the run
  };
  for (const Case& c : cases) {
    // start and stop are set directly here; Start and Stop, used further on, read the time source
    // instead.
    OVTimer timer;
    timer.start = 1796825100;
    timer.stop = timer.start + c.elapsed;
    std::string h, m, s;
    timer.FormatElapsed(h, m, s);
    EXPECT_EQ(h + ":" + m + ":" + s, std::string(c.h) + ":" + c.m + ":" + c.s) << c.elapsed;
  }
  OVTimer timer;
  // A new timer starts with both times at zero.
  EXPECT_EQ(timer.start, 0);
  EXPECT_EQ(timer.stop, 0);
  int64_t now = 1000;
  // Start and Stop take the injected clock: 3,725 s between them format as 01, 02, 05.
  InjectTimeSource([&] { return now; });
  timer.Start();
  now += 3725;
  timer.Stop();
  std::string h, m, s;
  timer.FormatElapsed(h, m, s);
  EXPECT_EQ(h + m + s, "010205");
}
