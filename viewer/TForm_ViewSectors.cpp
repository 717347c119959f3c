/*
 * Shows a drive one 512-byte sector at a time as a formatted dump in a text widget, reading
 * through a CDriveController whose default backends open drives read-only. Showing the window
 * fills the drive list and posts itself messages: first the drive open (dirty mode only), then the
 * introduction. OpenDriveView sets lastSector_, the track-bar scale and, in dirty mode, the unit
 * size. Previous, Next, the track bar and Go To each work out a target sector and hand it to
 * ShowSector, which reads it through DumpSector and keeps the buttons, thumb and position label in
 * step. In dirty mode dirtyIndex_ counts sectors across the dirty units, and the bitmap is
 * consulted only where a unit ends.
 */
#include "viewer/TForm_ViewSectors.h"

#include <QAbstractSlider>
#include <QEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextOption>
#include <QThread>
#include <cctype>
#include <charconv>

#include "platform/AlignedBuffer.h"
#include "platform/DriveTable.h"
#include "platform/qt/Ansi.h"
#include "platform/qt/QtMessageTarget.h"
#include "platform/qt/WithoutFreezing.h"
#include "settings/CSettings.h"
#include "ui_TForm_ViewSectors.h"
#include "verify/VerifyDisplay.h"
#include "viewer/SectorDump.h"
#include "widgets/BrandingLink.h"
#include "widgets/DriveList.h"
#include "widgets/TForm_PleaseWait.h"
#include "widgets/TXAMessageBox.h"

namespace {

// How far the dirty-sector layout grows the dump into the room the track
// bar and the Go To row leave.
constexpr int kDirtyModeGrowth = 92;
// The track bar runs from 0 to 100. Each tick is lastSector_/100 sectors, and the top tick is
// pinned to lastSector_ itself.
constexpr int kTrackBarMax = 100;
// Which don't-show-again message the introduction is, by the number CSettings takes.
constexpr int kDontShowAgainViewer = 0;

// Shown in the dump area until a drive is opened; the first dump or error text replaces it.
const char kIntroduction[] =
    "\n\nData is stored on a drive in sectors.  Each sector holds 512 bytes.  \n"
    "This sector viewer allows you to view the individual sectors on a drive.\n\n"
    "To view the sectors on the drive, select a drive and then press the \n"
    "View Sectors button.";

// Goes through unsigned char because std::toupper is undefined for negative values, which bytes
// above 127 become where char is signed.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The dump area is a Qt text widget: its lines end in LF alone.
QString MemoText(const std::string& text) {
  // FromAnsi first; then CR-LF pairs become single line breaks, so text built with CR-LF shows no
  // doubled lines.
  QString s = platform::FromAnsi(text);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return s;
}

// A signed decimal number that fits 64 bits: an optional sign and digits,
// nothing else. Text out of that range is as invalid as letters.
bool ParseSectorNumber(const std::string& text, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars accepts a leading minus but not a plus, so a plus is skipped here; "+-5" is
  // refused rather than read as -5 after the skip.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  // Empty text, or a lone "+", is invalid.
  if (first == last) return false;
  int64_t parsed = 0;
  // Base 10, and the whole text must be consumed: "12" gives 12 and "-7" gives -7, while "12a" and
  // a 20-digit number (out of range) are refused.
  const auto [end, error] = std::from_chars(first, last, parsed, 10);
  if (error != std::errc() || end != last) return false;
  // value is written only on success, so on failure the caller's starting value stands.
  value = parsed;
  return true;
}

// Every drive is opened read-only: the viewer only looks.
CDriveController::BackendFactory ReadOnlyDrives() {
  // Loads the drive table on each call and opens the letter's backend; the true argument asks for
  // read-only access.
  return [](char letter) { return platform::DriveTable::Load().OpenBackend(letter, true); };
}

char SystemDriveLetter() {
  const char letter = platform::DriveTable::Load().SystemDrive();
  // A table that reports no system drive (0) falls back to C.
  return letter ? letter : 'C';
}

}  // namespace

