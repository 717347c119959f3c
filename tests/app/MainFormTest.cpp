// The main window: the update question, feature windows, the branding link
// and the help window; the don't-show-again window.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest/QTest>

#include "widgets/SkinWidgets.h"
#include "app/Application.h"
#include "app/TForm_Help.h"
#include "app/TMainForm.h"
#include "tests/widgets/GuiTest.h"
#include "tests/widgets/UrlCatcher.h"
#include "settings/TForm_DNSMessage.h"
#include "ui_TForm_DNSMessage.h"
#include "ui_TForm_Help.h"
#include "ui_TMainForm.h"

using guitest::Button;
using guitest::ModalWatcher;
using guitest::Pump;
using guitest::UrlCatcher;

// Three rounds also run the events posted while earlier ones are handled, such as a box opened
// from the main window's posted update question.
void ProcessPosted() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

namespace {

// A stand-in feature window: closes itself and records whether the main
// window was visible while it was up.
class FeatureProbe : public QDialog {
 public:
  // The zero timer fires only once exec's event loop is running. It records whether the owner was
  // visible at that moment and then closes the probe with ResultOk.
  FeatureProbe(QWidget* owner, bool* mainVisible) : QDialog(owner) {
    QTimer::singleShot(0, this, [this, owner, mainVisible] {
      *mainVisible = owner->isVisible();
      done(ResultOk);
    });
  }
};

// TearDown clears the WipeMedia and Update factories, which are the only ones these tests
// register, so no test leaves a factory behind for the next.
class MainFormTest : public guitest::GuiTest {
 protected:
  void TearDown() override {
    for (auto f : {TMainForm::Feature::WipeMedia, TMainForm::Feature::Update}) {
      TMainForm::RegisterFeatureWindow(f, nullptr);
    }
    guitest::GuiTest::TearDown();
  }
  // Shows a main window as a start of the program does and answers the
  // boxes that come up with `answer` (a button name).
  std::vector<QString> StartAndAnswer(const char* answer, TMainForm** keep = nullptr) {
    // Each click goes through a zero timer on the box itself, so it lands inside that box's own
    // modal loop, not before the box is up.
    ModalWatcher watcher([answer](QWidget* box) {
      QTimer::singleShot(0, box, [box, answer] { QTest::mouseClick(Button(box, answer), Qt::LeftButton); });
    });
    // The window is created with new so that `keep` can hand it to the caller. Otherwise it is
    // deleted once the titles have been read.
    auto* main = new TMainForm;
    main->show();
    // The question is asked from a posted message: handle it (a box it
    // opens is answered from the watcher's timer meanwhile).
    ProcessPosted();
    std::vector<QString> titles = watcher.Titles();
    if (keep) *keep = main;
    else delete main;
    return titles;
  }
};

// After No, showing the same window again asks nothing. The settings still report the check as
// due, so a fresh window asks exactly once more.
TEST_F(MainFormTest, TheUpdateQuestionComesOnceWhenDueAndNoLeavesItDue) {
  TMainForm* main = nullptr;
  auto titles = StartAndAnswer("Button_No", &main);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], QStringLiteral("Check for Updates"));
  // Shown again (as after a feature window): no second question.
  {
    // Escape closes any box that does come up wrongly, so the test fails on the count instead of
    // hanging.
    ModalWatcher none([](QWidget* box) {
      QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    });
    main->hide();
    main->show();
    ProcessPosted();
    EXPECT_TRUE(none.Seen().empty());
  }
  delete main;

  // No touched nothing: the next start asks again.
  EXPECT_TRUE(CSettings().IsUpdateCheckDue());
  EXPECT_EQ(StartAndAnswer("Button_No").size(), 1u);
}

