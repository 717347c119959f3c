// The sector viewer as a person uses it: opened on real images through a
// private drive map, driven by its component names.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <fstream>

#include "platform/MemoryBackend.h"
#include "settings/TForm_DNSMessage.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/widgets/GuiTest.h"
#include "ui_TForm_ViewSectors.h"
#include "verify/CBitmap.h"
#include "viewer/TForm_ViewSectors.h"
#include "widgets/DriveList.h"

// Failures print the texts themselves.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using guitest::ModalWatcher;
using guitest::Pump;

// Each test gets a temp dir and a floppy image labelled VIEWME made in SetUp; map_ holds the drive
// map the viewer reads through.
class ViewSectorsTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    floppy_ = dir_.File("floppy.img");
    std::string error;
    // An ASSERT in SetUp ends the test here when the floppy cannot be made.
    ASSERT_TRUE(fixtures::MakeFloppy(floppy_, "VIEWME", &error)) << error;
  }
  void TearDown() override {
    // The drive map is dropped first, before the base class tears down.
    map_.reset();
    GuiTest::TearDown();
  }

  // Maps the drives and keeps the viewer's explanation quiet (its own test
  // shows it).
  void Map(const std::vector<fixtures::DriveMap::Entry>& entries, bool quietIntro = true) {
    map_ = std::make_unique<fixtures::DriveMap>(entries);
    SetDriveListSource(MappedDriveListSource());
    // Setting DNS to 1 keeps the explanation box from showing;
    // ExplanationFollowsTheShowUntilTicked passes false so the box appears.
    if (quietIntro) guitest::WriteDword("DNS", 1);
  }

  // A viewer shown as its owner shows it; browse mode presses "View
  // Sectors" as the user does, dirty-sector mode opens the drive by itself.
  std::unique_ptr<TForm_ViewSectors> Show(const CDirtyBitmap* dirty, char letter,
                                          CDriveController::BackendFactory backends = {}) {
    // An empty factory leaves the viewer its own backends; the unreadable-sector test passes one
    // built on a MemoryDisk.
    auto view = std::make_unique<TForm_ViewSectors>(nullptr, dirty, letter, std::move(backends));
    // A zero open pause means opening the drive does not wait.
    view->SetOpenPause(std::chrono::milliseconds(0));
    view->show();
    // Pumping lets the show events run before the button is pressed.
    Pump(30);
    // With a dirty set the viewer opens the drive itself, so there is nothing to click.
    if (!dirty) QTest::mouseClick(view->ui()->Button_ViewSectors, Qt::LeftButton);
    Pump(10);
    return view;
  }

  // Text such as "Viewing Sector: 0 of 2,879", with thousands separators.
  static QString Shown(const TForm_ViewSectors& view) { return view.ui()->Label_CurrentSector->text(); }
  // One hex-dump row per 16 bytes, so a 512-byte sector gives 32 rows.
  static QStringList DumpLines(const TForm_ViewSectors& view) {
    return view.ui()->Memo_SectorContents->toPlainText().split(QLatin1Char('\n'));
  }
  // Types into Go To and presses Enter (the default button by then).
  static void GoTo(TForm_ViewSectors& view, const QString& text) {
    // Typing makes Go To the default button, so Return in the edit triggers it.
    QTest::keyClicks(view.ui()->Edit_CurSector, text);
    QTest::keyClick(view.ui()->Edit_CurSector, Qt::Key_Return);
    Pump(5);
  }

  // Declared before map_, so the directory and its images outlive the map when members are
  // destroyed.
  fixtures::TempDir dir_;
  std::string floppy_;
  std::unique_ptr<fixtures::DriveMap> map_;
};

// Escape on every message box, remembering the titles.
ModalWatcher Dismisser() {
  // The watcher calls this for each modal box and records its title; singleShot(0) posts Escape so
  // that it arrives once the box's own event loop is running.
  return ModalWatcher([](QWidget* box) {
    QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
  });
}