TForm_ViewSectors::TForm_ViewSectors(QWidget* owner, const CDirtyBitmap* dirty, char driveLetter,
                                     CDriveController::BackendFactory backends)
    : TSkinnedForm(owner),
      ui_(std::make_unique<Ui::TForm_ViewSectors>()),
      controller_(backends ? std::move(backends) : ReadOnlyDrives()) {
  ui_->setupUi(this);
  FrameOptions frame;
  frame.title = QStringLiteral("View Sectors on Drive C:");
  frame.closeButtonName = QStringLiteral("KTransButtonExit");
  SetupFrame(frame);

  SetupBrandingLink(ui_->Label_Branding);
  // Routes the branding label's enter, leave and release events through eventFilter.
  ui_->Label_Branding->installEventFilter(this);

  // Letter 0 means the system drive. Any letter is upper-cased, so "e" and "E" open the same drive
  // and the title reads "E:".
  driveLetter_ = Upper(driveLetter == 0 ? SystemDriveLetter() : driveLetter);
  // Named after the drive it opens on, not always C:.
  SetTitle(QStringLiteral("View Sectors on Drive %1:").arg(QLatin1Char(driveLetter_)));

  // The introduction is plain ASCII text; SetDumpFont(false) gives it the dump's fixed-width,
  // left-aligned look.
  ui_->Memo_SectorContents->setPlainText(QString::fromLatin1(kIntroduction));
  SetDumpFont(false);

  // Dirty mode copies the set, so the caller's bitmap need not outlive the window. The drive is
  // fixed, so the drive choice and View Sectors are disabled, and every control that jumps to an
  // arbitrary sector is hidden.
  if (dirty) {
    dirty_ = std::make_unique<CDirtyBitmap>(*dirty);
    ui_->DriveComboBox1->setEnabled(false);
    ui_->Button_ViewSectors->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(ui_->TrackBar_CurrentSector),
                       static_cast<QWidget*>(ui_->Button_GoToSector),
                       static_cast<QWidget*>(ui_->Edit_CurSector),
                       static_cast<QWidget*>(ui_->Label_MinSector),
                       static_cast<QWidget*>(ui_->Label_MaxSector),
                       static_cast<QWidget*>(ui_->Label_MinMax)}) {
      w->hide();
    }
    QWidget* memo = ui_->Memo_SectorContents;
    // The dump grows by the same amount the Previous/Next row and the position label move down, so
    // the stacking is kept.
    memo->resize(memo->width(), memo->height() + kDirtyModeGrowth);
    for (QWidget* w : {static_cast<QWidget*>(ui_->Button_Previous),
                       static_cast<QWidget*>(ui_->Button_Next),
                       static_cast<QWidget*>(ui_->Label_CurrentSector)}) {
      w->move(w->x(), w->y() + kDirtyModeGrowth);
    }
  }

  connect(ui_->Button_ViewSectors, &QPushButton::clicked, this, [this] { Button_ViewSectorsClick(); });
  connect(ui_->Button_Previous, &QPushButton::clicked, this, [this] { Button_PreviousClick(); });
  connect(ui_->Button_Next, &QPushButton::clicked, this, [this] { Button_NextClick(); });
  connect(ui_->Button_GoToSector, &QPushButton::clicked, this, [this] { Button_GoToSectorClick(); });
  connect(ui_->Button_Close, &QPushButton::clicked, this, [this] { close(); });
  // activated comes only from a user pick and only changes the default button; the DriveChanged
  // handler below runs whenever SetDrive is called with a letter.
  connect(ui_->DriveComboBox1, &QComboBox::activated, this, [this] { DriveComboBox1Select(); });
  connect(ui_->DriveComboBox1, &TDriveComboBox::DriveChanged, this, [this] {
    // Until a drive's sectors are shown the title names the drive chosen;
    // after, the one whose sectors these are.
    const char drive = ui_->DriveComboBox1->Drive();
    // lastSector_ stays 0 until a readable drive is opened, so the title follows the list only
    // before that. Drive 0 (nothing selected) leaves the title alone.
    if (lastSector_ == 0 && drive != 0) {
      SetTitle(QStringLiteral("View Sectors on Drive %1:").arg(QLatin1Char(Upper(drive))));
    }
  });
  // Typing makes Go To the Enter key's default; losing focus, caught in eventFilter, takes that
  // away.
  connect(ui_->Edit_CurSector, &QLineEdit::textChanged, this, [this] { Edit_CurSectorChange(); });
  ui_->Edit_CurSector->installEventFilter(this);

  // The slider's actions become the track bar's scroll codes. A drag moves
  // only the label; letting go of the thumb shows the sector; the wheel
  // moves the slider without pressing it.
  QSlider* track = ui_->TrackBar_CurrentSector;
  // Filtered so that eventFilter can remap the track bar's arrow and page keys.
  track->installEventFilter(this);
  connect(track, &QAbstractSlider::actionTriggered, this, [this, track](int action) {
    // The -1 never reaches the call below: every case either sets a code or returns.
    int code = -1;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: code = TB_LINEUP; break;
      case QAbstractSlider::SliderSingleStepAdd: code = TB_LINEDOWN; break;
      case QAbstractSlider::SliderPageStepSub: code = TB_PAGEUP; break;
      case QAbstractSlider::SliderPageStepAdd: code = TB_PAGEDOWN; break;
      // Home and End put the thumb at an end; the sector there is shown,
      // so the thumb and the dump never disagree.
      case QAbstractSlider::SliderToMinimum:
      case QAbstractSlider::SliderToMaximum: code = TB_THUMBPOSITION; break;
      // With the thumb not held, a move comes from the wheel and shows the sector at once. While
      // the thumb is held it is a drag, which only updates the label (TB_THUMBTRACK).
      case QAbstractSlider::SliderMove:
        if (!track->isSliderDown()) {
          TrackBar_CurrentSectorMouseWheel();
          return;
        }
        code = TB_THUMBTRACK;
        break;
      default: return;
    }
    TrackBar_CurrentSectorTrack(code, track->sliderPosition());
  });
  // Releasing the thumb reads the sector the drag stopped on, because the drag itself read
  // nothing.
  connect(track, &QAbstractSlider::sliderReleased, this,
          [this, track] { TrackBar_CurrentSectorTrack(TB_THUMBPOSITION, track->sliderPosition()); });
}

