#include "widgets/SkinnedForm.h"

#include <QApplication>
#include <QWindow>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <algorithm>

#include "widgets/SkinWidgets.h"

namespace skin {
QFont BodyFont() {
  // Liberation Sans has Arial's metrics, so texts wrap and measure as the
  // layouts were designed.
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(13);
  return f;
}
}  // namespace skin

namespace {

// The skinned push buttons, check boxes and panels of the widget kit. A
// content panel is named Panel1 or PanelMessageWindow, or, where a window
// has several (the wizard's steps), carries the property skinPanel=true.
const char kStyleSheet[] = R"(
QFrame#Panel1, QFrame#PanelMessageWindow, QFrame[skinPanel="true"] {
  background: rgb(252, 251, 239);
  border: 1px solid rgb(14, 26, 54);
}
QFrame#Panel1 QLabel, QFrame#PanelMessageWindow QLabel, QFrame[skinPanel="true"] QLabel, QCheckBox { color: rgb(28, 34, 48); }
QPushButton {
  color: rgb(20, 32, 60);
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:0.5 #eef0f5, stop:1 #cfd6e4);
  border: 1px solid rgb(14, 26, 54);
  border-radius: 3px;
  padding: 0 6px;
}
QPushButton:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dfe8f8);
}
QPushButton:pressed {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #c6cfdf, stop:1 #e8ecf3);
}
QPushButton:focus { border: 1px solid rgb(226, 150, 28); }
QPushButton:default { border: 2px solid rgb(14, 26, 54); }
QPushButton:default:focus { border: 2px solid rgb(226, 150, 28); }
QPushButton:disabled {
  color: rgb(140, 146, 160);
  background: rgb(226, 228, 233);
  border: 1px solid rgb(110, 120, 144);
}
QComboBox {
  color: rgb(20, 32, 60);
  background: white;
  border: 1px solid rgb(14, 26, 54);
  border-radius: 2px;
  padding: 1px 6px;
}
QComboBox:focus { border: 1px solid rgb(226, 150, 28); }
QSlider:focus { border: 1px dotted rgb(226, 150, 28); }
QComboBox:disabled {
  color: rgb(140, 146, 160);
  background: rgb(226, 228, 233);
  border: 1px solid rgb(110, 120, 144);
}
)";

// Where the content panel of every window begins: the title bar's lower
// edge lies under it.
constexpr int kContentTop = 31;

bool HasAnchor(const QStringList& parts, const char* edge) {
  return parts.contains(QString::fromLatin1(edge), Qt::CaseInsensitive);
}

}  // namespace

void ShowNormalAgain(QWidget* window) {
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  // A window minimised once keeps asking the window manager to start it
  // iconified (its X window's WM_HINTS), even after the window manager gave
  // it back: hidden and shown again, it would come back minimised. A hidden
  // window is given a fresh native window instead.
  if (!window->isVisible() && window->windowHandle()) window->windowHandle()->destroy();
  window->show();
  window->raise();
  window->activateWindow();
}

TSkinnedForm::TSkinnedForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags((owner ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint);
  setFont(skin::BodyFont());
  setAttribute(Qt::WA_DeleteOnClose, false);
}

TSkinnedForm::~TSkinnedForm() = default;