TEST_F(MainFormTest, NoQuestionWhenTheAutomaticCheckIsOffOrNotDue) {
  // Writing 0 to "Update" turns the automatic check off directly in the settings key.
  guitest::WriteDword("Update", 0);
  EXPECT_TRUE(StartAndAnswer("Button_No").empty());

  guitest::ClearSettings();
  // Per the header, SetAutoUpdate also sets "LastCheck" to now and "UpdateTime" to 7 days, so the
  // next check is a week away.
  CSettings().SetAutoUpdate(true);  // a check just now: due again in a week
  EXPECT_TRUE(StartAndAnswer("Button_No").empty());
}

// The probe records that the main window stays visible while the update window is up, unlike the
// feature windows, which hide it.
TEST_F(MainFormTest, YesOpensTheUpdateWindowWhenThereIsOne) {
  bool mainVisible = false;
  int opened = 0;
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::Update, [&](QWidget* owner) {
    ++opened;
    return std::make_unique<FeatureProbe>(owner, &mainVisible);
  });
  EXPECT_EQ(StartAndAnswer("Button_Yes").size(), 1u);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(mainVisible) << "the update window stands over the main window";
}

TEST_F(MainFormTest, FeatureWindowsHideTheMainWindowAndEnterStartsTheWipe) {
  CSettings().SetAutoUpdate(false);
  // With no Wipe Media factory registered, the feature buttons are disabled, Help stays enabled,
  // and Wipe Media is already the default button.
  TMainForm unbuilt;
  EXPECT_FALSE(unbuilt.ui()->Button_WipeMedia->isEnabled());
  EXPECT_FALSE(unbuilt.ui()->Button_VerifyMedia->isEnabled());
  EXPECT_FALSE(unbuilt.ui()->Button_ViewSectors->isEnabled());
  EXPECT_FALSE(unbuilt.ui()->KTransToolsButton->isEnabled());
  EXPECT_TRUE(unbuilt.ui()->KTransHelpButton->isEnabled());
  EXPECT_TRUE(unbuilt.ui()->Button_WipeMedia->isDefault());

  bool mainVisible = true;
  int opened = 0;
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::WipeMedia, [&](QWidget* owner) {
    ++opened;
    return std::make_unique<FeatureProbe>(owner, &mainVisible);
  });
  TMainForm main;
  ASSERT_TRUE(main.ui()->Button_WipeMedia->isEnabled());
  main.show();
  // The pump lets the window be shown before the key arrives. Return then goes to the default
  // button, Wipe Media.
  Pump(30);
  QTest::keyClick(&main, Qt::Key_Return);
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(mainVisible);
  EXPECT_TRUE(main.isVisible()) << "shown again when the feature window has closed";
}

TEST_F(MainFormTest, FrameBrandingAndClose) {
  CSettings().SetAutoUpdate(false);
  guitest::WriteBranding("Local2", "www.nullifex.test");
  TMainForm main;
  main.show();
  Pump(20);
  EXPECT_EQ(main.size(), QSize(428, 540));
  EXPECT_EQ(main.windowTitle(), QStringLiteral("Nullifex"));
  EXPECT_EQ(main.findChild<QLabel*>("MessageTitle")->text(), QStringLiteral("Nullifex"));
  for (const char* name : {"ImagePanel2", "KTransButton3", "KTransButton5", "Label_WipeMedia",
                           "Label1", "Label2", "Button_Close"}) {
    EXPECT_NE(main.findChild<QWidget*>(name), nullptr) << name;
  }
  // The frame builds no separate title-bar panel.
  EXPECT_EQ(main.findChild<QWidget*>("ImagePanelTitleBar"), nullptr);
  EXPECT_EQ(main.ui()->KTransToolsButton->toolTip(),
            QStringLiteral("Access advanced tools, such as backup and restore"));

  QLabel* link = main.ui()->Label_Branding;
  EXPECT_EQ(link->text(), QStringLiteral("www.nullifex.test"));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(link, &enter);
  EXPECT_TRUE(link->font().underline());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(link, &leave);
  EXPECT_FALSE(link->font().underline());
  UrlCatcher catcher;
  QTest::mouseClick(link, Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("http://www.nullifex.test")));

  QSignalSpy finished(&main, &QDialog::finished);
  QTest::mouseClick(main.findChild<TImageButton*>("KTransButton3"), Qt::LeftButton);
  EXPECT_FALSE(main.isVisible());
  EXPECT_EQ(finished.count(), 1);
  main.show();
  QTest::mouseClick(main.ui()->Button_Close, Qt::LeftButton);
  EXPECT_FALSE(main.isVisible());
  EXPECT_EQ(finished.count(), 2);
}

