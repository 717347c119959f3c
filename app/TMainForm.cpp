/*
 * Runs the program's main window. A static table maps each Feature to a factory that builds its
 * dialog, and the buttons, F1 and the captions beside the image buttons all lead to RunFeature or
 * to the help dialog. RunFeature builds the window through its factory, runs it modally and
 * destroys it before the main window returns; it hides the main window only for wipe, verify and
 * sector view. The first show posts WM_ASK_UPDATE_CHECK to the window itself, and event() turns
 * that into AskUpdateCheck, which offers the Update window when settings say a check is due.
 */
#include "app/TMainForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <iterator>
#include <utility>
#include <map>

#include "widgets/SkinWidgets.h"
#include "app/TForm_Help.h"
#include "widgets/TXAMessageBox.h"
#include "platform/qt/QtMessageTarget.h"
#include "widgets/BrandingLink.h"
#include "settings/CSettings.h"
#include "ui_TMainForm.h"

namespace {
// Shared by every TMainForm: the constructor sets it and showEvent clears it once the question is
// posted.
bool g_firstShow = true;

// A function-local static, so the table exists before the first RegisterFeatureWindow call,
// whenever that call comes.
std::map<TMainForm::Feature, TMainForm::WindowFactory>& Factories() {
  static std::map<TMainForm::Feature, TMainForm::WindowFactory> factories;
  return factories;
}
}  // namespace

void TMainForm::RegisterFeatureWindow(Feature feature, WindowFactory factory) {
  // Registering the same feature again replaces the earlier factory.
  Factories()[feature] = std::move(factory);
}

bool TMainForm::HasFeatureWindow(Feature feature) {
  const auto it = Factories().find(feature);
  // An entry holding an empty std::function counts as missing, the same way RunFeature treats it.
  return it != Factories().end() && it->second;
}

bool TMainForm::FirstShow() { return g_firstShow; }

TMainForm::TMainForm() : TSkinnedForm(nullptr), ui_(std::make_unique<Ui::TMainForm>()) {
  ui_->setupUi(this);
  // Each new main window asks again on its first show. Hiding and showing it around feature
  // windows does not ask again, because showEvent has cleared the flag.
  g_firstShow = true;
  SetupBrandingLink(ui_->Label_Branding);
  ui_->Label_Branding->installEventFilter(this);

  FrameOptions frame;
  frame.title = QStringLiteral("Nullifex");
  frame.titleBarName = QStringLiteral("ImagePanel2");
  frame.closeButtonName = QStringLiteral("KTransButton3");
  frame.minimizeButtonName = QStringLiteral("KTransButton5");
  SetupFrame(frame);
  // The main window's class name, as the second start looks for it.
  setProperty("windowClass", QStringLiteral("TMainForm"));

  connect(ui_->Button_WipeMedia, &QPushButton::clicked, this, &TMainForm::Button_WipeMediaClick);
  connect(ui_->Button_VerifyMedia, &QPushButton::clicked, this, &TMainForm::Button_VerifyMediaClick);
  connect(ui_->Button_ViewSectors, &QPushButton::clicked, this, &TMainForm::Button_ViewSectorsClick);
  connect(ui_->KTransToolsButton, &QAbstractButton::clicked, this,
          &TMainForm::KTransToolsButtonMouseRelease);
  connect(ui_->KTransHelpButton, &QAbstractButton::clicked, this,
          &TMainForm::KTransHelpButtonMouseRelease);
  connect(ui_->Button_Close, &QPushButton::clicked, this, &TMainForm::ButtonOKMouseRelease);

  // Read once here: factories registered after construction do not enable these buttons.
  ui_->Button_WipeMedia->setEnabled(HasFeatureWindow(Feature::WipeMedia));
  ui_->Button_VerifyMedia->setEnabled(HasFeatureWindow(Feature::VerifyMedia));
  ui_->Button_ViewSectors->setEnabled(HasFeatureWindow(Feature::ViewSectors));
  ui_->KTransToolsButton->setEnabled(HasFeatureWindow(Feature::Tools));
  ui_->Label_Tools->setEnabled(HasFeatureWindow(Feature::Tools));
  // The image buttons are reached with Tab like the others, speak their
  // words, and the words beside them press them too.
  struct ImageButton {
    QAbstractButton* button;
    QLabel* words;
    QString toolTip;
  };
  for (const ImageButton& b : {ImageButton{ui_->KTransToolsButton, ui_->Label_Tools, QString()},
                               ImageButton{ui_->KTransHelpButton, ui_->Label_Help,
                                           QStringLiteral("Open the help for Nullifex (F1)")}}) {
    b.button->setFocusPolicy(Qt::TabFocus);
    // The accessible name is the caption label's text as setupUi left it.
    b.button->setAccessibleName(b.words->text());
    if (!b.toolTip.isEmpty()) b.button->setToolTip(b.toolTip);
    // The Tools entry has no tooltip of its own, so its caption copies whatever tooltip the button
    // already holds.
    b.words->setToolTip(b.button->toolTip());
    b.words->setCursor(Qt::PointingHandCursor);
    // The filter below turns a left-button release inside the caption into a click on its button.
    b.words->installEventFilter(this);
  }
  // Top to bottom, then Exit.
  QWidget* order[] = {ui_->Button_WipeMedia,  ui_->Button_VerifyMedia, ui_->Button_ViewSectors,
                      ui_->KTransToolsButton, ui_->KTransHelpButton,   ui_->Button_Close};
  // Links each widget to the next one: order[0]→order[1] up to order[4]→order[5]. The loop stops
  // after i = 4 because i + 1 must stay below 6.
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  ui_->Button_WipeMedia->setDefault(true);
  // Enter belongs to "Wipe Media"; it must not fall to Exit because Exit
  // happens to hold the focus while the wipe button is disabled.
  ui_->Button_Close->setAutoDefault(false);
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* event) {
  TSkinnedForm::showEvent(event);
  if (g_firstShow) {
    // Asked from the message queue, so the question comes after the window
    // has finished showing.
    platform::PostWindowMessage(this, WM_ASK_UPDATE_CHECK, 0, 0);
    g_firstShow = false;
  }
  // Runs on every show, including the return from a feature window, so the main window comes back
  // in front.
  raise();
  activateWindow();
}