void TSkinnedForm::SetupFrame(const FrameOptions& options) {
  options_ = options;
  setStyleSheet(QString::fromLatin1(kStyleSheet));

  auto panel = [this](const char* name, const char* image) {
    auto* p = new TImagePanel(this);
    p->setObjectName(QString::fromLatin1(name));
    p->setImage(QString::fromLatin1(image));
    return p;
  };
  titleBar_ = panel("ImagePanelTitleBar", ":/skin/titlebar.png");
  titleBar_->setObjectName(options.titleBarName);
  leftSide_ = panel("ImagePanelLeftSide", ":/skin/side_left.png");
  rightSide_ = panel("ImagePanelRightSide", ":/skin/side_right.png");
  bottomSide_ = panel("ImagePanelBottomSide", ":/skin/side_bottom.png");
  // Title bar and borders lie under the content panel, which overlaps the
  // title bar's lower edge.
  for (QWidget* w : {static_cast<QWidget*>(titleBar_), static_cast<QWidget*>(leftSide_),
                     static_cast<QWidget*>(rightSide_), static_cast<QWidget*>(bottomSide_)}) {
    w->lower();
  }

  static const char* cornerNames[4] = {"ImageTL", "ImageTR", "ImageBL", "ImageBR"};
  static const char* cornerImages[4] = {":/skin/corner_tl.png", ":/skin/corner_tr.png",
                                        ":/skin/corner_bl.png", ":/skin/corner_br.png"};
  for (int i = 0; i < 4; ++i) {
    corners_[i] = new QLabel(this);
    corners_[i]->setObjectName(QString::fromLatin1(cornerNames[i]));
    corners_[i]->setPixmap(QPixmap(QString::fromLatin1(cornerImages[i])));
    corners_[i]->resize(skin::kCornerSize, skin::kCornerSize);
    corners_[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    corners_[i]->raise();
  }

  titleLabel_ = new TTitleLabel(this);
  titleLabel_->setObjectName(QStringLiteral("MessageTitle"));
  titleLabel_->raise();
  SetTitle(options.title);

  auto imageButton = [this](const QString& name, const char* base) {
    auto* b = new TImageButton(this);
    b->setObjectName(name);
    b->setImage(QStringLiteral(":/skin/%1.png").arg(QLatin1String(base)));
    b->setHotImage(QStringLiteral(":/skin/%1_hot.png").arg(QLatin1String(base)));
    b->setDownImage(QStringLiteral(":/skin/%1_down.png").arg(QLatin1String(base)));
    b->resize(skin::kImageButtonSize, skin::kImageButtonSize);
    b->raise();
    return b;
  };
  if (!options.closeButtonName.isEmpty()) {
    closeButton_ = imageButton(options.closeButtonName, "close");
    closeButton_->setToolTip(tr("Close"));
    closeButton_->setAccessibleName(tr("Close"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { CloseButtonClick(); });
  }
  if (!options.minimizeButtonName.isEmpty()) {
    minimizeButton_ = imageButton(options.minimizeButtonName, "minimize");
    minimizeButton_->setToolTip(tr("Minimize"));
    minimizeButton_->setAccessibleName(tr("Minimize"));
    // Every window of the program goes to the task bar with the main one.
    connect(minimizeButton_, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
  }

  if (options.draggable) {
    AddDragSource(titleBar_);
    AddDragSource(titleLabel_);
  }

  dragging_ = false;
  resizeRect_ = std::make_unique<XA_ResizeRect>(this, -1, -1);
  CollectAnchors();
  LayoutFrame();
  ApplyRoundedRegion(width(), height());
  // The drawn frame has one size: see ResizeFrame.
  design_ = size();
  setFixedSize(size());
}

void TSkinnedForm::SetTitle(const QString& title) {
  if (titleLabel_) titleLabel_->setText(title);
  setWindowTitle(title);
}

void TSkinnedForm::ResizeFrame(int width, int height) {
  design_ = QSize(width, height);
  if (scroller_) {
    // The content grows or shrinks inside the scroll area as the window
    // would have; the window itself stays within the screen.
    scrolled_->resize(scrolledDesign_.size() + (design_ - designWhenScrolled_));
    FitIntoArea();
    return;
  }
  // Fixed: the window manager cannot stretch the drawn frame into empty
  // space or cut off the buttons along its bottom.
  setFixedSize(width, height);
  LayoutFrame();
  ApplyAnchors(this);
  ApplyRoundedRegion(width, height);
  if (isVisible()) FitIntoArea();
}

bool TSkinnedForm::IsFramePart(const QWidget* w) const {
  if (w == titleBar_ || w == leftSide_ || w == rightSide_ || w == bottomSide_ || w == titleLabel_ ||
      w == closeButton_ || w == minimizeButton_ || w == scroller_) {
    return true;
  }
  return std::find(std::begin(corners_), std::end(corners_), w) != std::end(corners_);
}

void TSkinnedForm::FitIntoArea() {
  QScreen* display = screen();
  if (!display || !titleBar_) return;
  const QRect area = display->availableGeometry();
  if (!scroller_) {
    if (design_.width() <= area.width() && design_.height() <= area.height()) return;
    MoveContentIntoScroller();
  }
  // As large as designed where the area allows, with room for the scroll
  // bar the other direction then needs.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
  const bool tall = design_.height() > area.height();
  const int wantedWidth = design_.width() + (tall ? bar : 0);
  const int w = std::min(wantedWidth, area.width());
  const int h = std::min(design_.height() + (w < wantedWidth ? bar : 0), area.height());
  // The content keeps its distances to the window's edges.
  const int right = designWhenScrolled_.width() - (scrolledDesign_.x() + scrolledDesign_.width());
  const int bottom = designWhenScrolled_.height() - (scrolledDesign_.y() + scrolledDesign_.height());
  scroller_->setGeometry(scrolledDesign_.x(), scrolledDesign_.y(), w - scrolledDesign_.x() - right,
                         h - scrolledDesign_.y() - bottom);
  setFixedSize(w, h);
  LayoutFrame();
  ApplyRoundedRegion(w, h);
  KeepOnScreen();
}

void TSkinnedForm::MoveContentIntoScroller() {
  // The Tab order of the controls is kept as it was.
  std::vector<QPointer<QWidget>> tabOrder;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) tabOrder.emplace_back(w);
  }
  std::vector<QWidget*> content;
  QRect bounds;
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // Pictures on the title bar (a message's icon) stay with the frame.
    if (!w || w->isWindow() || IsFramePart(w) || w->y() < kContentTop) continue;
    content.push_back(w);
    bounds |= w->geometry();
  }
  if (content.empty()) bounds = QRect(skin::kLeftSide, kContentTop, 1, 1);

  scroller_ = new QScrollArea(this);
  scroller_->setObjectName(QStringLiteral("ContentScroller"));
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setFocusPolicy(Qt::NoFocus);
  scrolled_ = new QWidget;
  scrolled_->setObjectName(QStringLiteral("ScrolledContent"));
  QPalette palette = scrolled_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(skin::kWindowColour));
  scrolled_->setPalette(palette);
  scrolled_->setAutoFillBackground(true);
  scroller_->viewport()->setPalette(palette);
  scroller_->viewport()->setAutoFillBackground(true);
  scrolled_->resize(bounds.size());
  for (QWidget* w : content) {
    const bool shown = !w->isHidden();
    const QRect place = w->geometry().translated(-bounds.topLeft());
    w->setParent(scrolled_);
    w->setGeometry(place);
    w->setVisible(shown);
  }
  // Anchored controls now follow the scrolled content's edges, which move
  // as the window's would have.
  for (Anchored& a : anchored_) {
    if (a.widget && a.widget->parentWidget() == scrolled_) {
      a.design = a.widget->geometry();
      a.parentDesign = bounds.size();
    }
  }
  scrolled_->installEventFilter(this);
  scroller_->setWidget(scrolled_);
  scrolledDesign_ = bounds;
  designWhenScrolled_ = design_;
  // Over the title bar's lower edge and the sides, as the content panel
  // was; under the corners, the title and the title-bar buttons.
  scroller_->lower();
  for (QWidget* w : {static_cast<QWidget*>(titleBar_), static_cast<QWidget*>(leftSide_),
                     static_cast<QWidget*>(rightSide_), static_cast<QWidget*>(bottomSide_)}) {
    w->lower();
  }
  scroller_->show();
  for (size_t i = 1; i < tabOrder.size(); ++i) {
    if (tabOrder[i - 1] && tabOrder[i]) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }
}

