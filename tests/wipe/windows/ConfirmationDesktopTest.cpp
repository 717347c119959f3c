// The confirmations under a real X server with a window manager: Alt+F4,
// pressed as a person presses it, goes to openbox, which asks the focused
// box to close (WM_DELETE_WINDOW). That must be No: nothing is written and
// the wizard is back at step 3. The suite's own Xvfb and openbox are
// stopped by their process ids when it ends.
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
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/Fixtures.h"
#include "tests/widgets/DesktopApp.h"
#include "tests/widgets/GuiTest.h"
#include "widgets/DriveList.h"
#include "widgets/SkinnedForm.h"
#include "widgets/TForm_PleaseWait.h"
#include "widgets/WidgetServices.h"
#include "wipe/TForm_WipeMedia.h"

namespace {

using guitest::Child;
using guitest::WaitUntil;
using namespace std::chrono_literals;

class ConfirmationDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::ToolAvailable("xdotool")) {
      missing_ = "xdotool is not installed";
      return;
    }
    // Openbox's own key binding for Alt+F4, in a configuration of the test's
    // own so the machine's does not matter.
    static char name[] = "test_wipe_desktop";
    guitest::StartDesktop(desktop_, name,
                          "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                          "<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                          "<keyboard><keybind key=\"A-F4\"><action name=\"Close\"/></keybind></keyboard>\n"
                          "</openbox_config>\n");
    if (desktop_.app) BindWidgetServices();
  }
  static void TearDownTestSuite() { desktop_.Stop(); }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    if (!desktop_.missing.empty()) GTEST_SKIP() << desktop_.missing;
    ASSERT_TRUE(desktop_.broken.empty()) << desktop_.broken;
    ASSERT_NE(desktop_.app, nullptr);
    SetDriveListSource(SystemDriveListSource());
    FormatWhenFinished = true;
  }

  static inline std::string missing_;
  static inline guitest::Desktop desktop_;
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
        pressed = fixtures::RunTool({"xdotool", "key", "alt+F4"}).ok();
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
