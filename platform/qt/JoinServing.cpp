/*
 * Wakes a started worker, then polls it every millisecond while serving either queued meta-calls
 * or all non-input events until it finishes, and then joins it.
 */
#include "platform/qt/JoinServing.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/Thread.h"

namespace platform {

void JoinServing(Thread& worker, WhileJoining serve) {
  // A worker that never started skips the serving loop and goes straight to WaitFor.
  if (worker.Started()) {
    worker.Resume();
    while (!worker.Finished()) {
      if (serve == WhileJoining::kWorkerCalls) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
      } else {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  worker.WaitFor();
}

}  // namespace platform