void TSkinnedForm::AddDragSource(QWidget* source) {
  if (!source) return;
  source->installEventFilter(this);
  dragSources_.emplace_back(source);
}

void TSkinnedForm::LayoutFrame() {
  if (!titleBar_) return;
  const int w = width(), h = height();
  const int c = skin::kCornerSize;
  titleBar_->setGeometry(0, 0, w, skin::kTitleBarHeight);
  leftSide_->setGeometry(0, skin::kTitleBarHeight, skin::kLeftSide, h - skin::kTitleBarHeight);
  rightSide_->setGeometry(w - skin::kRightSide, skin::kTitleBarHeight, skin::kRightSide,
                          h - skin::kTitleBarHeight);
  bottomSide_->setGeometry(0, h - skin::kBottomSide, w, skin::kBottomSide);
  corners_[0]->move(0, 0);
  corners_[1]->move(w - c, 0);
  corners_[2]->move(0, h - c);
  corners_[3]->move(w - c, h - c);
  // The visible title bar ends where the content panel begins (31).
  const int buttonTop = 4;
  int right = w - 6;
  if (closeButton_) {
    right -= skin::kImageButtonSize;
    closeButton_->move(right, buttonTop);
    right -= 2;
  }
  if (minimizeButton_) {
    right -= skin::kImageButtonSize;
    minimizeButton_->move(right, buttonTop);
    right -= 2;
  }
  titleLabel_->setGeometry(options_.titleLeft, 3, right - options_.titleLeft - 4, 25);
}

