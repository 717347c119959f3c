#include "verify/TForm_VerifyDrive.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <cctype>

#include "platform/AskUser.h"
#include "platform/qt/Ansi.h"
#include "platform/qt/JoinServing.h"
#include "platform/qt/ShellOpen.h"
#include "platform/qt/Sound.h"
#include "platform/qt/WithoutFreezing.h"
#include "settings/CSettings.h"
#include "ui_TForm_VerifyDrive.h"
#include "verify/VerifyDisplay.h"
#include "viewer/TForm_ViewSectors.h"
#include "widgets/BrandingLink.h"
#include "widgets/DriveList.h"
#include "widgets/SkinWidgets.h"
#include "widgets/TXAMessageBox.h"

namespace {

constexpr int kTimerInterval = 50;  // ms between polls of the dirty count
constexpr int kAnimationFirst = 2, kAnimationLast = 40;
constexpr QRgb kGreen = qRgb(0, 128, 0);
constexpr QRgb kMaroon = qRgb(128, 0, 0);
const char kClean[] = "Clean";
const char kUnclean[] = "Uncleaned Sectors Detected";
// While the run goes nothing is known to be clean yet.
const char kScanning[] = "Scanning...";
// A run that did not judge every sector or cluster: stopped, failed or
// with read errors.
const char kNotVerified[] = "Not Verified";

void SetTextColour(QLabel* label, QRgb colour) {
  label->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3);")
                           .arg(qRed(colour))
                           .arg(qGreen(colour))
                           .arg(qBlue(colour)));
}

void SetBold(QLabel* label, bool bold) {
  QFont f = label->font();
  f.setBold(bold);
  label->setFont(f);
}

// The status turns to the warning once, at the first dirty unit.
void MarkUncleanOnce(QLabel* status, uint64_t dirty) {
  if (dirty == 0 || status->text() == QLatin1String(kUnclean)) return;
  status->setText(QLatin1String(kUnclean));
  SetTextColour(status, kMaroon);
}

}  // namespace

TForm_VerifyDrive::TForm_VerifyDrive(QWidget* owner)
    : TSkinnedForm(owner), ui_(std::make_unique<Ui::TForm_VerifyDrive>()) {
  ui_->setupUi(this);
  FrameOptions frame;
  frame.title = QStringLiteral("Verify Drive C: is Clean");
  frame.closeButtonName = QStringLiteral("KTransButton3");
  frame.titleLeft = 33;
  SetupFrame(frame);
  ui_->ImageError->raise();
  AddDragSource(ui_->ImageError);

  SetupBrandingLink(ui_->Label_Branding);
  ui_->Label_Branding->installEventFilter(this);
  // The volume label is the medium's text: never markup to render.
  ui_->Label_DriveLabelText->setTextFormat(Qt::PlainText);

  ui_->Animation->Seek(kAnimationFirst);

  dirtySectorTimer_.setObjectName(QStringLiteral("DirtySectorTimer"));
  dirtySectorTimer_.setParent(this);
  dirtySectorTimer_.setInterval(kTimerInterval);
  connect(&dirtySectorTimer_, &QTimer::timeout, this, &TForm_VerifyDrive::DirtySectorTimerTimer);

  connect(ui_->Button_Verify, &QPushButton::clicked, this, &TForm_VerifyDrive::Button_VerifyClick);
  connect(ui_->Button_QuickVerify, &QPushButton::clicked, this, &TForm_VerifyDrive::Button_QuickVerifyClick);
  connect(ui_->Button_Cancel, &QPushButton::clicked, this, &TForm_VerifyDrive::Button_CancelClick);
  connect(ui_->Button_ViewDirtySectors, &QPushButton::clicked, this,
          &TForm_VerifyDrive::Button_ViewDirtySectorsClick);
  connect(ui_->DriveComboBox1, &TDriveComboBox::DriveChanged, this, [this] { ShowTitleForSelectedDrive(); });
  connect(ui_->Button_ViewCertificate, &QPushButton::clicked, this,
          &TForm_VerifyDrive::Button_ViewCertificateClick);
}

TForm_VerifyDrive::~TForm_VerifyDrive() {
  dirtySectorTimer_.stop();
  StopThread();
  // A dirty set still travelling in a queued message belongs to this
  // window, which is going: take it so it goes too.
  TakeQueuedMessagesQuietly();
}

