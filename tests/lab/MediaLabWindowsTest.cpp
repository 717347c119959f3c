// The windows on real block devices of the media lab, where the window is
// the subject: the sector viewer over a sector the medium cannot read, the
// wipe and verify windows while the drive holds a request for a long time,
// the verify window when its drive goes away, and the wipe and verify
// windows' rate and time left on slow media.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QWindow>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MediaLab.h"
#include "tests/widgets/GuiTest.h"
#include "ui_TForm_ViewSectors.h"
#include "verify/TForm_VerifyDrive.h"
#include "viewer/TForm_ViewSectors.h"
#include "widgets/DriveList.h"
#include "wipe/TForm_Wiper.h"

namespace {

using fixtures::MediaLab;
using fixtures::MediaPlan;
using guitest::ModalWatcher;
using guitest::Pump;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kMiB = 1u << 20;

class MediaLabWindows : public guitest::GuiTest {};

TEST_F(MediaLabWindows, TheSectorViewerShowsAnUnreadableSectorAndTheNextOneNormally) {
  MediaPlan plan;
  plan.sizeBytes = 2 * kMiB;
  plan.badOnRead = {1400};
  NFX_LAB(lab, plan);
  ASSERT_TRUE(fixtures::FillRandom(lab.image(), 0, plan.sizeBytes, 9));
  SetDriveListSource(MappedDriveListSource());
  guitest::WriteDword("DNS", 1);  // no explanation box

  auto view = std::make_unique<TForm_ViewSectors>(nullptr, nullptr, 'E');
  view->SetOpenPause(0ms);
  view->show();
  Pump(30);
  QTest::mouseClick(view->ui()->Button_ViewSectors, Qt::LeftButton);
  Pump(10);
  auto* ui = view->ui();
  ASSERT_EQ(ui->Label_MaxSector->text(), "4,095");
  QTest::keyClicks(ui->Edit_CurSector, "1400");
  QTest::keyClick(ui->Edit_CurSector, Qt::Key_Return);
  Pump(5);
  EXPECT_EQ(ui->Memo_SectorContents->toPlainText(),
            "\n\n\nDisk errors encountered at sector 1,400.\nThis sector appears to be damaged and is not usable.");
  ASSERT_TRUE(ui->Button_Next->isEnabled());
  QTest::mouseClick(ui->Button_Next, Qt::LeftButton);
  Pump(5);
  EXPECT_EQ(view->CurrentSector(), 1401u);
  // The next sector is read and shown as a dump: 32 lines of 16 bytes.
  EXPECT_EQ(ui->Memo_SectorContents->toPlainText().split(QLatin1Char('\n')).size(), 32);
}

// How a window is asked to stop: its own button, or its close button on
// the title bar.
struct StopWay {
  const char* name;
  std::function<void(QWidget*)> press;
};

void PrintTo(const StopWay& way, std::ostream* os) { *os << way.name; }

QLabel* Label(QWidget* window, const char* name) { return window->findChild<QLabel*>(QString::fromLatin1(name)); }

// What a run on a stalling drive saw: the question came while the drive held
// the request, No kept the run going, and after Yes the window's own loop
// kept turning until the drive answered (two seconds later) and the run
// ended.
struct StallRun {
  int questions = 0;
  bool heldWhenAsked = false, runningAfterNo = false;
  Clock::time_point firstPressAt{}, askedAt{}, yesAt{}, releasedAt{}, endedAt{};
  Clock::duration longestGap{};
};

// Drives the stop of a run on `window` through `way` while `lab` holds a
// request: presses once the stall has begun, answers the first question
// No and the second Yes, and lets the drive answer two seconds after the
// Yes, from another thread (the window's may be waiting). `running` says
// whether the run is still going, `questionTitle` is the stop question's.
class StallDriver {
 public:
  StallDriver(MediaLab& lab, QWidget* window, const StopWay& way, std::function<bool()> running,
              QString questionTitle)
      : lab_(lab), window_(window), way_(way), running_(std::move(running)), title_(std::move(questionTitle)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Tick(); });
    poll_.start(10);
  }
  ~StallDriver() {
    if (releaser_.joinable()) releaser_.join();
  }
  // A box that is not the stop question (the one that says the run was
  // stopped): handed to `other`.
  void OnOtherBox(std::function<void(QWidget*)> other) { other_ = std::move(other); }
  const StallRun& run() const { return run_; }
  // Records the end once the run is over.
  void Tick() {
    const auto now = Clock::now();
    if (run_.yesAt != Clock::time_point{} && run_.endedAt == Clock::time_point{}) {
      if (lastTick_ != Clock::time_point{}) run_.longestGap = std::max(run_.longestGap, now - lastTick_);
      if (!running_()) run_.endedAt = now;
    }
    lastTick_ = now;
    if (run_.firstPressAt == Clock::time_point{} && lab_.StallBegun()) {
      run_.firstPressAt = now;
      QTimer::singleShot(0, window_, [this] { way_.press(window_); });
    }
  }

  ModalWatcher watcher{[this](QWidget* box) {
    if (box == window_) return;
    if (box->windowTitle() != title_) {
      if (other_) other_(box);
      return;
    }
    ++run_.questions;
    if (run_.questions == 1) {
      run_.askedAt = Clock::now();
      run_.heldWhenAsked = lab_.StallBegun() && !lab_.StallEnded();
      QTimer::singleShot(0, box, [box] { QTest::mouseClick(guitest::Button(box, "Button_No"), Qt::LeftButton); });
      // Asked again a moment after No, the run still going.
      QTimer::singleShot(300, window_, [this] {
        run_.runningAfterNo = running_() && window_->isVisible();
        way_.press(window_);
      });
      return;
    }
    run_.yesAt = Clock::now();
    QTimer::singleShot(0, box, [box] { QTest::mouseClick(guitest::Button(box, "Button_Yes"), Qt::LeftButton); });
    releaser_ = std::thread([this] {
      std::this_thread::sleep_for(2s);
      run_.releasedAt = Clock::now();
      lab_.EndStall();
    });
  }};

 private:
  MediaLab& lab_;
  QWidget* window_;
  StopWay way_;
  std::function<bool()> running_;
  QString title_;
  std::function<void(QWidget*)> other_;
  StallRun run_;
  QTimer poll_;
  Clock::time_point lastTick_{};
  std::thread releaser_;
};