void TSkinnedForm::ApplyRoundedRegion(int width, int height) {
  // The outline spans (0, 0) to (width + 1, height + 1), right and bottom
  // exclusive, so the whole window is inside it apart from the corners.
  constexpr int kEllipse = 15;
  const int w = width + 1, h = height + 1;
  if (w <= kEllipse || h <= kEllipse) {
    clearMask();
    return;
  }
  QRegion region(kEllipse / 2, 0, w - 2 * (kEllipse / 2), h);
  region += QRegion(0, kEllipse / 2, w, h - 2 * (kEllipse / 2));
  region += QRegion(0, 0, kEllipse, kEllipse, QRegion::Ellipse);
  region += QRegion(w - kEllipse, 0, kEllipse, kEllipse, QRegion::Ellipse);
  region += QRegion(0, h - kEllipse, kEllipse, kEllipse, QRegion::Ellipse);
  region += QRegion(w - kEllipse, h - kEllipse, kEllipse, kEllipse, QRegion::Ellipse);
  setMask(region.intersected(QRegion(0, 0, width, height)));
}

void TSkinnedForm::ImagePanelTitleBarMouseDown(QWidget*, Qt::MouseButton, Qt::MouseButtons shift,
                                               int x, int y) {
  dragging_ = shift.testFlag(Qt::LeftButton);
  if (dragging_ && QGuiApplication::platformName() == QLatin1String("wayland") && windowHandle() &&
      !resizeRect_->IsTracking()) {
    // A Wayland client can neither place its own windows nor an outline on
    // the screen; the compositor moves the window instead, for this press.
    if (windowHandle()->startSystemMove()) {
      dragging_ = false;
      return;
    }
  }
  if (dragging_) resizeRect_->BeginTrack(rmMove, x, y);
}

void TSkinnedForm::ImagePanelTitleBarMouseMove(QWidget*, Qt::MouseButtons, int x, int y) {
  if (dragging_) resizeRect_->TrackTo(x, y);
}

void TSkinnedForm::ImagePanelTitleBarMouseUp(QWidget*, Qt::MouseButton, Qt::MouseButtons shift, int,
                                             int) {
  dragging_ = shift.testFlag(Qt::LeftButton);
  if (!dragging_) resizeRect_->EndTrack();
}

bool TSkinnedForm::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
      type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
    auto* source = qobject_cast<QWidget*>(watched);
    bool isSource = false;
    for (const auto& s : dragSources_) isSource = isSource || s == source;
    if (isSource && resizeRect_) {
      auto* me = static_cast<QMouseEvent*>(event);
      const QPoint pos = me->position().toPoint();
      // Qt reports the buttons held after the event: a press includes the
      // pressed button, a release no longer holds the released one, as
      // the drag rules expect.
      if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        ImagePanelTitleBarMouseDown(source, me->button(), me->buttons(), pos.x(), pos.y());
      } else if (type == QEvent::MouseMove) {
        ImagePanelTitleBarMouseMove(source, me->buttons(), pos.x(), pos.y());
      } else {
        ImagePanelTitleBarMouseUp(source, me->button(), me->buttons(), pos.x(), pos.y());
      }
      return true;
    }
  }
  if (type == QEvent::Resize) {
    if (auto* w = qobject_cast<QWidget*>(watched)) ApplyAnchors(w);
  }
  return QDialog::eventFilter(watched, event);
}