void TForm_VerifyDrive::showEvent(QShowEvent* event) {
  TSkinnedForm::showEvent(event);
  FillDriveList(*ui_->DriveComboBox1, driveLetter_);
  if (!shownOnce_) {
    shownOnce_ = true;
    PreferOtherThanSystemDrive(*ui_->DriveComboBox1);
  }
  ShowTitleForSelectedDrive();
}

void TForm_VerifyDrive::ShowTitleForSelectedDrive() {
  // While a run goes the title names the drive being verified.
  if (thread_) return;
  const char drive = ui_->DriveComboBox1->Drive();
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive != 0 ? drive : driveLetter_)));
  ShowTitle(letter);
}

void TForm_VerifyDrive::ShowTitle(char letter) {
  titleLabel_->setText(QStringLiteral("Verify Drive %1: is Clean").arg(QLatin1Char(letter)));
  // The task list names the drive too, without claiming it clean.
  setWindowTitle(QStringLiteral("Verify Drive %1:").arg(QLatin1Char(letter)));
}

void TForm_VerifyDrive::Button_VerifyClick() { StartRun(false); }
void TForm_VerifyDrive::Button_QuickVerifyClick() { StartRun(true); }

void TForm_VerifyDrive::StartRun(bool quick) {
  if (thread_) {
    StopThread();
    TakeQueuedMessagesQuietly();
  }
  if (!ui_->Label_StartMessage->isHidden()) {
    ui_->Label_StartMessage->hide();
    ui_->Label_Progress->show();
    ui_->Progress_Verify->show();
  }
  driveLetter_ = ui_->DriveComboBox1->Drive();

  // Opening the drive may wait on the system's authorisation dialog (a
  // user's device comes from the storage service): the windows keep drawing.
  std::unique_ptr<DriveVerifyThread> thread;
  platform::RunWithoutFreezing(
      [&] { thread = std::make_unique<DriveVerifyThread>(true, quick, driveLetter_, &target_, backends_); });
  if (!thread->Opened()) {
    thread.reset();
    // Verifying only reads: write protection is no reason, and naming it
    // sends the person after the wrong cause.
    SkinnedMessageBox(this, UnreadableDriveText(driveLetter_), "Error", ButtonsOk, IconError);
    return;
  }
  thread_ = std::move(thread);
#ifdef NFX_CERTIFICATES
  certificate_ = std::make_unique<report::RunCertificate>(driveLetter_, report::OptionsFromSettings());
#endif
  ResetDisplay();
  rateStarted_ = false;
  thread_->Resume();
  ui_->Animation->Play(kAnimationFirst, kAnimationLast);
}

void TForm_VerifyDrive::ResetDisplay() {
  ShowTitle(static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter_))));
  cancelled_ = false;
  gaveUp_ = false;
  errors_ = 0;
  ui_->Progress_Verify->setValue(0);
  ui_->Button_Verify->setEnabled(false);
  ui_->Button_QuickVerify->setEnabled(false);
  ui_->Button_Cancel->setText(QStringLiteral("Stop Scanning"));
  ui_->Button_ViewDirtySectors->hide();
  ui_->Button_ViewCertificate->hide();
  dirtySectorTimer_.start();
  ui_->Animation->Stop();
  ui_->Label_Report->setText(QStringLiteral("0% of drive is not cleaned"));
  ui_->Label_Report->setToolTip(QString());
  ui_->Label_DriveTypeText->setText(QStringLiteral("Unknown"));
  ui_->Label_DriveSizeNumber->setText(QStringLiteral("0 bytes"));
  ui_->Label_DriveLabelText->setText(QStringLiteral("N/A"));
  ui_->Label_ClusterSizeNumber->setText(QStringLiteral("N/A"));
  ui_->Label_DriveErrors->setText(QStringLiteral("0"));
  ui_->Label_DirtySectorsNum->setText(QStringLiteral("0"));
  ui_->Label_DriveStatusText->setText(QLatin1String(kScanning));
  ui_->Label_DriveStatusText->setStyleSheet(QString());
  ui_->Label_Progress->setText(QStringLiteral("Progress:"));
  SetBold(ui_->Label_Progress, false);
  ui_->Label_Rate->clear();
  ui_->Label_Rate->hide();
}