TEST_F(ViewSectorsTest, BrowsesTheFloppyByButtonsTrackBarAndWheelWithoutWritingIt) {
  Map({{'A', "removable", floppy_}});
  // The image bytes are taken before the viewer opens, then compared after the inner block has
  // destroyed the viewer.
  const std::string before = fixtures::ReadFile(floppy_);
  {
    auto view = Show(nullptr, 'a');
    auto* ui = view->ui();
    EXPECT_EQ(view->windowTitle(), "View Sectors on Drive A:");
    // 2880 sectors on the floppy, so the last is 2,879.
    EXPECT_EQ(ui->Label_MaxSector->text(), "2,879");
    EXPECT_EQ(ui->Label_MinMax->text(), "Enter a value between 0 and 2,879");
    EXPECT_TRUE(ui->Label_MinMax->isVisible());
    // 2879 / 100 ticks = 28.79, truncated to 28 sectors per tick.
    EXPECT_EQ(view->SectorsPerTick(), 28u);
    EXPECT_EQ(Shown(*view), "Viewing Sector: 0 of 2,879");
    // The boot sector of mkfs.fat begins EB 3C 90 "mkfs.fat".
    EXPECT_EQ(DumpLines(*view).value(0), "0x0000:  eb3c 906d 6b66 732e - 6661 7400 0201 0100 | .<.mkfs.fat.....");
    EXPECT_EQ(DumpLines(*view).size(), 32);
    // At sector 0, Previous is off.
    EXPECT_FALSE(ui->Button_Previous->isEnabled());
    EXPECT_TRUE(ui->Button_Next->isEnabled());

    QTest::mouseClick(ui->Button_Next, Qt::LeftButton);
    EXPECT_EQ(Shown(*view), "Viewing Sector: 1 of 2,879");
    EXPECT_TRUE(ui->Button_Previous->isEnabled());
    QTest::mouseClick(ui->Button_Previous, Qt::LeftButton);
    EXPECT_EQ(view->CurrentSector(), 0u);

    // Dragging the thumb moves the label only; letting go shows the sector.
    QSlider* track = ui->TrackBar_CurrentSector;
    // Each slider position maps to position × 28 (50 gives 1400), except the top position 100,
    // which maps to the last sector, 2879, rather than 2800.
    struct Case {
      int position;
      uint64_t sector;
      const char* label;
    };
    for (const Case& c : {Case{50, 1400, "Viewing Sector: 1,400 of 2,879"},
                          Case{100, 2879, "Viewing Sector: 2,879 of 2,879"},
                          Case{1, 28, "Viewing Sector: 28 of 2,879"}}) {
      const QString dumpBefore = ui->Memo_SectorContents->toPlainText();
      // Holding the slider down makes the move a drag: the label follows it but the dump must not
      // change until the slider is released.
      track->setSliderDown(true);
      track->setSliderPosition(c.position);
      EXPECT_EQ(Shown(*view), c.label) << c.position;
      EXPECT_EQ(ui->Memo_SectorContents->toPlainText(), dumpBefore) << "read while dragging";
      track->setSliderDown(false);
      EXPECT_EQ(view->CurrentSector(), c.sector) << c.position;
      EXPECT_EQ(DumpLines(*view).value(0).left(7), "0x0000:") << c.position;
    }
    // At the last sector Next is off.
    track->setSliderDown(true);
    track->setSliderPosition(100);
    track->setSliderDown(false);
    EXPECT_FALSE(ui->Button_Next->isEnabled());
    // Clicking Next while it is disabled does nothing, so the view stays at 2879.
    QTest::mouseClick(ui->Button_Next, Qt::LeftButton);
    EXPECT_EQ(view->CurrentSector(), 2879u);

    // Keys and the wheel show the sector at the thumb's new place.
    QTest::keyClick(track, Qt::Key_Left);
    // Left moves the thumb from 100 to 99, which shows sector 99 × 28 = 2772.
    EXPECT_EQ(track->value(), 99);
    EXPECT_EQ(view->CurrentSector(), 99u * 28);
    // A delta of -120 is one wheel notch down; the step it takes is not fixed here, so the test
    // only checks that the value dropped and that the sector is value × 28.
    QWheelEvent wheel(QPointF(10, 10), track->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(track, &wheel);
    EXPECT_LT(track->value(), 99);
    EXPECT_EQ(view->CurrentSector(), static_cast<uint64_t>(track->value()) * 28);
    // End goes to position 100, which is the last sector; Home goes to position 0.
    QTest::keyClick(track, Qt::Key_End);
    EXPECT_EQ(view->CurrentSector(), 2879u);
    QTest::keyClick(track, Qt::Key_Home);
    EXPECT_EQ(view->CurrentSector(), 0u);
    // As a track bar: PgDn, Down and Right go toward the drive's end, PgUp,
    // Up and Left back.
    const struct {
      Qt::Key key;
      int value;
    } keys[] = {{Qt::Key_PageDown, track->pageStep()},     {Qt::Key_Down, track->pageStep() + 1},
                {Qt::Key_Right, track->pageStep() + 2},    {Qt::Key_Up, track->pageStep() + 1},
                {Qt::Key_PageUp, 1},                       {Qt::Key_Left, 0}};
    for (const auto& k : keys) {
      QTest::keyClick(track, k.key);
      EXPECT_EQ(track->value(), k.value) << k.key;
      EXPECT_EQ(view->CurrentSector(), static_cast<uint64_t>(k.value) * 28) << k.key;
    }
  }
  // The whole file is compared byte for byte, because browsing must only read the image.
  EXPECT_TRUE(fixtures::ReadFile(floppy_) == before) << "the viewer changed the image";
}

// The cases run in order on one view, each starting where the previous one left it: 3000 clamps to
// 2879, "-5" leaves 2879 without a box, the bad texts keep 2879 and show a box, and then 1400 and
// 0 move the view.
TEST_F(ViewSectorsTest, GoToClampsKeepsThePositionOnBadInputAndNamesTheError) {
  Map({{'A', "removable", floppy_}});
  auto view = Show(nullptr, 'A');
  GoTo(*view, "10");
  ASSERT_EQ(view->CurrentSector(), 10u);
  struct Case {
    const char* text;
    uint64_t sector;  // shown afterwards
    bool error;
  };
  const Case cases[] = {
      {"3000", 2879, false},
      {"-5", 2879, false},
      {"12a", 2879, true},
      {"1,000", 2879, true},
      {"99999999999999999999", 2879, true},  // beyond 64 bits
      {"", 2879, true},
      {"1400", 1400, false},
      {"0", 0, false},
  };
  for (const Case& c : cases) {
    // A fresh watcher for each case, so its titles count only that case's boxes.
    auto watcher = Dismisser();
    GoTo(*view, QString::fromLatin1(c.text));
    Pump(30);
    EXPECT_EQ(view->CurrentSector(), c.sector) << c.text;
    if (c.error) {
      // Each bad text gives exactly one box, titled "Error".
      ASSERT_EQ(watcher.Titles().size(), 1u) << c.text;
      EXPECT_EQ(watcher.Titles()[0], "Error") << c.text;
    } else {
      EXPECT_TRUE(watcher.Titles().empty()) << c.text;
    }
    // The edit is emptied after every attempt, whether the input was good or bad.
    EXPECT_TRUE(view->ui()->Edit_CurSector->text().isEmpty()) << c.text;
  }
  // The last case leaves the view at 0, where Previous is off and Next is on.
  EXPECT_FALSE(view->ui()->Button_Previous->isEnabled());
  EXPECT_TRUE(view->ui()->Button_Next->isEnabled());
}

TEST_F(ViewSectorsTest, EnterFollowsTheDefaultButtonRules) {
  Map({{'A', "removable", floppy_}});
  auto view = Show(nullptr, 'A');
  auto* ui = view->ui();
  QTest::keyClicks(ui->Edit_CurSector, "7");
  EXPECT_TRUE(ui->Button_GoToSector->isDefault());
  EXPECT_FALSE(ui->Button_ViewSectors->isDefault());
  // A synthetic focus-out stands in for the user tabbing away, and it takes the default away from
  // Go To.
  QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);  // leaving the edit
  QApplication::sendEvent(ui->Edit_CurSector, &leave);
  EXPECT_FALSE(ui->Button_GoToSector->isDefault());
  // Activating the drive combo makes View Sectors the default button.
  emit ui->DriveComboBox1->activated(0);
  EXPECT_TRUE(ui->Button_ViewSectors->isDefault());
  EXPECT_FALSE(ui->Button_GoToSector->isDefault());
}

