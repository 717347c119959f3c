#pragma once
// The application of a window test that needs a real X server and a window
// manager: the suite's own Xvfb with openbox (tests/fixtures/XDisplay), and
// a QApplication on it once openbox takes windows.
#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fixtures/XDisplay.h"
#include "tests/widgets/GuiTest.h"

namespace guitest {

struct Desktop {
  std::unique_ptr<fixtures::XDisplay> display;
  QApplication* app = nullptr;
  // Set instead of `app`: a tool is missing (the tests skip), or the
  // servers did not come up (the tests fail; a failed suite set-up would
  // make gtest skip them, which would hide it).
  std::string missing, broken;

  // Before the program ends: the application goes before its server.
  void Stop() {
    delete app;
    app = nullptr;
    display.reset();
  }
};

// `name`: the application's name (argv[0]), alive as long as the program.
inline void StartDesktop(Desktop& d, char* name, const std::string& openboxRc,
                         const std::string& screen = "1024x768") {
  using namespace std::chrono_literals;
  PrivateFolders();
  auto start = fixtures::XDisplay::Launch(openboxRc, screen);
  if (!start.display) {
    (start.unavailable ? d.missing : d.broken) = start.message;
    return;
  }
  d.display = std::move(start.display);
  setenv("DISPLAY", d.display->name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char* argv[] = {name, nullptr};
  d.app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Openbox sets its check window before it has finished starting, and a
  // window whose map request comes in that moment is never taken (seen on
  // a loaded machine: openbox idle, the window unmapped for a minute). A
  // first window of the suite's own, shown again until openbox maps it,
  // shows that openbox takes windows now.
  QWidget probe;
  probe.resize(50, 50);
  bool mapped = false;
  for (int attempt = 0; attempt < 12 && !mapped; ++attempt) {
    probe.hide();
    probe.show();
    mapped = WaitUntil([&] { return probe.windowHandle() && probe.windowHandle()->isExposed(); }, 5s);
  }
  probe.hide();
  if (!mapped) d.broken = "openbox did not map a window within a minute: " + d.display->Report();
}

}  // namespace guitest