int TForm_VerifyDrive::MeterPercent() const { return ui_->Progress_Verify->value(); }

void TForm_VerifyDrive::DirtySectorTimerTimer() {
  if (!thread_) return;
  const uint32_t dirty = thread_->DirtySectorsSoFar();
  ui_->Label_DirtySectorsNum->setText(QString::fromStdString(FormatThousands(dirty)));
  const uint64_t total = thread_->TotalSectors();
  ui_->Label_Report->setText(QString::fromStdString(NotCleanShareText(dirty, total) + " of drive is not cleaned"));
  MarkUncleanOnce(ui_->Label_DriveStatusText, dirty);
  ShowRate();
}

void TForm_VerifyDrive::ShowRate() {
  // The part of the volume covered so far, as finely as the scan knows it
  // (the meter's whole percents are steps of minutes on a large drive): a
  // quick run covers it by samples, so its rate is that of coverage, not of
  // reading. It counts from when the scan began reading: the opening before
  // it covers nothing, and on a stick that answers each request late its
  // probes would weigh on the figure for much of a short run.
  const uint64_t total = thread_->TotalSectors() * platform::kSectorBytes;
  if (!rateStarted_) {
    platform::RateMeter::Clock::time_point began;
    if (!thread_->PassBegan(&began)) return;
    rate_.Start(total, began, /*readAhead=*/true);
    rateStarted_ = true;
  }
  const auto done = static_cast<uint64_t>(static_cast<double>(total) * thread_->CoveredFraction());
  if (rate_.Update(done, platform::RateMeter::Clock::now())) {
    ui_->Label_Rate->setText(QString::fromStdString(rate_.Text()));
    ui_->Label_Rate->show();
  }
}

bool TForm_VerifyDrive::event(QEvent* event) {
  if (event->type() == platform::WindowMessageEvent::EventType()) {
    auto* message = static_cast<platform::WindowMessageEvent*>(event);
    if (holdMessages_) {
      heldMessages_.push_back({message->message, message->wParam, message->lParam});
      return true;
    }
    if (message->message == WM_VERIFY_NOTIFY) {
      VerifyNotify(message->wParam, message->lParam);
      return true;
    }
  }
  return TSkinnedForm::event(event);
}

void TForm_VerifyDrive::VerifyNotify(uintptr_t code, intptr_t value) {
  if (quiet_) {
    if (code == VN_FINISHED) {
      dirty_.reset(reinterpret_cast<CDirtyBitmap*>(value));
      stopped_.reset();
    }
    return;
  }
  switch (code) {
    case VN_PROGRESS:
      ui_->Progress_Verify->setValue(std::min(static_cast<int>(static_cast<uint8_t>(value)), 100));
      break;
    case VN_FINISHED:
      Finished(reinterpret_cast<CDirtyBitmap*>(value));
      break;
    case VN_UNREADABLE:
      gaveUp_ = true;
      if (value == -1) {
        SkinnedMessageBox(this,
                          "There were too many dirty sectors on the drive.  Nullifex cannot continue to "
                          "verify this drive.",
                          "Error", ButtonsOk, IconError);
        ui_->Button_Cancel->setText(QStringLiteral("Close"));
      } else if (IsDriveNotReady(value)) {
        SkinnedMessageBox(this, kDriveNotReadyText, kDriveNotReadyTitle, ButtonsOk, IconError);
        ui_->Button_Cancel->setText(QStringLiteral("Close"));
      }
      break;
    case VN_ERROR_COUNT:
      errors_ = static_cast<uint32_t>(value);
      ui_->Label_DriveErrors->setText(QString::fromStdString(FormatThousands(static_cast<uint32_t>(value))));
      break;
    case VN_DIRTY_SECTORS:
      ui_->Label_DirtySectorsNum->setText(QString::fromStdString(FormatThousands(static_cast<uint32_t>(value))));
      MarkUncleanOnce(ui_->Label_DriveStatusText, static_cast<uint32_t>(value));
      break;
    case VN_FS_TYPE:
      ui_->Label_DriveTypeText->setText(platform::FromAnsi(reinterpret_cast<const char*>(value)));
      break;
    case VN_CANCELLED:
      cancelled_ = true;
      ui_->Label_Progress->setText(QStringLiteral("Verification Process Cancelled"));
      SetBold(ui_->Label_Progress, true);
      break;
    case VN_TOTAL_SECTORS:
      ui_->Label_DriveSizeNumber->setText(QString::fromStdString(DriveSizeText(static_cast<int64_t>(value))));
      break;
    case VN_CLUSTER_SIZE:
      if (value != 0) {
        ui_->Label_ClusterSizeNumber->setText(
            QString::fromStdString(FormatThousands(static_cast<uint32_t>(value)) + " bytes"));
      }
      break;
    case VN_VOLUME_LABEL:
      ui_->Label_DriveLabelText->setText(platform::FromAnsi(reinterpret_cast<const char*>(value)));
      break;
    default:
      break;
  }
}