// Closes whatever drive is open before the members are destroyed.
TForm_ViewSectors::~TForm_ViewSectors() { controller_.CloseDrive(); }

void TForm_ViewSectors::showEvent(QShowEvent* event) {
  TSkinnedForm::showEvent(event);
  if (event->spontaneous()) return;  // restored from minimised: not a new show
  // Runs on every non-spontaneous show, naming the drives and selecting driveLetter_.
  FillDriveList(*ui_->DriveComboBox1, driveLetter_);
  // Posted rather than called, so the window paints first. The open is queued ahead of the
  // introduction; event() holds the introduction back if it arrives during the open.
  if (dirty_) platform::PostWindowMessage(this, WM_VIEWER_OPEN_DRIVE, 0, 0);
  platform::PostWindowMessage(this, WM_VIEWER_SHOW_INTRO, 0, 0);
}

bool TForm_ViewSectors::event(QEvent* event) {
  if (event->type() == platform::WindowMessageEvent::EventType()) {
    auto* message = static_cast<platform::WindowMessageEvent*>(event);
    if (message->message == WM_VIEWER_OPEN_DRIVE) {
      // Paints the newly shown window before the open blocks.
      repaint();
      // opening_ brackets the open because OpenDriveView can deliver messages while it waits; an
      // introduction that arrives then is only flagged.
      opening_ = true;
      OpenDriveView(driveLetter_);
      opening_ = false;
      // The introduction waits for the open, whose wait for a slow drive
      // delivers messages: shown in the middle of it, the box held the open
      // (and its please-wait window) until it was answered.
      if (introDeferred_) {
        introDeferred_ = false;
        platform::PostWindowMessage(this, WM_VIEWER_SHOW_INTRO, 0, 0);
      }
      return true;
    }
    if (message->message == WM_VIEWER_SHOW_INTRO) {
      if (opening_) {
        introDeferred_ = true;
        return true;
      }
      repaint();
      // CSettings decides whether the user has turned this message off.
      CSettings().ShowDontShowAgainMessage(kDontShowAgainViewer, this);
      return true;
    }
  }
  return TSkinnedForm::event(event);
}