TEST_F(ViewSectorsTest, LetterZeroIsTheSystemDriveAndLettersAreKeptUpperCase) {
  Map({{'A', "removable", floppy_}});
  // The viewers are only constructed, never shown: letter '\0' becomes 'C', and 'a' is kept as
  // 'A'.
  TForm_ViewSectors system(nullptr, nullptr, '\0');
  EXPECT_EQ(system.DriveLetter(), 'C');
  TForm_ViewSectors floppy(nullptr, nullptr, 'a');
  EXPECT_EQ(floppy.DriveLetter(), 'A');
}

// The title (and so the task list) names the drive picked while no drive's
// sectors are shown, and from then on the drive whose sectors they are.
TEST_F(ViewSectorsTest, TheTitleNamesThePickedDriveUntilOneIsShown) {
  const std::string second = dir_.File("second.img");
  // The second image is a byte copy of the floppy, so both letters open the same kind of disk.
  ASSERT_TRUE(fixtures::WriteFile(second, fixtures::ReadFile(floppy_)));
  Map({{'A', "removable", floppy_}, {'E', "removable", second}});
  TForm_ViewSectors view(nullptr, nullptr, 'e');
  view.SetOpenPause(std::chrono::milliseconds(0));
  view.show();
  Pump(30);
  EXPECT_EQ(view.windowTitle(), "View Sectors on Drive E:");
  // The MessageTitle label carries the same text as the window title.
  EXPECT_EQ(view.findChild<QLabel*>("MessageTitle")->text(), "View Sectors on Drive E:");
  // While no sectors are shown, picking another drive retitles the window at once.
  view.ui()->DriveComboBox1->SetDrive('a');
  EXPECT_EQ(view.windowTitle(), "View Sectors on Drive A:");
  QTest::mouseClick(view.ui()->Button_ViewSectors, Qt::LeftButton);
  Pump(10);
  ASSERT_EQ(Shown(view), "Viewing Sector: 0 of 2,879");
  view.ui()->DriveComboBox1->SetDrive('e');
  EXPECT_EQ(view.windowTitle(), "View Sectors on Drive A:") << "A's sectors are still the ones shown";
}

