// The windows under a real X server and window manager (openbox), as a
// person meets them: the main window comes back as a normal window after a
// feature window even when it was minimised and restored before; a second
// start brings a minimised first one back; every window keeps its size
// when the window manager is asked to stretch it, and opens whole on the
// screen's available area; the wipe window follows a drag of its title bar
// while it wipes; the update window opens over the program. Run at the
// usual scale and again at QT_SCALE_FACTOR=2 on a 1280 x 1024 screen
// (NFX_DESKTOP_SCREEN and QT_SCALE_FACTOR, set by the test's second
// registration), where the main window and the viewer are taller than the
// screen's 512 logical pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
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
#include "platform/MemoryBackend.h"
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
#include "wipe/TForm_Wiper.h"
#include "wipe/WipeOptions.h"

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

// A window's outline as the X server has it (device pixels); empty when
// it is not on the screen.
QRect ShownOutline(QWidget* w) {
  const std::string info = Output("xwininfo -id " + std::to_string(w->winId()) + " 2>/dev/null");
  auto field = [&](const std::string& name) {
    const size_t at = info.find(name + ":");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size() + 1);
  };
  const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
  const int width = field("Width"), height = field("Height");
  if (width <= 0 || height <= 0) return {};
  return QRect(x, y, width, height);
}

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The X window ids of the managed windows, bottom to top.
std::vector<std::string> StackingOrder() {
  std::vector<std::string> ids;
  const std::string list = Output("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
  for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2)) {
    ids.push_back(std::to_string(std::stoul(list.substr(at), nullptr, 16)));
  }
  return ids;
}

// What `w` looks like to a person now: its X window, captured alone.
void SaveShot(QWidget* w, const char* name) {
  const char* shots = std::getenv("NFX_MANNERS_SHOTS");
  if (!shots || !*shots) return;
  RunTool({"import", "-window", std::to_string(w->winId()), std::string(shots) + "/" + name + ".png"});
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
    // Whole on the area, also where the design is taller than the screen.
    const QRect placed = w->frameGeometry();
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height() << " in " << area.width() << "x" << area.height();
    if (std::string(c.name) == "main") {
      // Made smaller to fit, the main window still goes through its
      // controls with Tab in the designed order.
      std::vector<QString> order;
      for (QWidget* f = w->nextInFocusChain(); f != w.get(); f = f->nextInFocusChain()) {
        if ((f->focusPolicy() & Qt::TabFocus) && f->isVisibleTo(w.get())) order.push_back(f->objectName());
      }
      const std::vector<QString> expected = {"Button_WipeMedia",  "Button_VerifyMedia", "Button_ViewSectors",
                                             "KTransToolsButton", "KTransHelpButton",   "Button_Close"};
      std::vector<QString> ours;
      for (const QString& name : order) {
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) ours.push_back(name);
      }
      EXPECT_EQ(ours, expected);
    }
    SaveShot(w.get(), c.name);
    w->hide();
  }
}

// The person drags the wipe window by its title bar while the drive is
// being written: the window follows and the drag outline goes, with the
// wipe still running. Shown as the wizard shows it: modal, over its owner,
// which is hidden.
TEST_F(WindowMannersTest, TheWipeWindowFollowsADragOfItsTitleBarWhileItWipes) {
  const bool formatWas = FormatWhenFinished;
  FormatWhenFinished = false;
  // 48 MiB at 1 MB/s: the wipe outlasts the test by far.
  auto disk = std::make_shared<platform::MemoryDisk>(98304);
  disk->bytesPerSecond = 1e6;
  QDialog wizard;
  wizard.resize(300, 200);
  wizard.show();
  ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&wizard); }, 20s));
  TForm_Wiper wiper(&wizard);
  DriveWipeThread::Environment env;
  env.backends = [disk](char) { return platform::MakeMemoryBackend(disk); };
  env.notifyShell = [](char) {};
  wiper.SetDriveEnvironment(env);
  WipeOptions options;
  options.driveLetter = 'e';
  options.volumeLabel = "CLEANED";
  options.overwriteCount = 1;
  ASSERT_TRUE(wiper.StartWipe(options));
  wizard.hide();

  auto drag = [&] {
    ASSERT_TRUE(WaitUntil([&] { return OnTheScreen(&wiper); }, 20s));
    auto* operation = wiper.findChild<QLabel*>("LabelOperation");
    ASSERT_TRUE(WaitUntil([&] { return operation->text() == "Wipe Progress on Drive E:"; }, 30s))
        << "the wipe did not begin writing: " << operation->text().toStdString();
    // xdotool counts device pixels.
    const int scale = static_cast<int>(wiper.devicePixelRatio());
    auto xdotool = [scale](const char* what, const std::vector<QPoint>& at = {}, const char* button = nullptr) {
      std::vector<std::string> args{"xdotool", what};
      for (const QPoint& p : at) {
        args.push_back(std::to_string(p.x() * scale));
        args.push_back(std::to_string(p.y() * scale));
      }
      if (button) args.emplace_back(button);
      return RunTool(args);
    };
    const QPoint before = wiper.frameGeometry().topLeft();
    const QPoint grab = wiper.findChild<QWidget*>("ImagePanelTitleBar")->mapToGlobal(QPoint(60, 15));
    const QPoint by(70, 40);
    ASSERT_EQ(xdotool("mousemove", {grab}), 0);
    guitest::Pump(200);
    ASSERT_EQ(xdotool("mousedown", {}, "1"), 0);
    ASSERT_TRUE(WaitUntil([&] { return wiper.Dragging(); }, 20s)) << "the press on the title bar began no drag";
    // The pointer moves in steps, as a hand moves it, the window serving
    // each one while the wipe's messages keep coming.
    for (int step = 1; step <= 5; ++step) {
      ASSERT_EQ(xdotool("mousemove", {grab + by * step / 5}), 0);
      guitest::Pump(100);
    }
    QWidget* band = wiper.ResizeRect()->BandWindow();
    EXPECT_TRUE(WaitUntil([&] { return band->isVisible() && band->geometry().topLeft() == before + by; }, 20s))
        << "the outline did not follow the pointer";
    ASSERT_EQ(xdotool("mouseup", {}, "1"), 0);
    EXPECT_TRUE(WaitUntil([&] { return wiper.frameGeometry().topLeft() == before + by && !band->isVisible(); }, 20s))
        << "the window is at " << wiper.frameGeometry().x() << "," << wiper.frameGeometry().y() << ", not "
        << (before + by).x() << "," << (before + by).y() << "; outline shown: " << band->isVisible();
    // Where the X server has it too, not only where Qt believes it is.
    EXPECT_EQ(ShownOutline(&wiper).topLeft(), (before + by) * scale) << Rect(ShownOutline(&wiper));
    EXPECT_TRUE(wiper.HasThread()) << "the wipe ended before the drag could be checked";
    EXPECT_EQ(operation->text(), "Wipe Progress on Drive E:");
    SaveShot(&wiper, "wipe-dragged");
  };
  QTimer::singleShot(0, &wiper, [&] {
    drag();
    // The window goes with its wipe unfinished, as when the program ends.
    wiper.done(ResultCancel);
  });
  (void)wiper.exec();
  FormatWhenFinished = formatWas;
}