void TForm_VerifyDrive::Finished(CDirtyBitmap* set) {
  platform::PlaySystemSound("SystemExclamation");
  // What a quick run read, and the final counts, before the thread goes.
  const VerifySample sample = thread_ ? thread_->Sample() : VerifySample{};
  const uint64_t dirtySectors = thread_ ? thread_->DirtySectorsSoFar() : 0;
  const uint64_t totalSectors = thread_ ? thread_->TotalSectors() : 0;
  const bool complete = MeterPercent() >= 100;
  ui_->Label_Progress->setText(complete ? QStringLiteral("Finished") : QStringLiteral("Cancelled"));
  SetBold(ui_->Label_Progress, true);
  ui_->Button_Cancel->setText(QStringLiteral("Close"));
  ui_->Button_Verify->setEnabled(true);
  ui_->Button_QuickVerify->setEnabled(true);
  ui_->Animation->Stop();
  dirtySectorTimer_.stop();
  ui_->Label_Rate->clear();
  ui_->Label_Rate->hide();

  if (thread_ && certificate_) {
    // The run's last message is in: the record is complete once the
    // worker has returned.
    thread_->WaitFor();
    const report::WrittenCertificate written = certificate_->Write(thread_->Record());
    certificatePdf_ = written.ok ? written.pdfPath : std::string();
    certificateWarning_ = written.warning;
    ui_->Button_ViewCertificate->setVisible(written.ok);
    ui_->Button_ViewCertificate->setToolTip(QString::fromStdString(written.ok ? written.pdfPath : written.warning));
  }
  certificate_.reset();
  thread_.reset();
  stopped_.reset();
  dirty_.reset(set);

  // "Clean" only for a run that judged the whole drive and found neither a
  // dirty unit nor a read error; dirt found keeps its warning.
  QLabel* status = ui_->Label_DriveStatusText;
  const bool dirtyFound = dirty_ && dirty_->DirtyCount() != 0;
  if (complete && !cancelled_ && !gaveUp_ && dirty_ && !dirtyFound && errors_ == 0) {
    status->setText(QLatin1String(kClean));
    SetTextColour(status, kGreen);
  } else if (!dirtyFound) {
    status->setText(QLatin1String(kNotVerified));
    SetTextColour(status, kMaroon);
  }

  if (dirty_ && dirty_->DirtyCount() != 0) {
    // A moment for the final display to be drawn before the question.
    QEventLoop pause;
    QTimer::singleShot(200, &pause, &QEventLoop::quit);
    pause.exec(QEventLoop::ExcludeUserInputEvents);
    ui_->Button_ViewDirtySectors->show();
    if (totalSectors != 0) {
      // The label holds the share; the tip says the count and, after a
      // quick run, that it came from a sample.
      ui_->Label_Report->setText(
          QString::fromStdString(DirtyReportText(dirtySectors, totalSectors, false, {})));
      ui_->Label_Report->setToolTip(
          QString::fromStdString(DirtyReportText(dirtySectors, totalSectors, true, sample)));
    }
    const int answer = SkinnedMessageBox(this,
                                         "There were some dirty sectors found on your drive.  "
                                         "Would you like to view the dirty sectors now?",
                                         "View Dirty Sectors", ButtonsYesNo, IconQuestion);
    if (answer == ResultYes) ViewDirtySectors();
  } else if (complete && !cancelled_ && !gaveUp_ && dirty_ && errors_ == 0) {
    // A quick run read a sample: the label says so and how much was read,
    // never "100% clean", in as few words as its place holds; the tip says
    // it whole, units and the advice to run a full verify to be sure.
    ui_->Label_Report->setText(sample.Sampled()
                                   ? QString::fromStdString("Sample clean: 1 in " + std::to_string(sample.oneIn) + " read")
                                   : QStringLiteral("100% clean"));
    ui_->Label_Report->setToolTip(QString::fromStdString(CleanReportText(sample)));
  }
}