TEST_F(MainFormTest, HelpOpensFromTheMainWindowOverIt) {
  CSettings().SetAutoUpdate(false);
  TMainForm main;
  main.show();
  Pump(20);
  bool mainVisible = false;
  ModalWatcher watcher([&](QWidget* window) {
    mainVisible = main.isVisible();
    QTimer::singleShot(0, window, [window] { QTest::mouseClick(Button(window, "Button_Close"), Qt::LeftButton); });
  });
  QTest::mouseClick(main.ui()->KTransHelpButton, Qt::LeftButton);
  ASSERT_EQ(watcher.Seen().size(), 1u);
  EXPECT_EQ(watcher.Seen()[0], QStringLiteral("TForm_Help"));
  EXPECT_EQ(watcher.Titles()[0], QStringLiteral("Nullifex Help"));
  EXPECT_TRUE(mainVisible);
}

class HelpTest : public guitest::GuiTest {};

// Without a note the label is hidden and the window is 291 tall, 50 under the 341 of the noted
// layout. The mask covers exactly that rectangle but leaves out the corner pixel (0, 290). The
// Close button keeps its designed distance from the bottom edge: 341 - (305 + 23) + 1 = 14.
TEST_F(HelpTest, WithoutANoteTheWindowIsFiftyPixelsShorter) {
  TForm_Help plain(nullptr);
  plain.show();
  EXPECT_EQ(plain.size(), QSize(377, 291));
  EXPECT_TRUE(plain.ui()->Label_ThreeLines->isHidden());
  EXPECT_EQ(plain.mask().boundingRect(), QRect(0, 0, 377, 291));
  EXPECT_FALSE(plain.mask().contains(QPoint(0, 290)));
  QPushButton* close = plain.ui()->Button_Close;
  EXPECT_EQ(plain.height() - close->geometry().bottom(), 341 - (305 + 23) + 1);
  // With an empty build stamp, the version text ends in a bare space.
  EXPECT_EQ(plain.ui()->Label_CurrentBuild->text(), QStringLiteral("Version 3 "));

  guitest::WriteBranding("Local5", "Supplied by the help desk, extension 4410.");
  {
    platform::RegistryKey key;
    ASSERT_TRUE(key.OpenOrCreate(kSettingsKey));
    // The value written under this name is then shown after "Version 3 " as the build stamp.
    ASSERT_TRUE(key.WriteString("Dliubruc", "20261210"));
  }
  TForm_Help noted(nullptr);
  noted.show();
  EXPECT_EQ(noted.size(), QSize(377, 341));
  EXPECT_FALSE(noted.ui()->Label_ThreeLines->isHidden());
  EXPECT_EQ(noted.ui()->Label_ThreeLines->text(), QStringLiteral("Supplied by the help desk, extension 4410."));
  EXPECT_EQ(noted.ui()->Label_ThreeLines->size(), QSize(363, 45));
  EXPECT_EQ(noted.ui()->Label_CurrentBuild->text(), QStringLiteral("Version 3 20261210"));
  EXPECT_EQ(noted.findChild<QLabel*>("MessageTitle")->text(), QStringLiteral("Nullifex Help"));
}

