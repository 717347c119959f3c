// The windows on real block devices of the media lab, where the window is
// the subject: the sector viewer over a sector the medium cannot read, and
// the wipe window while the drive holds a write for a long time.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <memory>

#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/MediaLab.h"
#include "tests/widgets/GuiTest.h"
#include "ui_TForm_ViewSectors.h"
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
  auto make = MediaLab::Create(plan);
  NFX_REQUIRE_LAB(make);
  ASSERT_TRUE(fixtures::FillRandom(make.lab->image(), 0, plan.sizeBytes, 9));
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

TEST_F(MediaLabWindows, TheWipeWindowKeepsAnsweringThroughAStallAndItsCancelTakesEffectWhenTheDriveAnswers) {
  MediaPlan plan;
  plan.sizeBytes = 4 * kMiB;
  plan.stallAtByte = 2 * kMiB;
  plan.stallSeconds = 30;
  auto make = MediaLab::Create(plan);
  NFX_REQUIRE_LAB(make);
  MediaLab& lab = *make.lab;
  FormatWhenFinished = false;

  TForm_Wiper w(nullptr);
  WipeOptions o;
  o.driveLetter = 'e';
  o.volumeLabel = "CLEANED";
  o.overwriteCount = 3;
  ASSERT_TRUE(w.StartWipe(o));

  bool clicked = false, asked = false, heldWhenAsked = false;
  Clock::time_point clickedAt{}, askedAt{}, releasedAt{}, lastTick{};
  Clock::duration longestGap{};
  ModalWatcher watcher([&](QWidget* box) {
    if (box == &w) return;
    if (asked) {
      // The box that says the drive was left partly overwritten.
      EXPECT_EQ(box->windowTitle(), "Wipe Cancelled");
      QTimer::singleShot(0, box, [box] { QTest::mouseClick(guitest::Button(box, "Button_Ok"), Qt::LeftButton); });
      return;
    }
    asked = true;
    askedAt = Clock::now();
    heldWhenAsked = box->windowTitle() == "Warning" && lab.StallBegun();
    QTimer::singleShot(0, box, [box] { QTest::mouseClick(guitest::Button(box, "Button_Yes"), Qt::LeftButton); });
    // The drive answers again.
    lab.EndStall();
    releasedAt = Clock::now();
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    // The window's own loop keeps turning while the worker waits on the
    // drive.
    if (clicked && !asked && lastTick != Clock::time_point{}) longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
    if (!clicked && lab.StallBegun()) {
      clicked = true;
      clickedAt = now;
      QTimer::singleShot(0, &w, [&w] { QTest::mouseClick(guitest::Button(&w, "Button_Cancel"), Qt::LeftButton); });
    }
  });
  poll.start(10);
  const auto started = Clock::now();
  QTimer::singleShot(60000, &w, [&w] { QMetaObject::invokeMethod(&w, "reject"); });  // a hang fails below instead of holding the suite
  (void)w.exec();
  const auto ended = Clock::now();

  ASSERT_TRUE(clicked);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(heldWhenAsked) << "the question comes while the drive still holds the write";
  EXPECT_LT(askedAt - clickedAt, 3s);
  EXPECT_LT(longestGap, 500ms);
  EXPECT_LT(ended - releasedAt, 10s);
  EXPECT_LT(ended - started, 30s) << "closed long before the stall's 30 s";
  EXPECT_FALSE(w.HasThread());
  // Stopped in pass 1: the second pattern never reached the medium.
  EXPECT_EQ(fixtures::ReadFile(lab.image()).find('\xFF'), std::string::npos);
}

}  // namespace