TEST_F(ViewSectorsTest, TextColumnShowsPrintableBytesAndDel) {
  {
    // Eight bytes are written at the start of sector 5 (offset 2560); the stream's scope closes
    // the file before the drive is mapped.
    std::fstream f(floppy_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5 * 512);
    const char bytes[] = {0x7F, static_cast<char>(0x80), 0x0A, 'A', 0x1F, 0x20, '~', static_cast<char>(0xFF)};
    f.write(bytes, sizeof bytes);
  }
  Map({{'A', "removable", floppy_}});
  auto view = Show(nullptr, 'A');
  GoTo(*view, "5");
  const QString row = DumpLines(*view).value(0);
  // left(51) covers the offset and both hex halves; the text column starts after the "| " at
  // 51–52.
  EXPECT_EQ(row.left(51), "0x0000:  7f80 0a41 1f20 7eff - 0000 0000 0000 0000 ");
  // DEL (0x7F), 'A', space and '~' show as themselves; 0x80, 0x0A, 0x1F, 0xFF and the eight
  // trailing zeros show as '.'.
  EXPECT_EQ(row.mid(53), QString::fromLatin1("\x7F..A. ~.........", 16));
}

TEST_F(ViewSectorsTest, DirtyClustersAreSteppedSectorBySector) {
  const std::string ntfs = dir_.File("ntfs.img");
  fixtures::ImageOptions options;
  // 8 sectors per cluster, so each cluster bit below spans 8 sectors.
  options.sectorsPerCluster = 8;
  std::string error;
  ASSERT_TRUE(fixtures::MakeImage(ntfs, 8u << 20, fixtures::FileSystem::NTFS, options, &error)) << error;
  Map({{'E', "removable", ntfs}});
  // With false, each bit stands for a cluster: clusters 10 and 12 give sectors 80–87 and 96–103,
  // 16 in all, which DirtyTotal reports.
  CDirtyBitmap dirty(2048, false);
  dirty.MarkDirty(10);
  dirty.MarkDirty(12);
  (void)dirty.FindNext();  // the viewer browses its own copy from the start

  auto view = Show(&dirty, 'E');
  auto* ui = view->ui();
  EXPECT_FALSE(ui->TrackBar_CurrentSector->isVisible());
  EXPECT_FALSE(ui->Edit_CurSector->isVisible());
  EXPECT_FALSE(ui->Label_MinMax->isVisible());
  EXPECT_FALSE(ui->Button_ViewSectors->isEnabled());
  // In dirty mode the browse controls are hidden and the dump grows by 92 pixels, from 262 to 354.
  EXPECT_EQ(ui->Memo_SectorContents->height(), 262 + 92);
  EXPECT_EQ(view->DirtyTotal(), 16u);

  std::vector<uint64_t> forward{view->CurrentSector()};
  while (ui->Button_Next->isEnabled()) {
    QTest::mouseClick(ui->Button_Next, Qt::LeftButton);
    forward.push_back(view->CurrentSector());
    // Guards against a Next button that never turns off.
    ASSERT_LT(forward.size(), 20u);
  }
  std::vector<uint64_t> expected;
  for (uint64_t s = 80; s <= 87; ++s) expected.push_back(s);
  for (uint64_t s = 96; s <= 103; ++s) expected.push_back(s);
  EXPECT_EQ(forward, expected);

  // Seven steps back from 103 reach 96; one more jumps across the clean cluster 11 to 87.
  for (int i = 0; i < 7; ++i) QTest::mouseClick(ui->Button_Previous, Qt::LeftButton);
  EXPECT_EQ(view->CurrentSector(), 96u);
  QTest::mouseClick(ui->Button_Previous, Qt::LeftButton);
  EXPECT_EQ(view->CurrentSector(), 87u);
  // 8 MiB is 16,384 sectors, so the last is 16,383.
  EXPECT_EQ(Shown(*view), "Viewing Sector: 87 of 16,383");
  for (int i = 0; i < 7; ++i) QTest::mouseClick(ui->Button_Previous, Qt::LeftButton);
  EXPECT_EQ(view->CurrentSector(), 80u);
  EXPECT_FALSE(ui->Button_Previous->isEnabled());
  EXPECT_TRUE(ui->Button_Next->isEnabled());
}

