/*
 * Each programmatic show loads the report-log and certificate settings into the fields, and only
 * Ok writes them back, each step through a CSettings made on the stack for that one call. The log
 * folder passes through the platform's ANSI conversion, while the certificate fields are read and
 * written as UTF-8. The log-folder edit and its Browse button stay enabled only while logging is
 * ticked. Viewing the log looks at the stored folder, never the edit, so unsaved typing does not
 * change which file opens.
 */
#include "settings/TForm_ConfigureLogging.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QShowEvent>
#include <QUrl>

#include "platform/DriveFacts.h"
#include "platform/Paths.h"
#include "platform/qt/Ansi.h"
#include "settings/CLogger.h"
#include "report/RunRecord.h"
#include "settings/CSettings.h"
#include "ui_TForm_ConfigureLogging.h"
#include "widgets/OpenOnDesktop.h"
#include "widgets/TXAMessageBox.h"

TForm_ConfigureLogging::TForm_ConfigureLogging(QWidget* owner)
    : TSkinnedForm(owner), ui_(std::make_unique<Ui::TForm_ConfigureLogging>()) {
  ui_->setupUi(this);
  FrameOptions frame;
  frame.title = QStringLiteral("Configure Report Log");
  frame.closeButtonName = QStringLiteral("KTransButton3");
  SetupFrame(frame);

  connect(ui_->CheckBox_EnableLogging, &QCheckBox::toggled, this,
          &TForm_ConfigureLogging::CheckBox_EnableLoggingClick);
  connect(ui_->Button_Browse, &QPushButton::clicked, this, &TForm_ConfigureLogging::Button_BrowseClick);
  connect(ui_->Button_ViewLog, &QPushButton::clicked, this,
          &TForm_ConfigureLogging::Button_ViewLogClick);
  connect(ui_->Button_Ok, &QPushButton::clicked, this, &TForm_ConfigureLogging::Button_OkClick);
  connect(ui_->Button_BrowseCertificates, &QPushButton::clicked, this,
          &TForm_ConfigureLogging::Button_BrowseCertificatesClick);
  // Empty fields mean the defaults, which the fields show greyed.
  ui_->Edit_CertificateFolder->setPlaceholderText(QString::fromStdString(report::DefaultCertificateFolder()));
  // An empty operator field therefore shows the name of the user the program runs as.
  ui_->Edit_Operator->setPlaceholderText(QString::fromStdString(platform::UserFullName()));
  // Cancel and the title-bar button store nothing.
  connect(ui_->Button_Close, &QPushButton::clicked, this, &TSkinnedForm::reject);
}

TForm_ConfigureLogging::~TForm_ConfigureLogging() = default;

void TForm_ConfigureLogging::showEvent(QShowEvent* event) {
  TSkinnedForm::showEvent(event);
  if (event->spontaneous()) return;  // restored from minimised: keep the edits
  // A programmatic show reloads every field from the settings, so reopening the window drops any
  // edit that was never confirmed with Ok.
  CSettings settings;
  ui_->Edit_LogFilePath->setText(platform::FromAnsi(settings.GetLogLocation()));
  // The blocker keeps setChecked from calling the slot. The explicit call below then applies the
  // enabled state once, even when the checked state did not change and toggled would not fire at
  // all.
  const QSignalBlocker quiet(ui_->CheckBox_EnableLogging);
  ui_->CheckBox_EnableLogging->setChecked(settings.GetLogEnabled());
  CheckBox_EnableLoggingClick();
  // The certificate's fields are UTF-8, as the certificate itself and the
  // command line's options are.
  ui_->Edit_CertificateFolder->setText(QString::fromStdString(settings.GetCertificateFolder()));
  ui_->Edit_Operator->setText(QString::fromStdString(settings.GetCertificateOperator()));
  ui_->Edit_Organisation->setText(QString::fromStdString(settings.GetCertificateOrganisation()));
}

// With logging ticked and an empty folder, the install folder is filled in, so Ok stores a folder
// unless the user clears it again. Unticking disables the controls but leaves their text, which Ok
// still stores.
void TForm_ConfigureLogging::CheckBox_EnableLoggingClick() {
  const bool on = ui_->CheckBox_EnableLogging->isChecked();
  ui_->Edit_LogFilePath->setEnabled(on);
  ui_->Button_Browse->setEnabled(on);
  if (on && ui_->Edit_LogFilePath->text().isEmpty()) {
    ui_->Edit_LogFilePath->setText(platform::FromAnsi(CSettings().GetInstallFolder()));
  }
}

// The dialog starts in the typed folder if there is one, otherwise in the folder chosen last while
// this window is open. On first use with an empty edit the start folder is empty and the dialog
// picks its own.
void TForm_ConfigureLogging::Button_BrowseClick() {
  const QString typed = ui_->Edit_LogFilePath->text();
  if (!typed.isEmpty()) browsed_ = typed;
  const QString chosen = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Select A Folder"), browsed_, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return;  // cancelled: nothing changes
  browsed_ = chosen;
  ui_->Edit_LogFilePath->setText(chosen);
}

// The dialog starts in the typed folder, or else in the greyed default shown as the placeholder.
void TForm_ConfigureLogging::Button_BrowseCertificatesClick() {
  QString start = ui_->Edit_CertificateFolder->text();
  if (start.isEmpty()) start = ui_->Edit_CertificateFolder->placeholderText();
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select A Folder"), start,
                                                           QFileDialog::ShowDirsOnly);
  // Cancelling the dialog returns an empty string, and the field keeps its text.
  if (!chosen.isEmpty()) ui_->Edit_CertificateFolder->setText(chosen);
}

void TForm_ConfigureLogging::Button_ViewLogClick() {
  // The stored folder, not the edit: the log is where the program writes it
  // (for root, its own folder when the stored one is another user's).
  const std::string path = LogFilePath(platform::LogFolderFor(CSettings().GetLogLocation()));
  // A missing log, or a path that names a directory, gets the information box instead. The result
  // of the desktop open is ignored.
  if (QFileInfo(platform::FromAnsi(path)).isFile()) {
    (void)OpenOnDesktop(this, QUrl::fromLocalFile(platform::FromAnsi(path)));
    return;
  }
  (void)SkinnedMessageBox(this, "Nothing has been logged, or the log file is missing.",
                          "View Report Log", ButtonsOk, IconInfo);
}

// Every field is written, changed or not. The certificate key file has no field here, so its
// setting is left as it was.
void TForm_ConfigureLogging::Button_OkClick() {
  CSettings settings;
  settings.SetLogEnabled(ui_->CheckBox_EnableLogging->isChecked());
  // Stored as typed: the folder is checked when the log is next written.
  settings.SetLogLocation(platform::ToAnsi(ui_->Edit_LogFilePath->text()));
  settings.SetCertificateFolder(ui_->Edit_CertificateFolder->text().toStdString());
  settings.SetCertificateOperator(ui_->Edit_Operator->text().toStdString());
  settings.SetCertificateOrganisation(ui_->Edit_Organisation->text().toStdString());
  accept();
}
