// The confirmations under a real X server with a window manager: Alt+F4,
// pressed as a person presses it, goes to openbox, which asks the focused
// box to close (WM_DELETE_WINDOW). That must be No: nothing is written and
// the wizard is back at step 3. The test starts Xvfb and openbox itself and
// stops them by their process ids.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QImage>
#include <QScreen>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/fixtures/Fixtures.h"
#include "tests/widgets/GuiTest.h"
#include "widgets/DriveList.h"
#include "widgets/SkinnedForm.h"
#include "widgets/TForm_PleaseWait.h"
#include "widgets/WidgetServices.h"
#include "wipe/TForm_WipeMedia.h"

namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Quiet: the servers' chatter is not the test's output.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = 0;
}

int RunTool(const std::vector<std::string>& args) {
  const pid_t pid = Spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename T = QWidget>
T* Child(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    guitest::Pump(10);
  }
  return true;
}

class ConfirmationDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"}) {
      if (!OnPath(tool)) {
        missing_ = tool;
        return;
      }
    }
    guitest::PrivateFolders();
    config_ = std::make_unique<fixtures::TempDir>();
    // Openbox's own key binding for Alt+F4, in a configuration of the test's
    // own so the machine's does not matter.
    std::ofstream(config_->File("rc.xml"))
        << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
           "<keyboard><keybind key=\"A-F4\"><action name=\"Close\"/></keybind></keyboard>\n"
           "</openbox_config>\n";
    // A server that does not come up is a failure of every test, not a skip:
    // gtest skips the tests of a suite whose set-up failed, which would hide
    // it. So the set-up records what went wrong and SetUp fails on it.
    int fds[2];
    if (pipe(fds) != 0) {
      broken_ = "no pipe for Xvfb's display number";
      return;
    }
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      broken_ = "Xvfb gave no display";
      return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    openbox_ = Spawn({"openbox", "--config-file", config_->File("rc.xml")});
    // Openbox manages the screen once it has set its check window; on a
    // machine busy building, that can take several seconds.
    bool managing = false;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!managing && std::chrono::steady_clock::now() < limit) {
      managing = RunTool({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0;
      if (!managing) usleep(20000);
    }
    if (!managing) {
      broken_ = "openbox did not start within a minute";
      return;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "test_wipe_desktop";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    BindWidgetServices();
    // Openbox sets its check window before it has finished starting; a
    // window shown earlier waits for it unmapped. A first window of the
    // suite's own, mapped and exposed, shows that openbox maps windows now.
    QWidget probe;
    probe.resize(50, 50);
    probe.show();
    const bool mapped = WaitUntil([&] { return probe.windowHandle() && probe.windowHandle()->isExposed(); }, 60s);
    probe.hide();
    if (!mapped) broken_ = "openbox did not map a window within a minute";
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    Stop(openbox_);
    Stop(xvfb_);
    config_.reset();
  }
  void SetUp() override {
    if (missing_) GTEST_SKIP() << missing_ << " is not installed";
    ASSERT_TRUE(broken_.empty()) << broken_;
    ASSERT_NE(app_, nullptr);
    SetDriveListSource(SystemDriveListSource());
    FormatWhenFinished = true;
  }

  static inline const char* missing_ = nullptr;
  static inline pid_t xvfb_ = 0, openbox_ = 0;
  static inline std::string display_, broken_;
  static inline QApplication* app_ = nullptr;
  static inline std::unique_ptr<fixtures::TempDir> config_;
  fixtures::TempDir dir;
};

TEST_F(ConfirmationDesktopTest, AltF4OnEitherConfirmationIsNo) {
  ASSERT_TRUE(fixtures::MakeFloppy(dir.File("fat.img")));
  fixtures::DriveMap map({{'E', "removable", dir.File("fat.img")}});
  const std::string before = fixtures::ReadFile(dir.File("fat.img"));
  for (int refusedAt : {1, 2}) {
    SCOPED_TRACE("Alt+F4 at confirmation " + std::to_string(refusedAt));
    TForm_WipeMedia w(nullptr);
    w.show();
    // The window manager gives a new window the focus; on a busy machine it
    // may come late, so the window asks for it as well.
    w.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return w.isActiveWindow(); }, 10s)) << "the wizard never got the focus";
    auto* list = Child<TDriveComboBox>(&w, "DriveComboBox1");
    const int e = list->findText(QStringLiteral("E"), Qt::MatchStartsWith);
    list->setCurrentIndex(e);
    emit list->activated(e);
    ASSERT_EQ(list->Drive(), 'e');
    QTest::mouseClick(Child<QPushButton>(&w, "Button_Next"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(&w, "Button_Next"), Qt::LeftButton);
    ASSERT_EQ(w.Step(), 3);
    Child<QLineEdit>(&w, "Edit_VolumeLabel")->setText("KEEPME");
    Child<QComboBox>(&w, "ComboBox_Overwrites")->setCurrentIndex(3);

    int confirmations = 0;
    bool pressed = false;
    std::vector<QString> others;
    guitest::ModalWatcher watcher([&](QWidget* box) {
      if (box->objectName() != "TForm_Confirmation") {
        others.push_back(box->objectName());
        return QTimer::singleShot(0, box, [box] { box->hide(); });
      }
      ++confirmations;
      if (confirmations != refusedAt) {
        return QTimer::singleShot(0, box, [box] {
          QTest::mouseClick(guitest::Button(box, "Button_Yes"), Qt::LeftButton);
        });
      }
      // The key goes through the X server, so the box must hold the focus
      // the window manager gives it.
      QTimer::singleShot(0, box, [&pressed, box] {
        box->activateWindow();
        if (!WaitUntil([box] { return box->isActiveWindow(); }, 10s)) {
          ADD_FAILURE() << "the confirmation never got the focus";
          QTest::mouseClick(guitest::Button(box, "Button_No"), Qt::LeftButton);
          return;
        }
        pressed = RunTool({"xdotool", "key", "alt+F4"}) == 0;
        // A box that Alt+F4 did not close is ended by No, so the test ends.
        QPointer<QWidget> guard(box);
        if (!WaitUntil([guard] { return !guard || !guard->isVisible(); }, 10s)) {
          ADD_FAILURE() << "Alt+F4 did not close the confirmation";
          QTest::mouseClick(guitest::Button(box, "Button_No"), Qt::LeftButton);
        }
      });
    });
    QTest::mouseClick(Child<QPushButton>(&w, "Button_Next"), Qt::LeftButton);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(confirmations, refusedAt);
    EXPECT_TRUE(others.empty()) << others.front().toStdString();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Step(), 3);
    EXPECT_EQ(Child<QLineEdit>(&w, "Edit_VolumeLabel")->text(), "KEEPME");
    EXPECT_EQ(w.Options().overwriteCount, 12);
    EXPECT_TRUE(fixtures::ReadFile(dir.File("fat.img")) == before) << "the image was written";
    w.hide();
  }
}