bool TMainForm::event(QEvent* event) {
  // The self-posted message arrives as a WindowMessageEvent. Every other message and event goes on
  // to the base class.
  if (event->type() == platform::WindowMessageEvent::EventType()) {
    auto* message = static_cast<platform::WindowMessageEvent*>(event);
    if (message->message == WM_ASK_UPDATE_CHECK) {
      AskUpdateCheck();
      return true;
    }
  }
  return TSkinnedForm::event(event);
}

void TMainForm::AskUpdateCheck() {
  CSettings settings;
  if (!settings.IsUpdateCheckDue()) return;
  // This question is modal. The Update window it may open stands over the main window rather than
  // hiding it.
  const int answer = SkinnedMessageBox(
      this, "Would you like to go online to check for the latest version of Nullifex?",
      "Check for Updates", ButtonsYesNo, IconQuestion);
  // Only the update window records a check; any other answer leaves the
  // check due, so it is offered again at the next start.
  if (answer == ResultYes) RunFeature(Feature::Update, false);
}

void TMainForm::RunFeature(Feature feature, bool hideMain) {
  const auto it = Factories().find(feature);
  // A feature with no factory, or with an empty one, does nothing at all, not even hiding the main
  // window.
  if (it == Factories().end() || !it->second) return;
  if (hideMain) hide();
  {
    // Scoped so the feature window is destroyed before the main window is shown again. A factory
    // that returns null skips exec but still brings the main window back.
    std::unique_ptr<QDialog> window = it->second(this);
    if (window) (void)window->exec();
  }
  if (hideMain) ShowNormalAgain(this);
}

void TMainForm::Button_WipeMediaClick() { RunFeature(Feature::WipeMedia, true); }
void TMainForm::Button_VerifyMediaClick() { RunFeature(Feature::VerifyMedia, true); }
void TMainForm::Button_ViewSectorsClick() { RunFeature(Feature::ViewSectors, true); }
void TMainForm::KTransToolsButtonMouseRelease() { RunFeature(Feature::Tools, false); }

void TMainForm::KTransHelpButtonMouseRelease() {
  // Built on the stack and destroyed when exec returns. F1 takes this same path.
  TForm_Help help(this);
  (void)help.exec();
}

void TMainForm::ButtonOKMouseRelease() { close(); }

void TMainForm::Label_BrandingClick() { OpenBrandingLink(ui_->Label_Branding); }
void TMainForm::Label_BrandingMouseEnter() { HoverBrandingLink(ui_->Label_Branding, true); }
void TMainForm::Label_BrandingMouseLeave() { HoverBrandingLink(ui_->Label_Branding, false); }

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // When RouteBrandingEvent returns true the event is consumed here. Otherwise it goes on to the
  // caption check.
  if (watched == ui_->Label_Branding &&
      RouteBrandingEvent(
          ui_->Label_Branding, event, [this] { Label_BrandingMouseEnter(); }, [this] { Label_BrandingMouseLeave(); },
          [this] { Label_BrandingClick(); })) {
    return true;
  }
  for (auto [words, button] : {std::pair<QLabel*, QAbstractButton*>{ui_->Label_Tools, ui_->KTransToolsButton},
                                std::pair<QLabel*, QAbstractButton*>{ui_->Label_Help, ui_->KTransHelpButton}}) {
    // Only mouse releases on a caption are handled here. Anything else tries the next pair and
    // then goes to the base class.
    if (watched != words || event->type() != QEvent::MouseButtonRelease) continue;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A release outside the caption, with a button other than left, or over a disabled button
    // (Tools without a factory) is swallowed without a click.
    if (mouse->button() == Qt::LeftButton && words->rect().contains(mouse->position().toPoint()) &&
        button->isEnabled()) {
      button->click();
    }
    return true;
  }
  return TSkinnedForm::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // The main window has no cancel button: Escape does not close it.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // F1 with any modifier held goes on to the base class.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    event->accept();
    KTransHelpButtonMouseRelease();
    return;
  }
  TSkinnedForm::keyPressEvent(event);
}