// NTFS writes clusters of 128 sectors and more as a power of two in the boot
// sector (128 KiB: 0xF8); a dirty cluster still starts where it lies.
TEST_F(ViewSectorsTest, LargeNtfsClustersStartAtTheirOwnSectors) {
  const std::string ntfs = dir_.File("ntfs.img");
  fixtures::ImageOptions options;
  options.sectorsPerCluster = 256;
  std::string error;
  ASSERT_TRUE(fixtures::MakeImage(ntfs, 32u << 20, fixtures::FileSystem::NTFS, options, &error)) << error;
  Map({{'E', "removable", ntfs}});
  // Cluster 10 at 256 sectors per cluster starts at sector 2560, and DirtyTotal covers its 256
  // sectors.
  CDirtyBitmap dirty(256, false);
  dirty.MarkDirty(10);

  auto view = Show(&dirty, 'E');
  EXPECT_EQ(view->DirtyTotal(), 256u);
  EXPECT_EQ(view->CurrentSector(), 2560u);
  QTest::mouseClick(view->ui()->Button_Next, Qt::LeftButton);
  EXPECT_EQ(view->CurrentSector(), 2561u);
}

TEST_F(ViewSectorsTest, SingleDirtyFatSectorLeavesBothButtonsOff) {
  Map({{'A', "removable", floppy_}});
  // With true, each bit is a sector, so a single dirty sector leaves nothing to step to in either
  // direction.
  CDirtyBitmap dirty(2879, true);
  dirty.MarkDirty(100);
  auto view = Show(&dirty, 'A');
  EXPECT_EQ(view->CurrentSector(), 100u);
  EXPECT_EQ(Shown(*view), "Viewing Sector: 100 of 2,879");
  EXPECT_FALSE(view->ui()->Button_Previous->isEnabled());
  EXPECT_FALSE(view->ui()->Button_Next->isEnabled());
}