// The please-wait window is shown around work that blocks the event loop
// (the viewer's pause and drive open): what the X server holds of it when
// ShowNow returns is what the person sees until the work is done. Read back
// from the server, it must be the window's own drawing, not a blank.
TEST_F(ConfirmationDesktopTest, PleaseWaitIsOnTheScreenWhenShowNowReturns) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TForm_PleaseWait wait(nullptr);
    QElapsedTimer took;
    took.start();
    wait.ShowNow();
    const qint64 showMs = took.elapsed();
    SCOPED_TRACE("ShowNow took " + std::to_string(showMs) + " ms, exposed " +
                 std::to_string(wait.windowHandle() && wait.windowHandle()->isExposed()));
    // No event is processed from here on, as in the caller's blocking work.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(wait.winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    // The message panel's colour above the text, and the text's ink across
    // its line (the panel starts 31 pixels down, the text 29 below that).
    ASSERT_GE(shown.height(), 80);
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, 40)), QColor(QRgb(skin::kPanelColour))) << "blank panel";
    int inked = 0;
    for (int y = 60; y < 77; ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (qGray(shown.pixel(x, y)) < 100) ++inked;
      }
    }
    EXPECT_GT(inked, 10) << "the text \"Preparing to view sectors...\" is not drawn";
    wait.hide();
  }
}

}  // namespace