void TForm_VerifyDrive::ViewDirtySectors() {
  TForm_ViewSectors viewer(this, dirty_.get(),
                           static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter_))));
  (void)viewer.exec();
}

void TForm_VerifyDrive::Button_ViewDirtySectorsClick() { ViewDirtySectors(); }

void TForm_VerifyDrive::Button_ViewCertificateClick() {
  if (!certificatePdf_.empty()) (void)platform::ShellOpen(certificatePdf_);
}

void TForm_VerifyDrive::Button_CancelClick() {
  if (!thread_) {
    TSkinnedForm::reject();
    return;
  }
  thread_->Suspend();
  dirtySectorTimer_.stop();
  ui_->Animation->Stop();
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter_)));
  const int answer = SkinnedMessageBox(
      this, std::string("Are you sure you want to stop scanning drive ") + letter + ":?",
      "Stop Drive Verification", ButtonsYesNo, IconQuestion);
  // The run may have ended while the question was open; its last message
  // has then set the final display already.
  if (!thread_) return;
  thread_->Resume();
  ui_->Animation->Play(kAnimationFirst, kAnimationLast);
  if (answer == ResultYes) {
    // The messages the worker posts on its way out (cancelled, the dirty
    // count, finished with the dirty set) are handled after this and set
    // the final display.
    StopThread(true);
  } else {
    dirtySectorTimer_.start();
  }
}

void TForm_VerifyDrive::KTransButton3MouseRelease() {
  const bool running = thread_ != nullptr;
  Button_CancelClick();
  // While a run goes, the stop question comes first and only Yes closes.
  if (running && !thread_) TSkinnedForm::reject();
}

void TForm_VerifyDrive::CloseButtonClick() { KTransButton3MouseRelease(); }
void TForm_VerifyDrive::reject() { KTransButton3MouseRelease(); }

void TForm_VerifyDrive::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    Button_CancelClick();
    return;
  }
  TSkinnedForm::keyPressEvent(event);
}

void TForm_VerifyDrive::StopThread(bool drawing) {
  if (!thread_) return;
  std::unique_ptr<DriveVerifyThread> thread = std::move(thread_);
  thread->Terminate();
  holdMessages_ = drawing;
  platform::JoinServing(*thread, drawing ? platform::WhileJoining::kEventsButInput : platform::WhileJoining::kWorkerCalls);
  // What the worker posted on its way out that the wait did not reach yet
  // is held too: posted again behind it, the held messages would come after
  // the run's end (a stop shown after "Cancelled").
  if (drawing) QCoreApplication::sendPostedEvents(this, platform::WindowMessageEvent::EventType());
  holdMessages_ = false;
  stopped_ = std::move(thread);
  // Handled after this returns, in the order they came, as if the wait had
  // not drawn.
  for (const HeldMessage& m : heldMessages_) platform::PostWindowMessage(this, m.message, m.wParam, m.lParam);
  heldMessages_.clear();
}

void TForm_VerifyDrive::TakeQueuedMessagesQuietly() {
  quiet_ = true;
  QCoreApplication::sendPostedEvents(this, platform::WindowMessageEvent::EventType());
  quiet_ = false;
  stopped_.reset();
}

void TForm_VerifyDrive::Label_BrandingClick() { OpenBrandingLink(ui_->Label_Branding); }
void TForm_VerifyDrive::Label_BrandingMouseEnter() { HoverBrandingLink(ui_->Label_Branding, true); }
void TForm_VerifyDrive::Label_BrandingMouseLeave() { HoverBrandingLink(ui_->Label_Branding, false); }

bool TForm_VerifyDrive::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->Label_Branding &&
      RouteBrandingEvent(
          ui_->Label_Branding, event, [this] { Label_BrandingMouseEnter(); }, [this] { Label_BrandingMouseLeave(); },
          [this] { Label_BrandingClick(); })) {
    return true;
  }
  return TSkinnedForm::eventFilter(watched, event);
}
