// The main window from the keyboard and through the accessibility tree: Tab
// reaches every control in reading order, F1 and the words beside the
// image buttons open what the buttons open, Enter on a focused image button
// presses that button (never the default Wipe Media), every button speaks
// a name, and a focused drop-down, track bar or image button looks focused.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QtTest/QTest>

#include "app/TMainForm.h"
#include "settings/CSettings.h"
#include "tests/widgets/GuiTest.h"
#include "ui_TMainForm.h"
#include "widgets/SkinWidgets.h"
#include "widgets/SkinnedForm.h"

using guitest::ModalWatcher;
using guitest::Pump;

namespace {

// The focus arrives through the event loop; on a busy machine, not at once.
bool HasFocusSoon(QWidget* widget) {
  for (int i = 0; i < 200 && !widget->hasFocus(); ++i) Pump(10);
  return widget->hasFocus();
}

class KeyboardTest : public guitest::GuiTest {
 protected:
  using Feature = TMainForm::Feature;
  void SetUp() override {
    guitest::GuiTest::SetUp();
    CSettings().SetAutoUpdate(false);
    // Each feature window records that it opened and closes at once.
    for (Feature f : {Feature::WipeMedia, Feature::VerifyMedia, Feature::ViewSectors, Feature::Tools}) {
      TMainForm::RegisterFeatureWindow(f, [this, f](QWidget* owner) {
        opened.push_back(f);
        auto window = std::make_unique<QDialog>(owner);
        QTimer::singleShot(0, window.get(), [w = window.get()] { w->done(0); });
        return window;
      });
    }
  }
  void TearDown() override {
    for (Feature f : {Feature::WipeMedia, Feature::VerifyMedia, Feature::ViewSectors, Feature::Tools}) {
      TMainForm::RegisterFeatureWindow(f, nullptr);
    }
    guitest::GuiTest::TearDown();
  }
  // A main window shown and active, the focus on Wipe Media.
  std::unique_ptr<TMainForm> Show() {
    auto main = std::make_unique<TMainForm>();
    main->show();
    QApplication::setActiveWindow(main.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
    main->ui()->Button_WipeMedia->setFocus();
    EXPECT_TRUE(HasFocusSoon(main->ui()->Button_WipeMedia));
    return main;
  }
  std::vector<Feature> opened;
};

TEST_F(KeyboardTest, TabReachesEveryControlInReadingOrderToolsAndHelpIncluded) {
  auto main = Show();
  std::vector<QString> forward, backward;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    forward.push_back(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(forward, (std::vector<QString>{"Button_VerifyMedia", "Button_ViewSectors", "KTransToolsButton",
                                           "KTransHelpButton", "Button_Close", "Button_WipeMedia"}));
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    backward.push_back(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(backward, (std::vector<QString>{"Button_Close", "KTransHelpButton"}));
}

TEST_F(KeyboardTest, F1TheWordsAndEnterOnAFocusedImageButtonOpenWhatTheButtonOpens) {
  auto main = Show();
  // Every help window that comes up is closed with Escape.
  ModalWatcher watcher([](QWidget* box) {
    QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
  });
  auto helpWindows = [&] {
    return std::count(watcher.Seen().begin(), watcher.Seen().end(), QStringLiteral("TForm_Help"));
  };
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  EXPECT_EQ(helpWindows(), 1);

  QTest::mouseClick(main->ui()->Label_Help, Qt::LeftButton);
  EXPECT_EQ(helpWindows(), 2);
  QTest::mouseClick(main->ui()->Label_Tools, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<Feature>{Feature::Tools});

  // With the focus on an image button Enter presses it, not Wipe Media.
  QApplication::setActiveWindow(main.get());
  main->ui()->KTransHelpButton->setFocus();
  ASSERT_TRUE(HasFocusSoon(main->ui()->KTransHelpButton));
  QTest::keyClick(main->ui()->KTransHelpButton, Qt::Key_Return);
  EXPECT_EQ(helpWindows(), 3);
  QApplication::setActiveWindow(main.get());
  main->ui()->KTransToolsButton->setFocus();
  ASSERT_TRUE(HasFocusSoon(main->ui()->KTransToolsButton));
  QTest::keyClick(main->ui()->KTransToolsButton, Qt::Key_Enter);
  QTest::keyClick(main->ui()->KTransToolsButton, Qt::Key_Space);
  EXPECT_EQ(opened, (std::vector<Feature>{Feature::Tools, Feature::Tools, Feature::Tools}));
}

TEST_F(KeyboardTest, WithoutAToolsWindowItsWordsDoNothing) {
  TMainForm::RegisterFeatureWindow(Feature::Tools, nullptr);
  auto main = Show();
  QTest::mouseClick(main->ui()->Label_Tools, Qt::LeftButton);
  Pump(10);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Every button in the window's accessibility tree, with its name.
void CollectButtons(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out) {
  if (!node) return;
  if (node->role() == QAccessible::Button) out.push_back(node);
  for (int i = 0; i < node->childCount(); ++i) CollectButtons(node->child(i), out);
}

TEST_F(KeyboardTest, EveryButtonSpeaksANameAndEveryImageButtonHasATooltip) {
  auto main = Show();
  std::vector<QAccessibleInterface*> buttons;
  CollectButtons(QAccessible::queryAccessibleInterface(main.get()), buttons);
  std::vector<QString> names;
  for (QAccessibleInterface* b : buttons) {
    const QString name = b->text(QAccessible::Name);
    EXPECT_FALSE(name.trimmed().isEmpty()) << b->object()->objectName().toStdString();
    names.push_back(name);
    if (auto* image = qobject_cast<TImageButton*>(b->object())) {
      EXPECT_FALSE(image->toolTip().isEmpty()) << image->objectName().toStdString();
    }
  }
  for (const char* expected : {"Wipe Media", "Verify Media", "View Sectors", "Tools", "Help", "Exit", "Close",
                               "Minimize"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), QString::fromLatin1(expected)), names.end()) << expected;
  }
}

// Whether the widget is drawn otherwise with the keyboard focus than without.
bool FocusIsVisible(QWidget* widget, QWidget* elsewhere) {
  elsewhere->setFocus();
  EXPECT_TRUE(HasFocusSoon(elsewhere));
  const QImage without = widget->grab().toImage();
  widget->setFocus();
  EXPECT_TRUE(HasFocusSoon(widget)) << widget->metaObject()->className();
  const QImage with = widget->grab().toImage();
  return with != without;
}

TEST_F(KeyboardTest, DropDownsTheTrackBarAndImageButtonsShowTheFocus) {
  // A skinned window of the kit with a drive list, a track bar and an
  // image button of its own.
  TSkinnedForm form(nullptr);
  form.resize(300, 200);
  auto* list = new QComboBox(&form);
  list->addItems({"E: [STICK]", "F: [DISK]"});
  list->setGeometry(10, 40, 150, 23);
  auto* track = new QSlider(Qt::Horizontal, &form);
  track->setGeometry(10, 80, 200, 30);
  auto* image = new TImageButton(&form);
  image->setImage(":/skin/help.png");
  image->setFocusPolicy(Qt::TabFocus);
  image->setGeometry(10, 120, 32, 32);
  auto* other = new QPushButton("Other", &form);
  other->setGeometry(200, 150, 75, 23);
  FrameOptions frame;
  frame.title = "Focus";
  form.SetupFrame(frame);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  for (QWidget* w : {static_cast<QWidget*>(list), static_cast<QWidget*>(track), static_cast<QWidget*>(image)}) {
    EXPECT_TRUE(FocusIsVisible(w, other)) << w->metaObject()->className();
  }
}

}  // namespace