void ExpectStoppedWhenTheDriveAnswered(const StallRun& r) {
  EXPECT_EQ(r.questions, 2);
  EXPECT_TRUE(r.heldWhenAsked) << "the question comes while the drive still holds the request";
  EXPECT_LT(r.askedAt - r.firstPressAt, 3s);
  EXPECT_TRUE(r.runningAfterNo) << "No keeps the window and the run";
  ASSERT_NE(r.endedAt, Clock::time_point{}) << "the run did not end";
  // The window kept drawing while its worker waited for the drive. A
  // window that waited with it would stand still from the Yes until the
  // drive answers two seconds later; below that, room for a busy machine
  // (0.8 s was seen under load).
  EXPECT_LT(r.longestGap, 1500ms);
  // Stopped once the drive answered, not before it.
  EXPECT_GT(r.endedAt, r.releasedAt);
  EXPECT_LT(r.endedAt - r.releasedAt, 10s);
}

const StopWay kWipeStops[] = {
    {"CancelButton", [](QWidget* w) { QTest::mouseClick(guitest::Button(w, "Button_Cancel"), Qt::LeftButton); }},
    {"TitleBarClose", [](QWidget* w) { w->windowHandle()->close(); }},
};

class MediaLabWipeStall : public MediaLabWindows, public ::testing::WithParamInterface<StopWay> {};

