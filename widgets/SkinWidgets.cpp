/*
 * Paints the skin's building blocks: a tiled-image panel, a shadowed title label, a button drawn
 * from three images, and a looping animation over a QMovie. Each image setter stores the path,
 * loads the pixmap and calls update(), so the next paint uses the new image. TAnimate keeps a
 * from/to frame range, and its frameChanged handler jumps back to the range's start.
 */
#include "widgets/SkinWidgets.h"

#include <QKeyEvent>
#include <QPainter>

TImagePanel::TImagePanel(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel, either with the tiled image or the window colour, so Qt need not
  // erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImagePanel::setImage(const QString& path) {
  imagePath_ = path;
  pixmap_ = QPixmap(path);
  update();
}

void TImagePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A path that fails to load leaves a null pixmap; the panel is still filled, because the opaque
  // attribute skips erasing.
  if (pixmap_.isNull()) {
    p.fillRect(rect(), palette().window());
    return;
  }
  p.drawTiledPixmap(rect(), pixmap_);
}

TTitleLabel::TTitleLabel(QWidget* parent) : QLabel(parent) {
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(14);
  setFont(f);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TTitleLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  const QRect r = contentsRect();
  // One pixel less than the width leaves room for the shadow drawn one pixel right; a longer title
  // ends in an ellipsis.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width() - 1);
  p.setPen(QColor(8, 18, 40));
  // The dark copy, offset by (1, 1), is drawn first so the white text lies on top of it.
  p.drawText(r.translated(1, 1), static_cast<int>(alignment()), shown);
  p.setPen(Qt::white);
  p.drawText(r, static_cast<int>(alignment()), shown);
}

TImageButton::TImageButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void TImageButton::setImage(const QString& path) {
  paths_[0] = path;
  pixmaps_[0] = QPixmap(path);
  update();
}
void TImageButton::setHotImage(const QString& path) {
  paths_[1] = path;
  pixmaps_[1] = QPixmap(path);
  update();
}
void TImageButton::setDownImage(const QString& path) {
  paths_[2] = path;
  pixmaps_[2] = QPixmap(path);
  update();
}

QSize TImageButton::sizeHint() const {
  // Without a normal image the button asks for 23 by 23 pixels.
  return pixmaps_[0].isNull() ? QSize(23, 23) : pixmaps_[0].size();
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPixmap* pix = &pixmaps_[0];
  // The pressed image wins while the button is down. Otherwise the hot image is used under the
  // mouse, or while down with no pressed image. A missing image falls back to the normal one.
  if (isDown() && !pixmaps_[2].isNull()) pix = &pixmaps_[2];
  else if ((hot_ || isDown()) && !pixmaps_[1].isNull()) pix = &pixmaps_[1];
  if (!isEnabled()) p.setOpacity(0.45);
  // Centred with integer division: a 23-pixel widget and a 20-pixel image give an offset of 1.
  p.drawPixmap((width() - pix->width()) / 2, (height() - pix->height()) / 2, *pix);
  if (hasFocus()) {
    // The same orange as a focused push button's frame.
    p.setOpacity(1.0);
    p.setPen(QPen(QColor(226, 150, 28), 1, Qt::DotLine));
    // Shrinking by one pixel keeps the right and bottom lines of the frame inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TImageButton::keyPressEvent(QKeyEvent* event) {
  // Enter would otherwise reach the window and press its default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A disabled button still accepts the key, so the window's default button is not pressed.
    if (isEnabled()) click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void TImageButton::enterEvent(QEnterEvent* event) {
  hot_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

TAnimate::TAnimate(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignCenter);
  movie_.setCacheMode(QMovie::CacheAll);  // so a loop can jump back
  connect(&movie_, &QMovie::frameChanged, this, &TAnimate::FrameChanged);
}

QString TAnimate::ResourcePath(int number) {
  // Number 129 gives ":/skin/anim129.gif".
  return QStringLiteral(":/skin/anim%1.gif").arg(number);
}

void TAnimate::setResourceNumber(int number) {
  movie_.stop();
  number_ = number;
  movie_.setFileName(ResourcePath(number));
  setMovie(&movie_);
  // Shows frame 0 held still until Play is called.
  Seek(0);
}

void TAnimate::Play(int fromFrame, int toFrame) {
  from_ = std::max(0, fromFrame);
  // A negative toFrame means the last frame. With 10 frames, toFrame 20 gives 9. If frameCount is
  // 0, to_ becomes -1 and FrameChanged never loops.
  to_ = toFrame < 0 ? movie_.frameCount() - 1 : std::min(toFrame, movie_.frameCount() - 1);
  if (movie_.state() != QMovie::Running) movie_.start();
  movie_.jumpToFrame(from_);
}

void TAnimate::Stop() {
  // Paused, not stopped: the current frame stays shown, and FrameChanged's Running check stops the
  // loop.
  movie_.setPaused(true);
}

void TAnimate::Seek(int frame) {
  // The movie is started and paused at once, so the jumped-to frame is held still.
  if (movie_.state() == QMovie::NotRunning) {
    movie_.start();
    movie_.setPaused(true);
  }
  movie_.jumpToFrame(frame);
}

void TAnimate::FrameChanged(int frame) {
  if (movie_.state() != QMovie::Running || to_ < 0) return;
  // With from 2 and to 5, frame 6 jumps back to 2.
  if (frame > to_ || frame < from_) movie_.jumpToFrame(from_);
}