bool TForm_ViewSectors::eventFilter(QObject* watched, QEvent* event) {
  // Release events on the branding label are consumed; enter and leave go on to the base filter.
  if (watched == ui_->Label_Branding &&
      RouteBrandingEvent(
          ui_->Label_Branding, event, [this] { Label_BrandingMouseEnter(); }, [this] { Label_BrandingMouseLeave(); },
          [this] { Label_BrandingClick(); })) {
    return true;
  }
  // Focus-out is observed but not consumed, so the edit loses focus normally.
  if (watched == ui_->Edit_CurSector && event->type() == QEvent::FocusOut) Edit_CurSectorAfterExit();
  if (watched == ui_->TrackBar_CurrentSector && event->type() == QEvent::KeyPress) {
    // A track bar goes forward (toward the drive's end) on PgDn, Down and
    // Right, back on PgUp, Up and Left; the slider's own keys would take
    // PgDn and Down backward.
    auto* key = static_cast<QKeyEvent*>(event);
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
      case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
      case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
      case Qt::Key_Down:
      case Qt::Key_Right: action = QAbstractSlider::SliderSingleStepAdd; break;
      case Qt::Key_Up:
      case Qt::Key_Left: action = QAbstractSlider::SliderSingleStepSub; break;
      default: break;
    }
    // Only bare keys (the keypad flag allowed) are remapped; with Ctrl, Shift or Alt held, the
    // slider handles the key itself.
    if (action != QAbstractSlider::SliderNoAction && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      // triggerAction emits actionTriggered, so the key goes through the same scroll-code mapping
      // as mouse actions.
      ui_->TrackBar_CurrentSector->triggerAction(action);
      return true;
    }
  }
  return TSkinnedForm::eventFilter(watched, event);
}

void TForm_ViewSectors::SetDumpFont(bool errorFont) {
  // errorFont_ lets DumpSector skip resetting the font when the dump font is already in place.
  errorFont_ = errorFont;
  QFont font;
  if (errorFont) {
    // Each family list falls back to the second font where the first is not installed.
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setPointSize(12);
  } else {
    font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(8);
  }
  QTextEdit* memo = ui_->Memo_SectorContents;
  memo->setFont(font);
  memo->document()->setDefaultFont(font);
  QTextOption option = memo->document()->defaultTextOption();
  // Error text is centred; the dump is left-aligned so its columns line up.
  option.setAlignment(errorFont ? Qt::AlignHCenter : Qt::AlignLeft);
  memo->document()->setDefaultTextOption(option);
}