void TSkinnedForm::CollectAnchors() {
  anchored_.clear();
  const auto children = findChildren<QWidget*>();
  std::vector<QWidget*> parents;
  for (QWidget* w : children) {
    const QVariant v = w->property("anchors");
    if (!v.isValid()) continue;
    const QStringList parts = v.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString& p : parts) trimmed << p.trimmed();
    QWidget* parent = w->parentWidget();
    if (!parent) continue;
    anchored_.push_back({w, w->geometry(), parent->size(), HasAnchor(trimmed, "left"),
                         HasAnchor(trimmed, "top"), HasAnchor(trimmed, "right"),
                         HasAnchor(trimmed, "bottom")});
    if (parent != this && std::find(parents.begin(), parents.end(), parent) == parents.end()) {
      parents.push_back(parent);
      parent->installEventFilter(this);
    }
  }
}

void TSkinnedForm::ApplyAnchors(QWidget* parent) {
  for (const Anchored& a : anchored_) {
    if (!a.widget || a.widget->parentWidget() != parent) continue;
    const int dw = parent->width() - a.parentDesign.width();
    const int dh = parent->height() - a.parentDesign.height();
    QRect g = a.design;
    const bool l = a.left || !a.right, t = a.top || !a.bottom;
    if (l && a.right) g.setWidth(a.design.width() + dw);
    else if (!l) g.moveLeft(a.design.left() + dw);
    if (t && a.bottom) g.setHeight(a.design.height() + dh);
    else if (!t) g.moveTop(a.design.top() + dh);
    if (a.widget->geometry() != g) {
      a.widget->setGeometry(g);
      ApplyAnchors(a.widget);  // its own anchored controls, also while hidden
    }
  }
}

void TSkinnedForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutFrame();
  ApplyAnchors(this);
  // Every resize keeps the outline rounded at the new size.
  if (titleBar_) ApplyRoundedRegion(width(), height());
}

void TSkinnedForm::showEvent(QShowEvent* event) {
  if (!placed_) {
    // Centred on the owner, a window without one on the screen.
    placed_ = true;
    FitIntoArea();
    QRect area;
    // A hidden owner (the main window while a feature window is up) still
    // has its place on the screen.
    if (QWidget* owner = parentWidget(); owner && owner->window()->testAttribute(Qt::WA_WState_Created)) {
      area = owner->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
      area = screen->availableGeometry();
    }
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
    KeepOnScreen();
  }
  QDialog::showEvent(event);
}

void TSkinnedForm::KeepOnScreen() {
  QScreen* display = screen();
  if (!display) return;
  const QRect area = display->availableGeometry();
  QRect placed = frameGeometry();
  // Right and bottom edges first, then left and top: a window larger than
  // the area keeps its title bar and its left edge on the screen.
  if (placed.right() > area.right()) placed.moveRight(area.right());
  if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
  if (placed.left() < area.left()) placed.moveLeft(area.left());
  if (placed.top() < area.top()) placed.moveTop(area.top());
  if (placed.topLeft() != frameGeometry().topLeft()) move(placed.topLeft());
}

void TSkinnedForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgb(skin::kWindowColour));
}

void TSkinnedForm::CloseButtonClick() { close(); }

void TSkinnedForm::reject() { done(ResultCancel); }

void TSkinnedForm::accept() { done(ResultOk); }

void TSkinnedForm::HideWhile(const std::function<void()>& run) {
  // QWidget's own hide: QDialog's also leaves the modal loop of exec().
  QWidget::setVisible(false);
  run();
  show();
}