TEST_F(ViewSectorsTest, ThreeTebibyteImageReachesItsLastSector) {
  const std::string big = dir_.File("big.img");
  // 3 × 2^40 / 512 = 6,442,450,944 sectors, so the last sector is above 32 bits.
  ASSERT_TRUE(fixtures::MakeZeroImage(big, uint64_t{3} << 40));
  Map({{'F', "fixed", big}});
  auto view = Show(nullptr, 'F');
  auto* ui = view->ui();
  EXPECT_EQ(view->LastSector(), 6442450943u);
  EXPECT_EQ(ui->Label_MaxSector->text(), "6,442,450,943");
  EXPECT_TRUE(ui->Button_Next->isEnabled());

  GoTo(*view, "6442450943");
  EXPECT_EQ(view->CurrentSector(), 6442450943u);
  EXPECT_EQ(Shown(*view), "Viewing Sector: 6,442,450,943 of 6,442,450,943");
  // Sectors per tick are 6442450943 / 100 = 64424509, truncated; 2^32 / 64424509 ≈ 66.7 puts the
  // thumb at 66, while the last sector puts it at 100.
  EXPECT_EQ(ui->TrackBar_CurrentSector->value(), 100);
  GoTo(*view, "4294967296");  // 2^32: no wrap to 0
  EXPECT_EQ(view->CurrentSector(), 4294967296u);
  EXPECT_EQ(ui->TrackBar_CurrentSector->value(), 66);
  // A number past the last sector clamps to it.
  GoTo(*view, "99999999999");
  EXPECT_EQ(view->CurrentSector(), 6442450943u);

  QSlider* track = ui->TrackBar_CurrentSector;
  track->setSliderDown(true);
  track->setSliderPosition(50);
  track->setSliderDown(false);
  // Position 50 gives 50 × 64424509 = 3,221,225,450.
  EXPECT_EQ(view->CurrentSector(), 50u * 64424509);
  track->setSliderDown(true);
  track->setSliderPosition(100);
  track->setSliderDown(false);
  EXPECT_EQ(view->CurrentSector(), 6442450943u);
  EXPECT_EQ(DumpLines(*view).value(0), "0x0000:  0000 0000 0000 0000 - 0000 0000 0000 0000 | ................");
}