void TForm_ViewSectors::OpenDriveView(char letter) {
  ui_->Memo_SectorContents->clear();
  auto pleaseWait = std::make_unique<TForm_PleaseWait>(this);
  pleaseWait->ShowNow();
  // openPause_ (500 ms unless SetOpenPause changes it) keeps the please-wait window visible before
  // the open.
  QThread::msleep(static_cast<unsigned long>(openPause_.count()));

  driveLetter_ = Upper(letter);
  // Any earlier drive is closed first, so the controller holds one drive at a time.
  controller_.CloseDrive();
  // A user's device comes from the storage service, which may wait on the
  // system's authorisation dialog: the windows keep drawing meanwhile.
  platform::RunWithoutFreezing([this] {
    (void)controller_.OpenDrive(driveLetter_);
    lastSector_ = controller_.GetLastSector();
  });
  const bool readable = lastSector_ > 0;

  if (!readable) {
    SkinnedMessageBox(this, UnreadableDriveText(driveLetter_), "Drive Error", ButtonsOk, IconError);
    ui_->TrackBar_CurrentSector->setEnabled(false);
  } else {
    ui_->TrackBar_CurrentSector->setEnabled(true);
    if (dirty_) {
      // A set of clusters is shown sector by sector. The cluster size in
      // bytes, not the boot sector's byte: NTFS codes clusters of 128
      // sectors and more as a power of two there, and counts sectors of its
      // own size, while the viewer steps through 512-byte ones.
      sectorsPerUnit_ = 1;
      if (!dirty_->UnitsAreSectors()) {
        // Cluster bytes divided by 512: 4,096-byte clusters give 8. A cluster size under 512, or
        // 0, gives 0, which is raised to 1.
        sectorsPerUnit_ = std::max<uint64_t>(1, controller_.GetClusterSize() / platform::kSectorBytes);
      }
      dirtyIndex_ = 0;
      // FindFirst gives a unit number; multiplied by sectorsPerUnit_ it becomes the unit's first
      // sector, so unit 3 with 8-sector clusters is sector 24.
      currentSector_ = dirty_->FindFirst() * sectorsPerUnit_;
      // dirtyTotal_ counts sectors, so 5 dirty clusters of 8 sectors give 40 steps for Previous
      // and Next.
      dirtyTotal_ = dirty_->DirtyCount() * sectorsPerUnit_;
    } else {
      currentSector_ = 0;
    }
    // Integer division: a lastSector_ of 1,000,050 gives 10,000 per tick, and the remaining 50 are
    // reached only at position 100.
    sectorsPerTick_ = lastSector_ / kTrackBarMax;
    ui_->Label_MaxSector->setText(QString::fromStdString(FormatThousands(lastSector_)));
    SetTitle(QStringLiteral("View Sectors on Drive %1:").arg(QLatin1Char(driveLetter_)));
    // Reuses the formatted maximum, for example "Enter a value between 0 and 1,000,050".
    ui_->Label_MinMax->setText(QStringLiteral("Enter a value between 0 and ") + ui_->Label_MaxSector->text());
  }
  for (QWidget* w : {static_cast<QWidget*>(ui_->Button_Previous), static_cast<QWidget*>(ui_->Button_Next),
                     static_cast<QWidget*>(ui_->TrackBar_CurrentSector),
                     static_cast<QWidget*>(ui_->Edit_CurSector),
                     static_cast<QWidget*>(ui_->Button_GoToSector)}) {
    // All navigation controls are enabled or disabled together here; ShowSector then sets Previous
    // and Next by position.
    w->setEnabled(readable);
  }

  QThread::msleep(static_cast<unsigned long>(openPause_.count()));
  pleaseWait.reset();
  // The thumb is reset before ShowSector, which moves it to the current sector's place.
  ui_->TrackBar_CurrentSector->setValue(0);

  if (readable) {
    SetDumpFont(false);
    ui_->Label_CurrentSector->show();
    // The range hint is hidden in dirty mode, where Go To is hidden too.
    ui_->Label_MinMax->setVisible(!dirty_);
    ShowSector(currentSector_, true, true);
  } else {
    SetDumpFont(true);
    ui_->Memo_SectorContents->setPlainText(QStringLiteral("\n\n\nUnable to read from drive."));
    ui_->Label_CurrentSector->hide();
    ui_->Label_MinMax->hide();
    // Resets the maximum label, so no range from an earlier drive remains.
    ui_->Label_MaxSector->setText(QStringLiteral("0"));
  }
}