TEST_P(MediaLabWipeStall, TheWindowAsksWhileTheDriveHoldsAWriteAndStopsWhenItAnswers) {
  NFX_LAB(lab, fixtures::WriteStallPlan(4 * kMiB, 2 * kMiB, 30));
  FormatWhenFinished = false;

  TForm_Wiper w(nullptr);
  WipeOptions o;
  o.driveLetter = 'e';
  o.volumeLabel = "CLEANED";
  o.overwriteCount = 3;
  ASSERT_TRUE(w.StartWipe(o));

  StallDriver driver(lab, &w, GetParam(), [&w] { return w.HasThread() && w.isVisible(); }, "Warning");
  QString after;
  driver.OnOtherBox([&](QWidget* box) {
    // The box that says the drive was left partly overwritten.
    after = box->windowTitle();
    QTimer::singleShot(0, box, [box] { QTest::mouseClick(guitest::Button(box, "Button_Ok"), Qt::LeftButton); });
  });
  const auto started = Clock::now();
  QTimer::singleShot(60000, &w, [&w] { w.done(ResultCancel); });  // a hang fails below instead of holding the suite
  (void)w.exec();
  driver.Tick();

  ExpectStoppedWhenTheDriveAnswered(driver.run());
  EXPECT_EQ(after, "Wipe Cancelled");
  EXPECT_LT(Clock::now() - started, 30s) << "closed long before the stall's 30 s";
  EXPECT_FALSE(w.HasThread());
  // Stopped in pass 1: the second pattern never reached the medium.
  EXPECT_EQ(fixtures::ReadFile(lab.image()).find('\xFF'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, MediaLabWipeStall, ::testing::ValuesIn(kWipeStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A verify window over the lab's drive map, shown and drawn once.
std::unique_ptr<TForm_VerifyDrive> ShowVerifyWindow() {
  SetDriveListSource(MappedDriveListSource());
  auto window = std::make_unique<TForm_VerifyDrive>(nullptr);
  window->show();
  Pump(20);
  return window;
}

// Picks drive E: in the verify window's list and starts a full run.
void VerifyDriveE(TForm_VerifyDrive& window) {
  auto* combo = window.findChild<TDriveComboBox*>("DriveComboBox1");
  ASSERT_NE(combo, nullptr);
  const int item = combo->findText(QStringLiteral("E:"), Qt::MatchStartsWith);
  ASSERT_GE(item, 0) << "E: is not listed";
  combo->setCurrentIndex(item);
  emit combo->activated(item);
  QTest::mouseClick(guitest::Button(&window, "Button_Verify"), Qt::LeftButton);
}

const StopWay kVerifyStops[] = {
    {"StopButton", [](QWidget* w) { QTest::mouseClick(guitest::Button(w, "Button_Cancel"), Qt::LeftButton); }},
    {"TitleBarClose",
     [](QWidget* w) { QTest::mouseClick(w->findChild<QAbstractButton*>("KTransButton3"), Qt::LeftButton); }},
};

class MediaLabVerifyStall : public MediaLabWindows, public ::testing::WithParamInterface<StopWay> {};

TEST_P(MediaLabVerifyStall, TheWindowKeepsDrawingAndStopsWhenTheDriveAnswers) {
  NFX_LAB(lab, fixtures::ReadStallPlan(4 * kMiB, 2 * kMiB, 30));
  const auto shown = ShowVerifyWindow();
  TForm_VerifyDrive& window = *shown;
  const bool titleBar = std::string(GetParam().name) == "TitleBarClose";
  // Going until its end is shown (a stop handles the run's last messages
  // after the worker is gone), or until the window is closed.
  auto running = [&window] {
    return window.isVisible() && !guitest::Button(&window, "Button_Verify")->isEnabled();
  };
  StallDriver driver(lab, &window, GetParam(), running, "Stop Drive Verification");
  driver.OnOtherBox([](QWidget* box) { ADD_FAILURE() << "unexpected box: " << box->windowTitle().toStdString(); });
  const auto started = Clock::now();
  VerifyDriveE(window);
  ASSERT_NE(window.Thread(), nullptr);
  // The drive is open: the stall comes in the scan.
  lab.ArmStall();
  while (Clock::now() - started < 60s && running()) Pump(10);
  driver.Tick();
  Pump(50);  // the run's last messages

  ExpectStoppedWhenTheDriveAnswered(driver.run());
  EXPECT_LT(Clock::now() - started, 30s) << "stopped long before the stall's 30 s";
  if (titleBar) {
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), ResultCancel);
  } else {
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Label(&window, "Label_Progress")->text(), "Cancelled");
    EXPECT_NE(Label(&window, "Label_Report")->text(), "100% clean");
    EXPECT_TRUE(guitest::Button(&window, "Button_Verify")->isEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MediaLabVerifyStall, ::testing::ValuesIn(kVerifyStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A verify whose stick is pulled out a quarter of the way through: the
// window names the drive as not ready, not as too dirty to go on, within
// seconds, and never calls it clean.
TEST_F(MediaLabWindows, AVerifyWhoseDriveGoesAwaySaysItIsNotReadyAndNotClean) {
  NFX_LAB(lab, fixtures::SlowPlan(4 * kMiB, 16'000'000));
  const auto shown = ShowVerifyWindow();
  TForm_VerifyDrive& window = *shown;
  QStringList titles, bodies;
  ModalWatcher watcher([&](QWidget* box) {
    if (box == &window) return;
    titles << box->windowTitle();
    if (auto* body = box->findChild<QLabel*>("MessageBody")) bodies << body->text();
    // The unread sectors are listed: the offer to view them is declined.
    QPushButton* no = guitest::Button(box, "Button_No");
    guitest::AnswerFromItsLoop(box, no && no->isVisible() ? ResultNo : ResultOk);
  });
  VerifyDriveE(window);
  ASSERT_NE(window.Thread(), nullptr);
  auto ended = [&window] { return guitest::Button(&window, "Button_Verify")->isEnabled(); };
  auto* meter = window.findChild<QProgressBar*>("Progress_Verify");
  ASSERT_TRUE(guitest::WaitUntil([&] { return meter->value() >= 25 || ended(); }, 120s));
  ASSERT_FALSE(ended()) << "the run ended before its drive went";
  lab.Pull();
  const auto vanished = Clock::now();
  ASSERT_TRUE(guitest::WaitUntil(ended, 60s));
  EXPECT_LT(Clock::now() - vanished, 10s);
  Pump(20);

  // First the cause, once; then at most the offer to view what could not
  // be read.
  ASSERT_FALSE(titles.isEmpty());
  EXPECT_EQ(titles[0], QStringLiteral("Drive Not Ready")) << titles.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(titles.count(QStringLiteral("Drive Not Ready")), 1);
  EXPECT_LE(titles.size(), 2) << titles.join(QStringLiteral(" | ")).toStdString();
  ASSERT_FALSE(bodies.isEmpty());
  EXPECT_TRUE(bodies[0].startsWith(QStringLiteral("Failed to access the drive."))) << bodies[0].toStdString();
  for (const QString& body : bodies) EXPECT_FALSE(body.contains(QStringLiteral("too many"))) << body.toStdString();
  // What could not be read counts as not clean.
  EXPECT_NE(Label(&window, "Label_DriveStatusText")->text(), "Clean");
  EXPECT_EQ(Label(&window, "Label_Progress")->text(), "Cancelled");
  EXPECT_NE(Label(&window, "Label_Report")->text(), "100% clean");
}

// The rate and time left under the wipe and verify windows' meters on a
// slow medium, against what the medium did: its own account of what it
// served (RateFault), the time left from when the window saw the pass end.
// Checked once a tenth of the pass is done.
struct SlowMedium {
  const char* name;
  uint64_t bitsPerSecond;
  uint32_t latencyMs;
  // The verify's medium: its read-ahead keeps two runs of a megabyte in
  // flight and counts them as they come, so its figure moves in lumps, and
  // a tenth of the pass must span many of them and of the meter's
  // half-second refreshes.
  uint64_t verifyBytes;
};
void PrintTo(const SlowMedium& medium, std::ostream* os) { *os << medium.name; }
class MediaLabWindowRate : public MediaLabWindows, public ::testing::WithParamInterface<SlowMedium> {};

struct RateReading {
  double at;  // on the server's clock
  int percent;
  QString text;
};

// Each reading past a tenth of the pass against what the medium served of
// its requests of `op` from index `first` on, and the time the pass really
// took to end; returns how many were checked.
int CheckReadings(const std::vector<RateReading>& readings, const std::vector<MediaLab::Request>& requests, size_t first,
                  MediaLab::Request::Op op, double passEnded, const char* window) {
  int checked = 0;
  for (const auto& r : readings) {
    if (r.percent < 10 || r.percent >= 100 || r.text.isEmpty()) continue;
    const std::string text = r.text.toStdString();
    const auto shown = fixtures::ParseShownRate(text);
    if (!shown) {
      ADD_FAILURE() << window << ": " << text;
      continue;
    }
    ++checked;
    const std::string fault = fixtures::RateFault(*shown, r.at, passEnded - r.at, requests, first, op);
    EXPECT_EQ(fault, "") << window << ": " << text << " at " << r.percent << " %";
  }
  return checked;
}

TEST_P(MediaLabWindowRate, TheWipeWindowShowsTheMediumsRateAndTimeLeftWithinTenPercent) {
  const SlowMedium m = GetParam();
  NFX_LAB(lab, fixtures::MeteredPlan(12 * kMiB, m.bitsPerSecond, m.latencyMs));
  FormatWhenFinished = false;
  SetDriveListSource(MappedDriveListSource());
  using Op = MediaLab::Request::Op;

  // One pass of the wipe window.
  const size_t beforeWipe = lab.Requests().size();
  std::vector<RateReading> wipeReadings;
  double wipeEnded = 0;
  {
    TForm_Wiper w(nullptr);
    WipeOptions o;
    o.driveLetter = 'e';
    o.volumeLabel = "CLEANED";
    o.overwriteCount = 1;
    ASSERT_TRUE(w.StartWipe(o));
    ModalWatcher watcher([&](QWidget* box) {
      if (box != &w) ADD_FAILURE() << "unexpected box: " << box->windowTitle().toStdString();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const int percent = w.findChild<QProgressBar*>("ProgressWipe")->value();
      if (percent >= 100 && wipeEnded == 0) wipeEnded = MediaLab::ServerNow();
      QLabel* label = Label(&w, "Label_Rate");
      if (wipeEnded == 0 && label->isVisibleTo(&w) &&
          (wipeReadings.empty() || wipeReadings.back().text != label->text())) {
        wipeReadings.push_back({MediaLab::ServerNow(), percent, label->text()});
      }
      if (guitest::Button(&w, "Button_Ok")->isEnabled()) {
        QTimer::singleShot(0, &w, [&w] { QTest::mouseClick(guitest::Button(&w, "Button_Ok"), Qt::LeftButton); });
      }
    });
    poll.start(10);
    QTimer::singleShot(120000, &w, [&w] { w.done(ResultCancel); });
    ASSERT_EQ(w.exec(), ResultOk);
  }
  ASSERT_NE(wipeEnded, 0);
  EXPECT_GE(CheckReadings(wipeReadings, lab.Requests(), beforeWipe, Op::kWrite, wipeEnded, "wipe window"), 5);
}

// The verify window's: its opening probes single sectors before the scan
// reads runs of a megabyte, and those are no part of the scan's rate or of
// the time it has left.
TEST_P(MediaLabWindowRate, TheVerifyWindowShowsTheScansRateAndTimeLeftWithinTenPercent) {
  const SlowMedium m = GetParam();
  NFX_LAB(lab, fixtures::MeteredPlan(m.verifyBytes, m.bitsPerSecond, m.latencyMs));
  const auto shown = ShowVerifyWindow();
  TForm_VerifyDrive& window = *shown;
  ModalWatcher watcher([&](QWidget* box) {
    if (box != &window) ADD_FAILURE() << "unexpected box: " << box->windowTitle().toStdString();
  });
  std::vector<RateReading> readings;
  double ended = 0;
  auto* meter = window.findChild<QProgressBar*>("Progress_Verify");
  QLabel* label = Label(&window, "Label_Rate");
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (ended != 0) return;
    if (meter->value() >= 100) {
      ended = MediaLab::ServerNow();
    } else if (label->isVisibleTo(&window) && (readings.empty() || readings.back().text != label->text())) {
      readings.push_back({MediaLab::ServerNow(), meter->value(), label->text()});
    }
  });
  poll.start(10);
  const size_t before = lab.Requests().size();
  VerifyDriveE(window);
  ASSERT_NE(window.Thread(), nullptr);
  ASSERT_TRUE(guitest::WaitUntil([&] { return guitest::Button(&window, "Button_Verify")->isEnabled(); }, 120s));
  ASSERT_NE(ended, 0) << "the meter never reached 100 %";
  EXPECT_EQ(Label(&window, "Label_DriveStatusText")->text(), "Clean");

  const auto requests = lab.Requests();
  EXPECT_GE(CheckReadings(readings, requests, MediaLab::ScanBegins(requests, before), MediaLab::Request::Op::kRead,
                          ended, "verify window"),
            5);
}

INSTANTIATE_TEST_SUITE_P(Media, MediaLabWindowRate,
                         ::testing::Values(SlowMedium{"TwoAndAHalfMBps", 20'000'000, 0, 128 * kMiB},
                                           SlowMedium{"FiftyMsPerRequest", 0, 50, 512 * kMiB}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