TEST_F(ViewSectorsTest, UnreadableDriveAndUnreadableSector) {
  const std::string empty = dir_.File("empty.img");
  // A zero-byte image mapped as G cannot be read at all.
  ASSERT_TRUE(fixtures::WriteFile(empty, ""));
  Map({{'A', "removable", floppy_}, {'G', "removable", empty}});
  {
    auto watcher = Dismisser();
    auto view = Show(nullptr, 'G');
    Pump(30);
    auto* ui = view->ui();
    ASSERT_EQ(watcher.Titles().size(), 1u);
    EXPECT_EQ(watcher.Titles()[0], "Drive Error");
    // After the "Drive Error" box, the dump shows the message below three blank lines, the label
    // is hidden, the maximum is 0, and every browse control is off.
    EXPECT_EQ(ui->Memo_SectorContents->toPlainText(), "\n\n\nUnable to read from drive.");
    EXPECT_FALSE(ui->Label_CurrentSector->isVisible());
    EXPECT_EQ(ui->Label_MaxSector->text(), "0");
    for (QWidget* w : {static_cast<QWidget*>(ui->Button_Previous), static_cast<QWidget*>(ui->Button_Next),
                       static_cast<QWidget*>(ui->TrackBar_CurrentSector),
                       static_cast<QWidget*>(ui->Edit_CurSector), static_cast<QWidget*>(ui->Button_GoToSector)}) {
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    // Another drive from the list opens in the same window.
    ui->DriveComboBox1->SetDrive('a');
    QTest::mouseClick(ui->Button_ViewSectors, Qt::LeftButton);
    EXPECT_EQ(ui->Label_MaxSector->text(), "2,879");
    EXPECT_TRUE(ui->Label_CurrentSector->isVisible());
    EXPECT_EQ(ui->Memo_SectorContents->font().pointSize(), 8);
  }
  // A floppy with one sector the medium cannot read.
  auto disk = platform::MemoryDisk::FromImage(floppy_);
  ASSERT_TRUE(disk && disk->SectorCount() == 2880);
  disk->unreadable.insert(1400);
  auto view = Show(nullptr, 'A', [disk](char) { return platform::MakeMemoryBackend(disk); });
  auto* ui = view->ui();
  GoTo(*view, "1400");
  EXPECT_EQ(ui->Memo_SectorContents->toPlainText(),
            "\n\n\nDisk errors encountered at sector 1,400.\nThis sector appears to be damaged and is not usable.");
  // The error text is shown at 12 points and the dump at 8; Next stays on past the bad sector.
  EXPECT_EQ(ui->Memo_SectorContents->font().pointSize(), 12);
  EXPECT_TRUE(ui->Button_Next->isEnabled());
  QTest::mouseClick(ui->Button_Next, Qt::LeftButton);
  EXPECT_EQ(view->CurrentSector(), 1401u);
  EXPECT_EQ(ui->Memo_SectorContents->font().pointSize(), 8);
  EXPECT_EQ(DumpLines(*view).size(), 32);
}

TEST_F(ViewSectorsTest, ExplanationFollowsTheShowUntilTicked) {
  // The intro is not quieted here, so the explanation box appears.
  BindDontShowAgainWindow();
  Map({{'A', "removable", floppy_}}, false);
  for (bool tick : {true, false}) {
    bool viewerVisible = false;
    // The watcher records whether the viewer was already visible when the box came up, ticks
    // "don't show" only in the first round, then presses OK.
    ModalWatcher watcher([&](QWidget* box) {
      viewerVisible = box->parentWidget() && box->parentWidget()->isVisible();
      QTimer::singleShot(0, box, [box, tick] {
        if (tick) box->findChild<QCheckBox*>("CheckBox_DontShow")->setChecked(true);
        QTest::mouseClick(guitest::Button(box, "Button_Ok"), Qt::LeftButton);
      });
    });
    TForm_ViewSectors view(nullptr, nullptr, 'A');
    view.show();
    Pump(60);
    if (tick) {
      ASSERT_EQ(watcher.Titles().size(), 1u);
      EXPECT_EQ(watcher.Titles()[0], "Sector Viewer");
      EXPECT_TRUE(viewerVisible);
    } else {
      // In the second round, after the tick in the first, no box may appear.
      EXPECT_TRUE(watcher.Titles().empty()) << "shown again after the box was ticked";
    }
  }
}

}  // namespace