void TForm_ViewSectors::ShowSector(uint64_t sector, bool read, bool moveTrackBar) {
  // With read false, only the position (label, buttons, thumb) changes and the dump is left as it
  // is, which is what a drag needs.
  currentSector_ = sector;
  if (read) DumpSector(sector);
  if (dirty_) {
    // In dirty mode the bounds are step indices 0 to dirtyTotal_-1, not sector numbers.
    ui_->Button_Previous->setEnabled(dirtyIndex_ > 0);
    ui_->Button_Next->setEnabled(dirtyIndex_ + 1 < dirtyTotal_);
  } else {
    ui_->Button_Previous->setEnabled(currentSector_ > 0);
    // In browse mode the range is 0 to lastSector_ inclusive.
    ui_->Button_Next->setEnabled(currentSector_ < lastSector_);
  }
  if (moveTrackBar) {
    // 128 bits: sector × 100 cannot overflow for any drive.
    const unsigned __int128 scaled =
        lastSector_ == 0 ? 0 : static_cast<unsigned __int128>(currentSector_) * kTrackBarMax / lastSector_;
    ui_->TrackBar_CurrentSector->setValue(static_cast<int>(std::min<unsigned __int128>(scaled, kTrackBarMax)));
  }
  ui_->Label_CurrentSector->setText(QStringLiteral("Viewing Sector: ") +
                                    QString::fromStdString(FormatThousands(currentSector_)) +
                                    QStringLiteral(" of ") +
                                    QString::fromStdString(FormatThousands(lastSector_)));
}

void TForm_ViewSectors::DumpSector(uint64_t sector) {
  QTextEdit* memo = ui_->Memo_SectorContents;
  memo->clear();
  platform::AlignedBuffer buffer(viewer::kDumpSectorBytes);
  // A buffer that tests false is handled the same way as a failed read.
  if (buffer && controller_.ReadSectorsAt(buffer.data(), sector, 1)) {
    if (errorFont_) SetDumpFont(false);
    memo->setPlainText(MemoText(viewer::FormatSectorDump(buffer.data(), viewer::kDumpSectorBytes)));
  } else {
    SetDumpFont(true);
    // Built with CR-LF, which MemoText turns into plain line breaks; the sector number is
    // comma-grouped.
    memo->setPlainText(MemoText("\r\n\r\n\r\nDisk errors encountered at sector " + FormatThousands(sector) +
                                ".\r\nThis sector appears to be damaged and is not usable."));
  }
}

// Passes the list's current lower-case letter; OpenDriveView upper-cases it.
void TForm_ViewSectors::Button_ViewSectorsClick() { OpenDriveView(ui_->DriveComboBox1->Drive()); }

void TForm_ViewSectors::Button_PreviousClick() {
  if (!dirty_) {
    if (currentSector_ == 0) return;
    ShowSector(currentSector_ - 1, true, true);
    ui_->Button_Next->setEnabled(true);
    return;
  }
  if (dirtyIndex_ == 0) return;
  // old is the step index before the move. With 8 sectors per unit, old 9 lies inside the second
  // unit, so the target is one sector back; old 8 is that unit's first sector, so the target is
  // the previous dirty unit's last sector.
  const uint64_t old = dirtyIndex_;
  --dirtyIndex_;
  uint64_t sector;
  if (sectorsPerUnit_ == 1) {
    // When units are sectors, each step asks the bitmap for the previous dirty one.
    sector = dirty_->FindPrevious();
  } else if (old % sectorsPerUnit_ != 0) {
    sector = currentSector_ - 1;
  } else {
    // The last sector of the previous dirty cluster.
    sector = dirty_->FindPrevious() * sectorsPerUnit_ + sectorsPerUnit_ - 1;
  }
  ShowSector(sector, true, true);
  if (dirtyIndex_ == 0) ui_->Button_Previous->setEnabled(false);
  ui_->Button_Next->setEnabled(true);
}