// A due weekly check, answered Yes at the start: the update window comes
// up over the main window, above it in the window manager's stacking and
// within its outline, and is the window with the focus.
TEST_F(WindowMannersTest, TheUpdateWindowOpensOverTheProgram) {
  guitest::ClearSettings();  // a first start: the check is due
  // A address that refuses at once; the window then waits for its timer,
  // far longer than the test.
  RegisterFeatureWindows(UpdateCheckSource{"http://127.0.0.1:9/version.dat", 600000});
  TMainForm main;
  bool checked = false;
  guitest::ModalWatcher watcher([&](QWidget* modal) {
    if (modal->windowTitle() == "Check for Updates") {
      // Answered as a person answers it: once the program's window is on
      // the screen where the window manager put it.
      QTimer::singleShot(0, modal, [&main, modal] {
        EXPECT_TRUE(WaitUntil([&] { return OnTheScreen(&main); }, 20s)) << "the program's window was not shown";
        QTest::mouseClick(guitest::Button(modal, "Button_Yes"), Qt::LeftButton);
      });
      return;
    }
    if (modal->objectName() != "TForm_Update") return;
    QTimer::singleShot(0, modal, [&, update = QPointer<QWidget>(modal)] {
      const std::string updateId = std::to_string(update->winId()), mainId = std::to_string(main.winId());
      auto above = [&] {
        const auto order = StackingOrder();
        const auto u = std::find(order.begin(), order.end(), updateId);
        const auto m = std::find(order.begin(), order.end(), mainId);
        return u != order.end() && m != order.end() && u > m;
      };
      EXPECT_TRUE(WaitUntil([&] { return update && OnTheScreen(update); }, 20s));
      EXPECT_TRUE(WaitUntil(above, 20s)) << Output("xprop -root _NET_CLIENT_LIST_STACKING") << " update " << updateId
                                         << " main " << mainId;
      EXPECT_TRUE(WaitUntil([&] { return Output("xdotool getactivewindow") == updateId + "\n"; }, 20s))
          << "active: " << Output("xdotool getactivewindow");
      // Where the X server shows them: on a loaded machine Qt's own record
      // of a window's outline was seen at 0x0 for seconds while the window
      // stood on the screen.
      EXPECT_TRUE(WaitUntil([&] { return update && ShownOutline(&main).contains(ShownOutline(update)); }, 20s))
          << "main " << Rect(ShownOutline(&main)) << ", update " << (update ? Rect(ShownOutline(update)) : "gone");
      EXPECT_TRUE(OnTheScreen(&main)) << "the program went from under it";
      if (update) {
        // Painted before it is captured.
        WaitUntil([&] { return update->windowHandle()->isExposed(); }, 20s);
        guitest::Pump(500);
        SaveShot(update, "update-over-main");
      }
      checked = true;
      if (update) QTest::mouseClick(guitest::Button(update, "Button_Cancel"), Qt::LeftButton);
    });
  });
  main.show();
  EXPECT_TRUE(WaitUntil([&] { return checked && !QApplication::activeModalWidget(); }, 60s))
      << "the update window did not come: " << QStringList(watcher.Titles().begin(), watcher.Titles().end()).join(',').toStdString();
  RegisterFeatureWindows();
}

}  // namespace