// Answers every message box that comes up with Ok and keeps its text.
struct MessageTexts {
  std::vector<QString> texts;
  ModalWatcher watcher{[this](QWidget* box) {
    if (box->objectName() != QLatin1String("TXAMessageBox")) return;
    texts.push_back(box->findChild<QLabel*>(QStringLiteral("MessageBody"))->text());
    QTimer::singleShot(0, box, [box] { QTest::mouseClick(Button(box, "Button_Ok"), Qt::LeftButton); });
  }};
};

// The parent folders are created first, so the file can go into a fresh temporary tree.
void WriteHelp(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html></html>");
}

// Installed, the program sits in bin/ and its help page in share/nullifex/;
// built, the page is copied beside it; the current folder comes last.
TEST_F(HelpTest, TheHelpFileIsFoundBesideTheProgramOrInItsDataFolderBeforeTheCurrentFolder) {
  // The process id in the path keeps test runs that happen at the same time out of each other's
  // folders.
  const QString root = QDir::tempPath() + "/nfx-help-prefix-" + QString::number(QCoreApplication::applicationPid());
  const QString bin = root + "/bin", cwd = root + "/somewhere";
  const QString beside = bin + "/NULLIFEX HELP.HLP", shared = root + "/share/nullifex/NULLIFEX HELP.HLP",
                here = cwd + "/NULLIFEX HELP.HLP";
  struct Case {
    std::vector<QString> present;
    QString found;
  };
  // All three present gives the copy beside the program, shared plus here gives shared, and only
  // here gives here. With none present, the installed share path is still returned, and that is
  // the path the missing-file message later names.
  for (const Case& c : {Case{{beside, shared, here}, beside}, Case{{shared, here}, shared}, Case{{here}, here},
                        Case{{}, shared}}) {
    // Each case starts from an empty tree that holds only the bin and working folders.
    QDir(root).removeRecursively();
    QDir().mkpath(bin);
    QDir().mkpath(cwd);
    for (const QString& p : c.present) WriteHelp(p);
    EXPECT_EQ(HelpFilePath(bin, cwd), c.found) << c.present.size() << " present";
  }
  QDir(root).removeRecursively();
}

TEST_F(HelpTest, HelpFileAndOnlineHelpGoToTheShellAndCloseTheWindow) {
  guitest::WriteBranding("Local4", "https://help.nullifex.test/faq");
  guitest::WriteBranding("Local2", "www.nullifex.test");
  // Neither beside this test program nor in a share/nullifex above it: the
  // copy in the working directory is the one opened.
  const QString saved = QDir::currentPath();
  const QString dir = QDir::tempPath() + "/nfx-help-cwd-" + QString::number(QCoreApplication::applicationPid());
  WriteHelp(dir + "/NULLIFEX HELP.HLP");
  // The working folder changes for this test and is set back before the folder is removed.
  ASSERT_TRUE(QDir::setCurrent(dir));

  UrlCatcher catcher;
  MessageTexts boxes;
  {
    TForm_Help help(nullptr);
    EXPECT_EQ(help.ui()->Label_Website->text(), QStringLiteral("www.nullifex.test"));
    help.show();
    QTest::mouseClick(help.ui()->Button_HelpFile, Qt::LeftButton);
    // Both buttons close the window with ResultOk. The desktop receives the file as a local-file
    // URL and the online help as the branded address, and no message box comes up.
    EXPECT_EQ(help.result(), ResultOk);
    EXPECT_FALSE(help.isVisible());
  }
  {
    TForm_Help help(nullptr);
    help.show();
    QTest::mouseClick(help.ui()->Button_OnlineHelp, Qt::LeftButton);
    EXPECT_EQ(help.result(), ResultOk);
    EXPECT_FALSE(help.isVisible());
  }
  ASSERT_EQ(catcher.urls.size(), 2u);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(dir + "/NULLIFEX HELP.HLP"));
  EXPECT_EQ(catcher.urls[1], QUrl(QStringLiteral("https://help.nullifex.test/faq")));
  EXPECT_TRUE(boxes.texts.empty());

  // Without the file anywhere nothing is opened; the person is told where
  // the installed page should be, and the window still closes.
  ASSERT_TRUE(QFile::remove(dir + "/NULLIFEX HELP.HLP"));
  {
    TForm_Help help(nullptr);
    help.show();
    QTest::mouseClick(help.ui()->Button_HelpFile, Qt::LeftButton);
    EXPECT_EQ(help.result(), ResultOk);
  }
  EXPECT_EQ(catcher.urls.size(), 2u);
  ASSERT_EQ(boxes.texts.size(), 1u);
  // The message names the installed location, bin/../share/nullifex cleaned against the program's
  // folder, even though the program was never installed there.
  EXPECT_TRUE(boxes.texts[0].contains(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                      "/../share/nullifex/NULLIFEX HELP.HLP")))
      << boxes.texts[0].toStdString();
  QDir::setCurrent(saved);
  QDir(dir).removeRecursively();
}

