// The Tools window and the report-log configuration window, driven by
// their component names as a person uses them.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "report/RunRecord.h"
#include "settings/CSettings.h"
#include "settings/TForm_ConfigureLogging.h"
#include "settings/TForm_Tools.h"
#include "tests/widgets/GuiTest.h"
#include "tests/widgets/UrlCatcher.h"
#include "ui_TForm_ConfigureLogging.h"
#include "ui_TForm_Tools.h"
#include "ui_TForm_Update.h"
#include "tests/update/LocalHttpServer.h"
#include "update/TForm_Update.h"
#include "widgets/SkinWidgets.h"

using guitest::Button;
using guitest::ModalWatcher;

namespace {

// Seeds LastCheck; after the window closes, a value other than this one is how the test sees that
// the check time was rewritten.
constexpr uint32_t kEarlierCheck = 1000000;
// Seeds UpdateTime with a period the table expects to differ from CSettings::kUpdatePeriod, so a
// restarted period can be told from an untouched one.
constexpr uint32_t kShortPeriod = 3600;

// Stores a string under kSettingsKey, opening or creating the key first; a failed ASSERT here ends
// only this helper, not the calling test.
void WriteText(const char* name, const QString& text) {
  platform::RegistryKey key;
  ASSERT_TRUE(key.OpenOrCreate(kSettingsKey));
  ASSERT_TRUE(key.WriteString(name, text.toStdString()));
}

// Each test gets its own QTemporaryDir for log folders, which is removed with the fixture.
class SettingsWindowsTest : public guitest::GuiTest {
 protected:
  // Runs once before any test of the suite, ahead of every widget the tests build.
  static void SetUpTestSuite() { guitest::App(); }
  void SetUp() override {
    guitest::GuiTest::SetUp();
    // Folder() builds paths inside this directory, so a directory that failed to be made must stop
    // the test here.
    ASSERT_TRUE(folders_.isValid());
  }
  // Returns the path of a subfolder and creates it; mkpath leaves an existing folder alone, so the
  // same name always gives the same path.
  QString Folder(const char* name) {
    const QString path = folders_.filePath(QString::fromLatin1(name));
    QDir().mkpath(path);
    return path;
  }
  // Only the presence of Log.txt matters to the View Report Log test; its one line of text is
  // never read back.
  static void WriteLog(const QString& folder) {
    QFile log(folder + QStringLiteral("/Log.txt"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("Nullifex Operation Log\r\n");
  }
  QTemporaryDir folders_;
};

// A click on the box itself, where a person aims.
void ClickBox(QCheckBox* box) {
  // x = 8 aims at the indicator at the box's left rather than its label, and height / 2 centres
  // the click vertically.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// ---- Tools ----------------------------------------------------------------

TEST_F(SettingsWindowsTest, ToolsStoresTheAutomaticCheckOnlyAtOkAfterAnyClick) {
  // One run of the Tools window: the stored Update flag, the number of clicks on the box and the
  // button that closes the window.
  struct Case {
    bool storedOn;
    int clicks;
    const char* closeWith;  // a button name
    bool written;           // SetAutoUpdate ran: the period restarts
  };
  // A click is counted as a change even when an even number of clicks leaves the box as it was
  // stored; closing with KTransButton3 writes nothing, even after a click.
  const Case cases[] = {
      {true, 0, "Button_Ok", false},
      {true, 1, "Button_Ok", true},
      // Back to the first state, still a change.
      {true, 2, "Button_Ok", true},
      {false, 2, "Button_Ok", true},
      {false, 1, "KTransButton3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.storedOn << " " << c.clicks << " " << c.closeWith);
    guitest::ClearSettings();
    guitest::WriteDword("Update", c.storedOn ? 1 : 0);
    guitest::WriteDword("UpdateTime", kShortPeriod);
    guitest::WriteDword("LastCheck", kEarlierCheck);

    TForm_Tools tools(nullptr);
    tools.show();
    EXPECT_EQ(tools.size(), QSize(386, 302));
    EXPECT_EQ(tools.windowTitle(), QStringLiteral("Nullifex Tools"));
    QCheckBox* box = tools.ui()->CheckBox_AutoUpdate;
    EXPECT_EQ(box->isChecked(), c.storedOn);
    // Each click toggles the box, so odd counts end opposite to the stored state.
    for (int i = 0; i < c.clicks; ++i) ClickBox(box);
    // AutoUpdateChanged reports any click, not a net change: two clicks still give true.
    EXPECT_EQ(tools.AutoUpdateChanged(), c.clicks > 0);
    QAbstractButton* close = tools.findChild<QAbstractButton*>(QString::fromLatin1(c.closeWith));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(tools.isVisible());

    uint32_t update = 9, period = 0, lastCheck = 0;
    ASSERT_TRUE(guitest::ReadDword("Update", update));
    ASSERT_TRUE(guitest::ReadDword("UpdateTime", period));
    ASSERT_TRUE(guitest::ReadDword("LastCheck", lastCheck));
    // Written with an odd count flips the stored flag, with an even count keeps it: stored on with
    // 1 click gives off, with 2 clicks gives on; unwritten keeps the stored flag.
    const bool expectOn = c.written ? (c.storedOn != (c.clicks % 2 == 1)) : c.storedOn;
    EXPECT_EQ(update != 0, expectOn);
    // A write restarts the period at kUpdatePeriod; otherwise kShortPeriod stays.
    EXPECT_EQ(period, c.written ? CSettings::kUpdatePeriod : kShortPeriod);
    EXPECT_EQ(lastCheck != kEarlierCheck, c.written);
  }
}

// Tools goes through the log window, then the update window, then Ok, all inside its own exec
// loop.
TEST_F(SettingsWindowsTest, ToolsHidesWhileItsWindowsAreUpAndKeepsItsModalShow) {
  // The update window's download goes to a local port where nothing
  // listens; it is cancelled while it waits.
  bool toolsVisibleUnderUpdate = true;
  int updateOpened = 0;
  // The update window's version file is fetched from a URL where the connection is refused.
  TForm_Tools tools(nullptr,
                    {.versionFileUrl = testhttp::LocalHttpServer::RefusingUrl(QStringLiteral("/version.dat")).toStdString()});
  bool toolsVisibleUnderLog = true;
  int toolsTurns = 0;
  // Called for each window that goes modal; singleShot(0, modal, ...) defers the clicks until that
  // window's own loop runs, and is dropped if the modal is destroyed first.
  ModalWatcher watcher([&](QWidget* modal) {
    QTimer::singleShot(0, modal, [&, modal] {
      if (modal == &tools) {
        // Each time the Tools window is the modal one again: first the log
        // window, then the update window, then Ok.
        const char* next[] = {"Button_ConfigureReportLog", "Button_CheckForUpdates", "Button_Ok"};
        EXPECT_TRUE(tools.isVisible());
        // toolsTurns stops at 3, so the index never passes the end of next[] if Tools turns modal
        // again after Ok.
        if (toolsTurns < 3) QTest::mouseClick(Button(&tools, next[toolsTurns++]), Qt::LeftButton);
      } else if (modal->objectName() == QLatin1String("TForm_ConfigureLogging")) {
        toolsVisibleUnderLog = tools.isVisible();
        EXPECT_EQ(modal->parentWidget(), &tools);
        QTest::mouseClick(Button(modal, "Button_Close"), Qt::LeftButton);
      } else if (auto* update = qobject_cast<TForm_Update*>(modal)) {
        ++updateOpened;
        toolsVisibleUnderUpdate = tools.isVisible();
        EXPECT_EQ(modal->parentWidget(), &tools);
        QTest::mouseClick(update->ui()->Button_Cancel, Qt::LeftButton);
      }
    });
  });
  // exec returns only after the third turn clicks Ok, so every child window has opened and closed
  // by then.
  EXPECT_EQ(tools.exec(), ResultOk);
  EXPECT_EQ(toolsTurns, 3) << "the modal show went on after each window";
  EXPECT_FALSE(toolsVisibleUnderLog);
  EXPECT_EQ(updateOpened, 1);
  EXPECT_FALSE(toolsVisibleUnderUpdate);
}

// ---- Configure Report Log ----------------------------------------------------

TEST_F(SettingsWindowsTest, LoggingBoxFillsTheInstallFolderAndGreysTheFolderControls) {
  // Runs once with the install folder stored under "UIL" and once without it.
  for (const bool installFolderStored : {true, false}) {
    SCOPED_TRACE(installFolderStored);
    guitest::ClearSettings();
    // With no LogLoc stored, ticking the box fills the edit from this value.
    if (installFolderStored) WriteText("UIL", QStringLiteral("/opt/nullifex"));
    TForm_ConfigureLogging form(nullptr);
    form.show();
    auto* ui = form.ui();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Configure Report Log"));
    // Taller than the Tools window by the certificate fields below the log's.
    EXPECT_EQ(form.size(), QSize(386, 432));
    // A fresh settings store has logging off: the folder edit and Browse are greyed, while View
    // Report Log stays usable.
    EXPECT_FALSE(ui->CheckBox_EnableLogging->isChecked());
    EXPECT_FALSE(ui->Edit_LogFilePath->isEnabled());
    EXPECT_FALSE(ui->Button_Browse->isEnabled());
    EXPECT_TRUE(ui->Button_ViewLog->isEnabled());
    EXPECT_TRUE(ui->Edit_LogFilePath->text().isEmpty());

    // Ticking enables the folder controls and fills the edit with the stored install folder, or
    // leaves it empty when none is stored.
    ClickBox(ui->CheckBox_EnableLogging);
    EXPECT_TRUE(ui->Edit_LogFilePath->isEnabled());
    EXPECT_TRUE(ui->Button_Browse->isEnabled());
    EXPECT_EQ(ui->Edit_LogFilePath->text(),
              installFolderStored ? QStringLiteral("/opt/nullifex") : QString());
  }

  // Clearing the box greys the folder, but Ok still stores it, with
  // logging off.
  guitest::ClearSettings();
  guitest::WriteDword("LogEnabled", 1);
  WriteText("LogLoc", QStringLiteral("/var/log/old"));
  TForm_ConfigureLogging form(nullptr);
  form.show();
  auto* ui = form.ui();
  EXPECT_TRUE(ui->CheckBox_EnableLogging->isChecked());
  EXPECT_EQ(ui->Edit_LogFilePath->text(), QStringLiteral("/var/log/old"));
  // The stored folder is replaced by typed keys, so the edit holds text the settings do not yet
  // have.
  ui->Edit_LogFilePath->clear();
  QTest::keyClicks(ui->Edit_LogFilePath, QStringLiteral("/srv/reports"));
  // Unticking greys the edit but keeps its text, which Ok then stores as the log location.
  ClickBox(ui->CheckBox_EnableLogging);
  EXPECT_FALSE(ui->Edit_LogFilePath->isEnabled());
  EXPECT_FALSE(ui->Button_Browse->isEnabled());
  QTest::mouseClick(ui->Button_Ok, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(CSettings().GetLogEnabled());
  EXPECT_EQ(CSettings().GetLogLocation(), "/srv/reports");
}

// Both the Close button and KTransButton3 must discard the ticked box, the new folder and the
// certificate fields.
TEST_F(SettingsWindowsTest, CancelAndTheTitleBarButtonStoreNothing) {
  for (const char* closeWith : {"Button_Close", "KTransButton3"}) {
    SCOPED_TRACE(closeWith);
    // Clearing first means anything other than the values written below can only have come from
    // the closing button.
    guitest::ClearSettings();
    WriteText("LogLoc", QStringLiteral("/var/log/old"));
    TForm_ConfigureLogging form(nullptr);
    form.show();
    ClickBox(form.ui()->CheckBox_EnableLogging);
    form.ui()->Edit_LogFilePath->setText(QStringLiteral("/somewhere/else"));
    form.ui()->Edit_CertificateFolder->setText(QStringLiteral("/srv/certificates"));
    form.ui()->Edit_Operator->setText(QStringLiteral("Somebody"));
    QTest::mouseClick(form.findChild<QAbstractButton*>(QString::fromLatin1(closeWith)),
                      Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(CSettings().GetLogEnabled());
    EXPECT_EQ(CSettings().GetLogLocation(), "/var/log/old");
    EXPECT_EQ(CSettings().GetCertificateFolder(), "");
    EXPECT_EQ(CSettings().GetCertificateOperator(), "");
  }
}

TEST_F(SettingsWindowsTest, CertificateFieldsShowTheDefaultsAndAreStoredAtOk) {
  guitest::ClearSettings();
  CSettings().SetCertificateOperator("Stored Operator");
  TForm_ConfigureLogging form(nullptr);
  form.show();
  auto* ui = form.ui();
  // Below the log's controls, which keep their places.
  EXPECT_GT(ui->Label_Certificates->y(), ui->Button_ViewLog->geometry().bottom());
  EXPECT_TRUE(ui->Edit_CertificateFolder->text().isEmpty());
  // While the edit is empty, its placeholder shows the default certificate folder.
  EXPECT_EQ(ui->Edit_CertificateFolder->placeholderText().toStdString(), report::DefaultCertificateFolder());
  EXPECT_EQ(ui->Edit_Operator->text(), QStringLiteral("Stored Operator"));
  EXPECT_FALSE(ui->Edit_Operator->placeholderText().isEmpty());
  ui->Edit_CertificateFolder->setText(QStringLiteral("/srv/certificates"));
  ui->Edit_Operator->clear();
  ui->Edit_Operator->insert(QString::fromUtf8("Jos\u00e9 Tester"));  // typed: keyClicks takes ASCII only
  QTest::keyClicks(ui->Edit_Organisation, QStringLiteral("Example Recycling Ltd"));
  QTest::mouseClick(ui->Button_Ok, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(CSettings().GetCertificateFolder(), "/srv/certificates");
  EXPECT_EQ(CSettings().GetCertificateOperator(), "Jos\u00e9 Tester");  // UTF-8, as certificates hold it
  EXPECT_EQ(CSettings().GetCertificateOrganisation(), "Example Recycling Ltd");
}

// View Report Log uses only the stored LogLoc, never the ticked box or the typed folder.
TEST_F(SettingsWindowsTest, ViewReportLogOpensTheStoredLogWhateverTheBoxAndTheEditSay) {
  const QString stored = Folder("stored");
  const QString typed = Folder("typed");
  WriteText("LogLoc", stored);
  // Logging is stored off while a location is stored, so the box starts unticked.
  guitest::WriteDword("LogEnabled", 0);

  struct Case {
    bool logInStored, logInTyped;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << c.logInStored << c.logInTyped);
    // Both logs are removed before each case, so a file from the earlier case cannot answer this
    // one.
    QFile::remove(stored + "/Log.txt");
    QFile::remove(typed + "/Log.txt");
    if (c.logInStored) WriteLog(stored);
    if (c.logInTyped) WriteLog(typed);

    TForm_ConfigureLogging form(nullptr);
    form.show();
    ASSERT_FALSE(form.ui()->CheckBox_EnableLogging->isChecked()) << "logging is off";
    // A new folder typed but not yet stored with Ok.
    ClickBox(form.ui()->CheckBox_EnableLogging);
    form.ui()->Edit_LogFilePath->setText(typed);

    guitest::UrlCatcher catcher;
    std::vector<QString> boxes;
    // Records each message box as "title|body" and clicks its Ok once the box's own loop runs.
    ModalWatcher watcher([&](QWidget* box) {
      boxes.push_back(box->windowTitle() + "|" +
                      box->findChild<QLabel*>(QStringLiteral("MessageBody"))->text());
      QTimer::singleShot(0, box, [box] { QTest::mouseClick(Button(box, "Button_Ok"), Qt::LeftButton); });
    });
    QTest::mouseClick(form.ui()->Button_ViewLog, Qt::LeftButton);
    // A stored log is opened as a local-file URL without any message; otherwise one message box
    // appears and no URL is opened.
    if (c.logInStored) {
      EXPECT_TRUE(boxes.empty());
      ASSERT_EQ(catcher.urls.size(), 1u);
      EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(stored + "/Log.txt"));
    } else {
      EXPECT_TRUE(catcher.urls.empty()) << "the typed folder's log is not the stored one";
      EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral(
                           "View Report Log|Nothing has been logged, or the log file is missing.")});
    }
  }
}

// The browser starts in the edit's folder, or in the last confirmed one when the edit is empty;
// only Choose changes the edit, and nothing is stored before Ok.
TEST_F(SettingsWindowsTest, BrowseStartsAtTheEditsFolderAndOnlyAConfirmedChoiceChangesIt) {
  const QString first = Folder("first");
  const QString chosen = Folder("chosen");
  guitest::WriteDword("LogEnabled", 1);
  WriteText("LogLoc", first);
  TForm_ConfigureLogging form(nullptr);
  form.show();

  // Each run: the folder the browser started in, then pick `pick` (empty:
  // cancel the browser).
  QString startedIn, title;
  // The watcher lives only for one call, so each browse sees only its own file dialog.
  const auto browse = [&](const QString& pick) {
    ModalWatcher watcher([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      startedIn = dialog->directory().absolutePath();
      title = dialog->windowTitle();
      QTimer::singleShot(0, dialog, [dialog, pick] {
        if (pick.isEmpty()) {
          dialog->reject();
        } else {
          // Into the folder, then "Choose".
          dialog->setDirectory(pick);
          static_cast<QDialog*>(dialog)->accept();
        }
      });
    });
    QTest::mouseClick(form.ui()->Button_Browse, Qt::LeftButton);
  };

  // A cancelled browse records where the dialog started and leaves the edit as it was.
  browse(QString());
  EXPECT_EQ(title, QStringLiteral("Select A Folder"));
  EXPECT_EQ(startedIn, first);
  EXPECT_EQ(form.ui()->Edit_LogFilePath->text(), first) << "cancelled: unchanged";

  browse(chosen);
  EXPECT_EQ(form.ui()->Edit_LogFilePath->text(), chosen);

  // An emptied edit: the browser starts where it was last confirmed.
  form.ui()->Edit_LogFilePath->clear();
  browse(QString());
  EXPECT_EQ(startedIn, chosen);
  EXPECT_TRUE(form.ui()->Edit_LogFilePath->text().isEmpty());
  // Neither browse wrote anything, so the stored location is still the first folder.
  EXPECT_EQ(CSettings().GetLogLocation(), first.toStdString()) << "stored only at Ok";
}

}  // namespace
