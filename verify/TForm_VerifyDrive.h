#pragma once
#include <string>

#include "report/CertificateFiles.h"
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/RateMeter.h"
#include "platform/qt/QtMessageTarget.h"
#include "verify/CBitmap.h"
#include "verify/DriveVerifyThread.h"
#include "widgets/SkinnedForm.h"

namespace Ui {
class TForm_VerifyDrive;
}

// The verify window: the user picks a drive, starts a full or quick
// verification, watches the live counts, may stop it, and is offered the
// dirty sectors in the sector viewer. One DriveVerifyThread runs at a time;
// its messages set the display, and a 50 ms timer polls its dirty count.
class TForm_VerifyDrive : public TSkinnedForm {
  Q_OBJECT
 public:
  explicit TForm_VerifyDrive(QWidget* owner);
  ~TForm_VerifyDrive() override;

  Ui::TForm_VerifyDrive* ui() const { return ui_.get(); }
  QTimer* DirtySectorTimer() { return &dirtySectorTimer_; }

  // The current run's worker, or none between runs.
  const DriveVerifyThread* Thread() const { return thread_.get(); }
  // The dirty set of the last finished run, or none.
  const CDirtyBitmap* DirtySet() const { return dirty_.get(); }
  char DriveLetter() const { return driveLetter_; }

  // Where the runs find their drive: the drive table's unless a medium is
  // given here (one slow enough to watch a run on). Before a run.
  void SetDriveBackends(CDriveController::BackendFactory backends) { backends_ = std::move(backends); }

  void StartRun(bool quick);
  void ResetDisplay();
  void ViewDirtySectors();

  void Button_VerifyClick();
  void Button_QuickVerifyClick();
  void Button_CancelClick();
  void KTransButton3MouseRelease();
  void Button_ViewDirtySectorsClick();
  // Opens the last run's certificate (PDF) with the desktop's viewer.
  void Button_ViewCertificateClick();
  // The last run's certificate: the PDF, and why there is none.
  const std::string& CertificatePdf() const { return certificatePdf_; }
  const std::string& CertificateWarning() const { return certificateWarning_; }
  void DirtySectorTimerTimer();
  void Label_BrandingClick();
  void Label_BrandingMouseEnter();
  void Label_BrandingMouseLeave();

  // Closing by the window system asks as the title-bar button does.
  void reject() override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void CloseButtonClick() override;
  // Escape is the cancel button's.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void VerifyNotify(uintptr_t code, intptr_t value);
  void Finished(CDirtyBitmap* set);
  // Stops the worker and waits for it; the object is kept until the
  // messages it posted on its way out have been handled. `drawing`: the
  // window keeps drawing while it waits (a drive that stalls may hold the
  // worker for a long time); its own messages wait until the worker is
  // gone, as they do when the window does not draw.
  void StopThread(bool drawing = false);
  // Handles the messages still queued for this window without touching
  // the display: only a handed-over dirty set is taken.
  void TakeQueuedMessagesQuietly();
  void ShowRate();
  int MeterPercent() const;
  // "Verify Drive X: is Clean" for the drive the list shows.
  void ShowTitleForSelectedDrive();
  // The title label and the task-list title, naming `letter`.
  void ShowTitle(char letter);

  std::unique_ptr<Ui::TForm_VerifyDrive> ui_;
  char driveLetter_ = 'C';
  platform::QtMessageTarget target_{this};
  CDriveController::BackendFactory backends_;
  std::unique_ptr<DriveVerifyThread> thread_;
  // A stopped worker whose last messages are still queued: its volume label
  // text must stay readable until they are handled.
  std::unique_ptr<DriveVerifyThread> stopped_;
  std::unique_ptr<CDirtyBitmap> dirty_;
  // The run's drive and people, taken before it starts.
  std::unique_ptr<report::RunCertificate> certificate_;
  std::string certificatePdf_;
  std::string certificateWarning_;
  QTimer dirtySectorTimer_;
  bool quiet_ = false;
  // Messages that came while StopThread waited drawing, handed on after.
  struct HeldMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  bool holdMessages_ = false;
  std::vector<HeldMessage> heldMessages_;
  bool shownOnce_ = false;
  // What the current run has told beyond the dirty count: a run that was
  // stopped, met read errors or could not judge the drive is not clean.
  bool cancelled_ = false;
  bool gaveUp_ = false;
  uint32_t errors_ = 0;
  // The read rate and time left under the meter while a run goes.
  platform::RateMeter rate_;
  // The meter is started once the scan has begun reading.
  bool rateStarted_ = false;
};