// No program to open a file or page with (the offscreen desktop has none):
// the message names the file's path or the page's address.
TEST_F(HelpTest, WhenTheDesktopCannotOpenItThePathOrAddressIsShown) {
  guitest::WriteBranding("Local4", "https://help.nullifex.test/faq");
  const QString saved = QDir::currentPath();
  const QString dir = QDir::tempPath() + "/nfx-help-open-" + QString::number(QCoreApplication::applicationPid());
  WriteHelp(dir + "/NULLIFEX HELP.HLP");
  ASSERT_TRUE(QDir::setCurrent(dir));
  MessageTexts boxes;
  // Each button is looked up by name in a fresh window, so each attempt produces one message box.
  for (const char* button : {"Button_HelpFile", "Button_OnlineHelp"}) {
    TForm_Help help(nullptr);
    help.show();
    QTest::mouseClick(Button(&help, button), Qt::LeftButton);
    EXPECT_EQ(help.result(), ResultOk) << button;
  }
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_TRUE(boxes.texts[0].contains(dir + "/NULLIFEX HELP.HLP")) << boxes.texts[0].toStdString();
  EXPECT_TRUE(boxes.texts[1].contains("https://help.nullifex.test/faq")) << boxes.texts[1].toStdString();
  for (const QString& text : boxes.texts) EXPECT_TRUE(text.startsWith("There is no program")) << text.toStdString();
  QDir::setCurrent(saved);
  QDir(dir).removeRecursively();
}

// Closing with the close image button gives ResultCancel, unlike the buttons in the window, which
// give ResultOk.
TEST_F(HelpTest, ClosedWithItsCloseImageButtonItReturnsCancel) {
  guitest::ModalWatcher watcher([](QWidget* window) {
    QTimer::singleShot(0, window, [window] {
      auto* close = window->findChild<TImageButton*>("KTransButton3");
      ASSERT_NE(close, nullptr);
      QTest::mouseClick(close, Qt::LeftButton);
    });
  });
  TForm_Help help(nullptr);
  EXPECT_EQ(help.exec(), ResultCancel);
  EXPECT_EQ(watcher.Seen().size(), 1u);
}

// The program binds the don't-show-again window at start-up; so do these.
class DnsMessageTest : public guitest::GuiTest {
 protected:
  // Binding the presenter makes ShowDontShowAgainMessage show the TForm_DNSMessage window.
  // Unbound, the header says the text would go through AskUser and always count as unticked.
  void SetUp() override {
    guitest::GuiTest::SetUp();
    BindGuiServices();
  }
};

// Shows message 0 through the settings and answers it: tick the box or not,
// then Ok. Returns how many windows came up.
int ShowMessage(bool tick) {
  // The count is the number of windows the watcher saw during the call, which is 0 once the
  // message's bit is set.
  ModalWatcher watcher([tick](QWidget* window) {
    QTimer::singleShot(0, window, [window, tick] {
      if (tick) {
        // On the box itself, as a user ticks it.
        QCheckBox* box = window->findChild<QCheckBox*>("CheckBox_DontShow");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2));
      }
      QTest::mouseClick(Button(window, "Button_Ok"), Qt::LeftButton);
    });
  });
  CSettings().ShowDontShowAgainMessage(0, nullptr);
  Pump(1);
  return static_cast<int>(watcher.Seen().size());
}

