// The windows under a real X server and window manager (openbox), as a
// person meets them: the main window comes back as a normal window after a
// feature window even when it was minimised and restored before; a second
// start brings a minimised first one back; every window keeps its size
// when the window manager is asked to stretch it, and opens on the screen's
// available area. Run at the usual scale and again at QT_SCALE_FACTOR=2 on
// a 1280 x 1024 screen (NFX_DESKTOP_SCREEN and QT_SCALE_FACTOR, set by the
// test's second registration).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/TForm_Help.h"
#include "app/TMainForm.h"
#include "platform/qt/SingleInstance.h"
#include "settings/CSettings.h"
#include "settings/TForm_Tools.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/widgets/DesktopApp.h"
#include "tests/widgets/GuiTest.h"
#include "ui_TMainForm.h"
#include "verify/TForm_VerifyDrive.h"
#include "viewer/TForm_ViewSectors.h"
#include "widgets/DriveList.h"
#include "widgets/SkinnedForm.h"
#include "wipe/TForm_WipeMedia.h"

namespace {

using guitest::WaitUntil;
using namespace std::chrono_literals;

// The tool's exit status; -1 when it could not be run.
int RunTool(const std::vector<std::string>& args) { return fixtures::RunTool(args).exitCode; }

// A tool's standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// What the X server and the window manager say of a top-level window: shown
// (mapped and viewable) and not iconified.
bool OnTheScreen(QWidget* w) {
  const std::string id = std::to_string(w->winId());
  const std::string state = Output("xprop -id " + id + " _NET_WM_STATE WM_STATE 2>/dev/null");
  const std::string map = Output("xwininfo -id " + id + " 2>/dev/null");
  return map.find("Map State: IsViewable") != std::string::npos &&
         state.find("_NET_WM_STATE_HIDDEN") == std::string::npos && state.find("Iconic") == std::string::npos;
}

bool Iconified(QWidget* w) {
  const std::string state = Output("xprop -id " + std::to_string(w->winId()) + " WM_STATE 2>/dev/null");
  return state.find("Iconic") != std::string::npos;
}

class WindowMannersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::ToolAvailable("xdotool") || !fixtures::ToolAvailable("xwininfo")) {
      missing_ = "xdotool or xwininfo is not installed";
      return;
    }
    const char* screen = std::getenv("NFX_DESKTOP_SCREEN");
    static char name[] = "test_window_manners";
    guitest::StartDesktop(desktop_, name,
                          "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                          "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n</openbox_config>\n",
                          screen && *screen ? screen : "1024x768");
    if (!desktop_.app || !desktop_.broken.empty()) return;
    BindGuiServices();
    RegisterFeatureWindows();
    SetDriveListSource(SystemDriveListSource());
  }
  static void TearDownTestSuite() {
    desktop_.Stop();
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    if (!desktop_.missing.empty()) GTEST_SKIP() << desktop_.missing;
    ASSERT_TRUE(desktop_.broken.empty()) << desktop_.broken;
    ASSERT_NE(desktop_.app, nullptr);
    guitest::ClearSettings();
    CSettings().SetAutoUpdate(false);
  }
  // Minimises `main` with its own button and gives it back through the
  // window manager, as a click on its task-list entry does.
  static void MinimiseAndRestore(TMainForm& main) {
    QTest::mouseClick(main.findChild<QAbstractButton*>("KTransButton5"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Iconified(&main); }, 20s)) << "not minimised";
    ASSERT_EQ(RunTool({"xdotool", "windowactivate", std::to_string(main.winId())}), 0);
    ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s)) << "not restored";
  }
  static inline std::string missing_;
  static inline guitest::Desktop desktop_;
};

TEST_F(WindowMannersTest, AfterAMinimiseTheMainWindowComesBackNormalWhenAFeatureWindowCloses) {
  // The feature window closes itself as soon as it is up.
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::Tools, nullptr);
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::WipeMedia, [](QWidget* owner) {
    auto window = std::make_unique<QDialog>(owner);
    QTimer::singleShot(300, window.get(), [w = window.get()] { w->done(0); });
    return window;
  });
  TMainForm main;
  main.show();
  ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s));
  MinimiseAndRestore(main);
  QTest::mouseClick(main.ui()->Button_WipeMedia, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s))
      << "the main window is not on the screen after the feature window";
  EXPECT_FALSE(main.windowState() & Qt::WindowMinimized);
  RegisterFeatureWindows();
}

