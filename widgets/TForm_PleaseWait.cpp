#include "widgets/TForm_PleaseWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>

#include "ui_TForm_PleaseWait.h"

namespace {
constexpr int kExposeWaitMs = 1000;
}  // namespace

TForm_PleaseWait::TForm_PleaseWait(QWidget* owner)
    : TSkinnedForm(owner), ui_(std::make_unique<Ui::TForm_PleaseWait>()) {
  ui_->setupUi(this);
  FrameOptions frame;
  frame.title = QStringLiteral("Initializing Drive");
  frame.titleLeft = 33;
  SetupFrame(frame);
  ui_->ImageInfo->raise();
}

TForm_PleaseWait::~TForm_PleaseWait() = default;

void TForm_PleaseWait::ShowNow() {
  show();
  raise();
  // An X server maps and exposes the window after show() has returned, and
  // a window not yet exposed cannot be painted: one round of events is not
  // enough, and the caller blocks next. So wait for the exposure (briefly:
  // a window system that never reports it must not hold the program), then
  // paint and let the paint reach the screen.
  QElapsedTimer clock;
  clock.start();
  while (!(windowHandle() && windowHandle()->isExposed()) && clock.elapsed() < kExposeWaitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QThread::msleep(1);
  }
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