// Ok without the tick writes no "DNS" value at all. The tick sets bit 0 for message 0, which gives
// 1, and from then on no window comes up.
TEST_F(DnsMessageTest, ShownUntilTickedThenDnsIsOne) {
  uint32_t dns = 0;
  EXPECT_EQ(ShowMessage(false), 1);
  EXPECT_FALSE(guitest::ReadDword("DNS", dns)) << "Ok without the tick writes nothing";
  EXPECT_EQ(ShowMessage(true), 1);
  ASSERT_TRUE(guitest::ReadDword("DNS", dns));
  EXPECT_EQ(dns, 1u);
  EXPECT_EQ(ShowMessage(true), 0);
}

TEST_F(DnsMessageTest, OtherBitsDoNotMatterAndEscapeStillHonoursTheBox) {
  // 0xFFFFFFFE has every bit set except bit 0, so message 0 still shows. Escape keeps the tick,
  // and the stored value becomes 0xFFFFFFFF.
  guitest::WriteDword("DNS", 0xFFFFFFFEu);
  ModalWatcher watcher([](QWidget* window) {
    QTimer::singleShot(0, window, [window] {
      window->findChild<QCheckBox*>("CheckBox_DontShow")->setChecked(true);
      QTest::keyClick(window, Qt::Key_Escape);
    });
  });
  CSettings().ShowDontShowAgainMessage(0, nullptr);
  EXPECT_EQ(watcher.Seen().size(), 1u);
  uint32_t dns = 0;
  ASSERT_TRUE(guitest::ReadDword("DNS", dns));
  EXPECT_EQ(dns, 0xFFFFFFFFu);
}

// The check box sits 15 pixels under the body, and the Ok button 13 above the bottom edge. With a
// body 60 tall and a check box 17 tall, the height is 60 + 32 + 17 + 31 + 44 + 14 = 198.
TEST_F(DnsMessageTest, TheWindowIsLaidOutForItsText) {
  TForm_DNSMessage form(nullptr, 0);
  form.show();
  auto* ui = form.ui();
  EXPECT_EQ(form.width(), 386);
  EXPECT_EQ(ui->MessageBody->width(), 344);
  EXPECT_EQ(ui->MessageBody->text().toStdString(), DontShowAgainBody(0));
  EXPECT_EQ(form.findChild<QLabel*>("MessageTitle")->text(), QStringLiteral("Sector Viewer"));
  EXPECT_EQ(ui->CheckBox_DontShow->text(), QStringLiteral("Don't show me this again"));
  EXPECT_FALSE(ui->CheckBox_DontShow->isChecked());
  const int bodyBottom = ui->MessageBody->y() + ui->MessageBody->height();
  EXPECT_EQ(ui->CheckBox_DontShow->y(), bodyBottom + 15);
  EXPECT_GT(ui->MessageBody->height(), 23);
  EXPECT_TRUE(ui->MessageBody->alignment() & Qt::AlignLeft);
  // body + 2 x its top + check box + panel top + the designed 44 pixels
  // below the panel + 14.
  EXPECT_EQ(form.height(), ui->MessageBody->height() + 2 * 16 + ui->CheckBox_DontShow->height() +
                               31 + 44 + 14);
  // The check box stays inside the panel and the Ok button on the bottom.
  EXPECT_LE(ui->CheckBox_DontShow->geometry().bottom(), ui->PanelMessageWindow->height());
  EXPECT_EQ(form.height() - ui->Button_Ok->geometry().bottom() - 1, 13);
  EXPECT_EQ(form.findChild<TImageButton*>(), nullptr) << "no close image button";
}

}  // namespace