void TForm_ViewSectors::Button_NextClick() {
  if (!dirty_) {
    if (currentSector_ >= lastSector_) return;
    ShowSector(currentSector_ + 1, true, true);
    ui_->Button_Previous->setEnabled(true);
    return;
  }
  // Stops at the last step, dirtyTotal_-1.
  if (dirtyIndex_ + 1 >= dirtyTotal_) return;
  ++dirtyIndex_;
  uint64_t sector;
  if (sectorsPerUnit_ == 1) {
    sector = dirty_->FindNext();
  } else if (dirtyIndex_ % sectorsPerUnit_ == 0) {
    // The first sector of the next dirty cluster.
    sector = dirty_->FindNext() * sectorsPerUnit_;
  } else {
    sector = currentSector_ + 1;
  }
  ShowSector(sector, true, true);
  if (dirtyIndex_ + 1 >= dirtyTotal_) ui_->Button_Next->setEnabled(false);
  ui_->Button_Previous->setEnabled(true);
}

void TForm_ViewSectors::TrackBar_CurrentSectorTrack(int scrollCode, int position) {
  // Clamped, so no position can map past the scale.
  position = std::clamp(position, 0, kTrackBarMax);
  const uint64_t target =
      position < kTrackBarMax ? static_cast<uint64_t>(position) * sectorsPerTick_ : lastSector_;
  // Codes 0 to 4 (line, page, thumb position) read and show the sector, a drag (5) only updates
  // the label, and codes 6 to 8 do nothing. The thumb is not moved because it is already where the
  // user put it.
  if (scrollCode < TB_THUMBTRACK) {
    ShowSector(target, true, false);
  } else if (scrollCode == TB_THUMBTRACK) {
    ShowSector(target, false, false);
  }
}

void TForm_ViewSectors::TrackBar_CurrentSectorMouseWheel() {
  // The wheel has already moved the slider, so the sector at its new position is shown as if the
  // thumb had been released there.
  TrackBar_CurrentSectorTrack(TB_THUMBPOSITION, ui_->TrackBar_CurrentSector->sliderPosition());
}

void TForm_ViewSectors::Button_GoToSectorClick() {
  // Starts at the current sector, so after a parse failure target equals currentSector_: the error
  // box shows but the view stays where it is.
  int64_t value = static_cast<int64_t>(currentSector_);
  if (!ParseSectorNumber(platform::ToAnsi(ui_->Edit_CurSector->text()), value)) {
    SkinnedMessageBox(this,
                      "The number you entered is not a valid sector/cluster number.  Please check to "
                      "make sure you did not type in any letters, commas, or other invalid characters "
                      "and try again.",
                      "Error", ButtonsOk, IconError);
  }
  // The edit is cleared whether or not the number was valid.
  ui_->Edit_CurSector->clear();
  uint64_t target;
  // A negative number keeps the current sector. A number above lastSector_ is clamped, so 5,000 on
  // a 1,000-sector drive goes to 1,000.
  if (value < 0) {
    target = currentSector_;
  } else {
    target = static_cast<uint64_t>(value) > lastSector_ ? lastSector_ : static_cast<uint64_t>(value);
  }
  ui_->Button_Previous->setEnabled(target > 0);
  ui_->Button_Next->setEnabled(target < lastSector_);
  // No reread when the target is already on screen.
  if (target != currentSector_) ShowSector(target, true, true);
}

void TForm_ViewSectors::DriveComboBox1Select() {
  // Enter now presses View Sectors; Edit_CurSectorChange swaps the default back to Go To.
  ui_->Button_ViewSectors->setDefault(true);
  ui_->Button_GoToSector->setDefault(false);
}

void TForm_ViewSectors::Edit_CurSectorChange() {
  ui_->Button_GoToSector->setDefault(true);
  ui_->Button_ViewSectors->setDefault(false);
}

void TForm_ViewSectors::Edit_CurSectorAfterExit() { ui_->Button_GoToSector->setDefault(false); }

void TForm_ViewSectors::Label_BrandingClick() { OpenBrandingLink(ui_->Label_Branding); }
void TForm_ViewSectors::Label_BrandingMouseEnter() { HoverBrandingLink(ui_->Label_Branding, true); }
void TForm_ViewSectors::Label_BrandingMouseLeave() { HoverBrandingLink(ui_->Label_Branding, false); }