TEST_F(WindowMannersTest, ASecondStartBringsAMinimisedFirstOneBack) {
  // A name of this process's own: the test runs twice at once (two scales).
  const std::string name = "NFX_WINDOW_MANNERS_TEST_" + std::to_string(getpid());
  platform::SingleInstance first(name.c_str());
  ASSERT_EQ(first.Acquire(), platform::SingleInstance::Outcome::First);
  ASSERT_TRUE(first.StartServer());
  TMainForm main;
  ConnectRaiseRequests(first, main);
  main.show();
  ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s));
  QTest::mouseClick(main.findChild<QAbstractButton*>("KTransButton5"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return Iconified(&main); }, 20s));
  // The second start's request, over the instance's own channel.
  platform::SingleInstance second(name.c_str());
  ASSERT_EQ(second.Acquire(), platform::SingleInstance::Outcome::AlreadyRunning);
  EXPECT_TRUE(second.AskRunningToRaise());
  EXPECT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s))
      << "still minimised after the second start: "
      << Output("xprop -id " + std::to_string(main.winId()) + " _NET_WM_STATE WM_STATE 2>&1");
  EXPECT_TRUE(WaitUntil([&] { return main.isActiveWindow(); }, 20s)) << "not the active window";
}

// Every window of the program, built as its button builds it.
struct WindowCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>(QWidget* owner)> make;
};

TEST_F(WindowMannersTest, EveryWindowKeepsItsSizeAndOpensOnTheAvailableArea) {
  const WindowCase cases[] = {
      {"main", [](QWidget*) { return std::make_unique<TMainForm>(); }},
      {"wipe", [](QWidget* o) { return std::make_unique<TForm_WipeMedia>(o); }},
      {"verify", [](QWidget* o) { return std::make_unique<TForm_VerifyDrive>(o); }},
      {"viewer", [](QWidget* o) { return std::make_unique<TForm_ViewSectors>(o, nullptr, '\0'); }},
      {"tools", [](QWidget* o) { return std::make_unique<TForm_Tools>(o); }},
      {"help", [](QWidget* o) { return std::make_unique<TForm_Help>(o); }},
  };
  // Boxes a window opens by itself (the viewer's introduction) are closed.
  guitest::ModalWatcher watcher([](QWidget* box) { QTimer::singleShot(0, box, [box] { box->close(); }); });
  TMainForm owner;
  owner.show();
  ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&owner); }, 20s));
  const QRect area = owner.screen()->availableGeometry();
  const char* shots = std::getenv("NFX_MANNERS_SHOTS");
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> w = c.make(&owner);
    w->show();
    ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(w.get()); }, 20s));
    const QSize size = w->size();
    EXPECT_EQ(w->minimumSize(), size);
    EXPECT_EQ(w->maximumSize(), size);
    // The window manager is asked to stretch it (in device pixels).
    const int scale = static_cast<int>(w->devicePixelRatio());
    RunTool({"xdotool", "windowsize", std::to_string(w->winId()), std::to_string((size.width() + 200) * scale),
             std::to_string((size.height() + 100) * scale)});
    guitest::Pump(300);
    EXPECT_EQ(w->size(), size) << "stretched by the window manager";
    const QRect placed = w->frameGeometry();
    if (placed.width() <= area.width() && placed.height() <= area.height()) {
      EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height() << " in " << area.width() << "x" << area.height();
    } else {
      // Larger than the area: its title bar and left edge stay on it.
      EXPECT_EQ(placed.top(), area.top());
      EXPECT_GE(placed.left(), area.left());
    }
    if (shots && *shots) {
      RunTool({"import", "-window", std::to_string(w->winId()), std::string(shots) + "/" + c.name + ".png"});
    }
    w->hide();
  }
}

}  // namespace
