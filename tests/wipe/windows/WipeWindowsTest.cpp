// The wipe wizard, its confirmations and the wipe window, driven as a
// person drives them: by component name, through whole runs on real images
// (and, for the rate and the failures, on in-memory disks with faults).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/TMainForm.h"
#include "drive/CDriveController.h"
#include "platform/MemoryBackend.h"
#include "platform/OsVersion.h"
#include "platform/linux/VolumeProbe.h"
#include "platform/qt/QtMessageTarget.h"
#include "platform/qt/Sound.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/widgets/GuiTest.h"
#include "tests/widgets/UrlCatcher.h"
#include "tests/wipe/DirtyImage.h"
#include "ui_TForm_WipeMedia.h"
#include "ui_TForm_Wiper.h"
#include "widgets/DriveList.h"
#include "widgets/SkinWidgets.h"
#include "wipe/TForm_Confirmation.h"
#include "wipe/TForm_WipeMedia.h"
#include "wipe/TForm_Wiper.h"
#include "wipe/WipeTexts.h"

namespace {

using guitest::Button;
using guitest::Child;
using guitest::ModalWatcher;
using guitest::Pump;
using guitest::Text;
using guitest::WaitUntil;
using guitest::AnswerFromItsLoop;
using namespace std::chrono_literals;

void Click(QWidget* window, const char* name) { QTest::mouseClick(Child<QAbstractButton>(window, name), Qt::LeftButton); }

// Picks the drive in the wizard's drop-down with the keyboard, as a user
// without a mouse does.
void PickDrive(QWidget* wizard, char letter) {
  auto* list = Child<TDriveComboBox>(wizard, "DriveComboBox1");
  const int index = list->findText(QString(QChar::fromLatin1(letter)), Qt::MatchStartsWith);
  ASSERT_GE(index, 0) << letter;
  list->setFocus();
  for (int guard = 0; list->currentIndex() != index && guard < 30; ++guard) {
    QTest::keyClick(list, list->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
  }
  ASSERT_EQ(list->Drive(), std::tolower(letter));
}

// Sounds the windows played, in order.
struct SoundLog {
  SoundLog() { platform::SetSoundListener([this](const std::string& alias) { played.push_back(alias); }); }
  ~SoundLog() { platform::SetSoundListener(nullptr); }
  bool Heard(const std::string& alias) const { return std::find(played.begin(), played.end(), alias) != played.end(); }
  std::vector<std::string> played;
};

class WipeWindowsTest : public guitest::GuiTest {
 protected:
  void SetUp() override {
    guitest::GuiTest::SetUp();
    SetDriveListSource(SystemDriveListSource());
    FormatWhenFinished = true;
  }
  void TearDown() override {
    FormatWhenFinished = true;
    platform::InjectVersionInfo(std::nullopt);
    guitest::GuiTest::TearDown();
  }
  fixtures::TempDir dir;
};

// ---- the whole road ------------------------------------------------------

struct Road {
  wipetest::Kind kind;
  const char* driveType;
  int overwriteIndex;
  const char* overwriteText;
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.driveType << ", " << road.overwriteText; }

class WipeRoadTest : public WipeWindowsTest, public ::testing::WithParamInterface<Road> {};

TEST_P(WipeRoadTest, FromTheMainWindowToACleanLabelledDrive) {
  const Road road = GetParam();
  wipetest::DirtyImage image(dir, road.kind, 3u << 20);
  fixtures::DriveMap map({{'E', road.driveType, image.path}});
  ASSERT_GE(wipetest::FirstSurvivingRun(fixtures::ReadFile(image.path), image.sources), 0);
  CSettings().SetAutoUpdate(false);
  // The certificate goes where the log configuration window put it.
  const std::string certificates = dir.File("certificates");
  CSettings().SetCertificateFolder(certificates);
  CSettings().SetCertificateOperator("Road Tester");
  guitest::UrlCatcher viewer;
  bool certificateOffered = false;
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::WipeMedia,
                                   [](QWidget* owner) { return std::make_unique<TForm_WipeMedia>(owner); });
  SoundLog sounds;

  std::vector<QString> seen, confirmations, identities, step2Checked;
  QString finishedInfo, finishedOperation;
  bool mainHidden = false;
  bool wizardDriven = false, wiperWatched = false;
  TMainForm main;
  ModalWatcher watcher([&](QWidget* w) {
    seen.push_back(w->objectName() + ":" + w->windowTitle());
    if (w->objectName() == "TForm_WipeMedia" && !wizardDriven) {
      wizardDriven = true;
      QTimer::singleShot(0, w, [&, w] {
        mainHidden = !main.isVisible();
        PickDrive(w, 'E');
        Click(w, "Button_Next");
        step2Checked.push_back(Child<QRadioButton>(w, "RadioButton_NTFS")->isChecked() ? "NTFS" : "FAT");
        Click(w, road.kind == wipetest::Kind::Fat ? "RadioButton_FAT" : "RadioButton_NTFS");
        Click(w, "Button_Next");
        auto* label = Child<QLineEdit>(w, "Edit_VolumeLabel");
        label->selectAll();
        QTest::keyClicks(label, "CLEANED");
        auto* level = Child<QComboBox>(w, "ComboBox_Overwrites");
        level->setCurrentIndex(road.overwriteIndex);
        EXPECT_EQ(level->currentText(), road.overwriteText);
        EXPECT_EQ(Text(w, "Button_Next"), "Wipe Media Selection");
        Click(w, "Button_Next");
      });
    } else if (w->objectName() == "TForm_Confirmation") {
      confirmations.push_back(Text(w, "Label_Confirmation") + " / " + Text(w, "Label_BoldDrive"));
      // Parts are kept whole on a line by no-break spaces.
      identities.push_back(Text(w, "Label_DriveIdentity").replace(QChar(0x00A0), QLatin1Char(' ')));
      AnswerFromItsLoop(w, ResultYes);
    } else if (w->objectName() == "TForm_Wiper" && !wiperWatched) {
      wiperWatched = true;
      auto* poll = new QTimer(w);
      QObject::connect(poll, &QTimer::timeout, w, [&, w, poll] {
        if (!Child<QPushButton>(w, "Button_Ok")->isEnabled()) return;
        poll->stop();
        finishedInfo = Text(w, "Label_Info");
        finishedOperation = Text(w, "LabelOperation");
        EXPECT_EQ(Text(w, "Button_Ok"), "Finish");
        EXPECT_FALSE(Child<QPushButton>(w, "Button_Cancel")->isEnabled());
        // The end offers the certificate, which the desktop's viewer opens.
        certificateOffered = Child<QPushButton>(w, "Button_ViewCertificate")->isVisible();
        if (certificateOffered) Click(w, "Button_ViewCertificate");
        Click(w, "Button_Ok");
      });
      poll->start(10);
    } else if (w->objectName() == "TXAMessageBox") {
      ADD_FAILURE() << "unexpected box: " << w->windowTitle().toStdString();
      AnswerFromItsLoop(w, ResultOk);
    }
  });

  main.show();
  Pump(30);
  QTest::keyClick(&main, Qt::Key_Return);  // "Wipe Media" is the default button
  EXPECT_TRUE(mainHidden);
  EXPECT_TRUE(main.isVisible()) << "the main window comes back";
  ASSERT_EQ(confirmations.size(), 2u);
  EXPECT_EQ(confirmations[0], "Confirmation 1 of 2 / Drive E:");
  EXPECT_EQ(confirmations[1], "Confirmation 2 of 2 / Drive E:");
  EXPECT_EQ(identities[0].toStdString(), image.path + " \xC2\xB7 3,145,728 bytes (3.0 MB)");
  // A fixed NTFS drive comes preselected with NTFS, a removable one with FAT.
  EXPECT_EQ(step2Checked, std::vector<QString>{road.kind == wipetest::Kind::Fat ? "FAT" : "NTFS"});
  EXPECT_EQ(finishedOperation, "Finished");
  EXPECT_EQ(finishedInfo, "Your drive is now clean.");
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"SystemQuestion", "SystemQuestion", "SystemExclamation"}));

  const std::string after = fixtures::ReadFile(image.path);
  ASSERT_EQ(after.size(), 3u << 20);
  EXPECT_EQ(wipetest::FirstSurvivingRun(after, image.sources), -1);
  platform::VolumeInformation info;
  ASSERT_TRUE(platform::ProbeVolumePath(image.path, info));
  EXPECT_EQ(info.label, "CLEANED");
  if (road.kind == wipetest::Kind::Fat) {
    const auto check = fixtures::RunTool({"fsck.fat", "-n", image.path});
    EXPECT_TRUE(check.ok()) << check.output;
  } else {
    EXPECT_EQ(info.fileSystem, "NTFS");
    const auto check = fixtures::RunTool({"ntfsinfo", "-m", image.path});
    EXPECT_TRUE(check.ok()) << check.output;
  }

  // Both certificate files, the PDF the one the viewer was given, the JSON
  // intact and telling the run and who ran it.
  std::vector<std::string> json, pdf;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(certificates, ec)) {
    (e.path().extension() == ".json" ? json : pdf).push_back(e.path().string());
  }
  ASSERT_EQ(json.size(), 1u);
  ASSERT_EQ(pdf.size(), 1u);
  EXPECT_TRUE(certificateOffered);
  ASSERT_EQ(viewer.urls.size(), 1u);
  EXPECT_EQ(viewer.urls[0], QUrl::fromLocalFile(QString::fromStdString(pdf[0])));
  const auto check = fixtures::RunTool({NFX_CLI_PATH, "certificate", "check", json[0]});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  const std::string text = fixtures::ReadFile(json[0]);
  EXPECT_NE(text.find("\"operator\": \"Road Tester\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"result\": \"Erased\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"" + image.path + "\""), std::string::npos) << text;
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::WipeMedia, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drives, WipeRoadTest,
                         ::testing::Values(Road{wipetest::Kind::Fat, "removable", 1, "3 Overwrites & Verify (DoD 5220-22M)"},
                                           Road{wipetest::Kind::Ntfs, "fixed", 0, "1 Overwrite (Recommended)"}),
                         [](const auto& info) { return info.param.kind == wipetest::Kind::Fat ? "FatRemovable3" : "NtfsFixed1"; });

// ---- the wizard ----------------------------------------------------------

// Drives of every kind the set-up tells apart, on real images.
class WizardTest : public WipeWindowsTest {
 protected:
  void SetUp() override {
    WipeWindowsTest::SetUp();
    ASSERT_TRUE(fixtures::MakeImage(dir.File("ntfs.img"), 4u << 20, fixtures::FileSystem::NTFS));
    ASSERT_TRUE(fixtures::MakeFloppy(dir.File("fat.img")));
    map = std::make_unique<fixtures::DriveMap>(std::vector<fixtures::DriveMap::Entry>{
        {'E', "removable", dir.File("fat.img")},
        {'F', "fixed", dir.File("ntfs.img")},
        {'G', "fixed", dir.File("fat.img")},
        {'H', "removable", dir.File("ntfs.img")},
        {'M', "removable", dir.File("missing.img")},
    });
  }
  // A wizard shown modeless for the test to drive.
  std::unique_ptr<TForm_WipeMedia> Open() {
    auto w = std::make_unique<TForm_WipeMedia>(nullptr);
    w->show();
    Pump(5);
    return w;
  }
  void ToStep3(TForm_WipeMedia& w, char letter) {
    PickDrive(&w, letter);
    Click(&w, "Button_Next");
    Click(&w, "Button_Next");
    ASSERT_EQ(w.Step(), 3);
  }
  std::unique_ptr<fixtures::DriveMap> map;
};

TEST_F(WizardTest, SystemDriveIsRefusedAtStepOne) {
  auto w = Open();
  ModalWatcher watcher([](QWidget* box) { AnswerFromItsLoop(box, ResultOk); });
  for (char letter : {'c', 'C'}) {
    PickDrive(w.get(), letter);
    Click(w.get(), "Button_Next");
    EXPECT_TRUE(WaitUntil([&] { return watcher.Titles().size() >= 1; }, 5s));
    EXPECT_EQ(w->Step(), 1);
    EXPECT_FALSE(Child<QPushButton>(w.get(), "Button_Back")->isEnabled());
  }
  ASSERT_FALSE(watcher.Titles().empty());
  EXPECT_EQ(watcher.Titles()[0], "Cannot Wipe System Drive");
}

// The system drive is listed first (C:), but the wizard opens on the first
// drive that can be wiped.
TEST_F(WizardTest, OpensOnTheFirstDriveThatIsNotTheSystemDrive) {
  auto w = Open();
  auto* list = Child<TDriveComboBox>(w.get(), "DriveComboBox1");
  ASSERT_GE(list->count(), 2);
  ASSERT_TRUE(list->itemText(0).startsWith("C:")) << list->itemText(0).toStdString();
  EXPECT_NE(std::toupper(list->Drive()), 'C');
  EXPECT_EQ(list->currentText().left(2), QString(QChar::fromLatin1(static_cast<char>(std::toupper(list->Drive())))) + ":");
}

TEST_F(WizardTest, FileSystemPreselectionByDriveTypeAndVolume) {
  const struct {
    char letter;
    const char* checked;
  } cases[] = {{'E', "RadioButton_FAT"}, {'F', "RadioButton_NTFS"}, {'G', "RadioButton_FAT"},
               {'H', "RadioButton_FAT"}, {'M', "RadioButton_FAT"}};
  for (const auto& c : cases) {
    auto w = Open();
    PickDrive(w.get(), c.letter);
    Click(w.get(), "Button_Next");
    ASSERT_EQ(w->Step(), 2) << c.letter;
    EXPECT_TRUE(Child<QRadioButton>(w.get(), c.checked)->isChecked()) << c.letter;
    // Formatting is on: FAT is offered for every drive, NTFS only for a
    // fixed one.
    EXPECT_TRUE(Child<QRadioButton>(w.get(), "RadioButton_FAT")->isEnabled()) << c.letter;
    EXPECT_EQ(Child<QRadioButton>(w.get(), "RadioButton_NTFS")->isEnabled(), c.letter == 'F' || c.letter == 'G')
        << c.letter;
    EXPECT_TRUE(Child<QCheckBox>(w.get(), "CheckBox_Format")->isVisible());
    EXPECT_EQ(w->windowTitle(), "Wipe Media - Step 2 of 3");
  }
}

// NTFS stays out of reach on a removable drive whatever the order of
// clicks: the format box off and on again, back to step 1 and forward, or
// a fixed drive first.
TEST_F(WizardTest, NtfsIsNeverOfferedForARemovableDriveInAnyOrderOfClicks) {
  auto w = Open();
  auto* ntfs = Child<QRadioButton>(w.get(), "RadioButton_NTFS");
  auto* fat = Child<QRadioButton>(w.get(), "RadioButton_FAT");
  PickDrive(w.get(), 'F');  // fixed and NTFS: offered and chosen
  Click(w.get(), "Button_Next");
  EXPECT_TRUE(ntfs->isEnabled());
  EXPECT_TRUE(ntfs->isChecked());
  Click(w.get(), "Button_Back");
  PickDrive(w.get(), 'H');  // removable, holding NTFS
  Click(w.get(), "Button_Next");
  EXPECT_FALSE(ntfs->isEnabled());
  EXPECT_TRUE(fat->isChecked());
  for (int round = 0; round < 2; ++round) {
    Click(w.get(), "CheckBox_Format");
    Click(w.get(), "CheckBox_Format");
    EXPECT_TRUE(Child<QCheckBox>(w.get(), "CheckBox_Format")->isChecked());
    EXPECT_FALSE(ntfs->isEnabled()) << round;
    EXPECT_TRUE(fat->isEnabled());
  }
  QTest::mouseClick(ntfs, Qt::LeftButton);  // a click on the disabled button does nothing
  Click(w.get(), "Button_Next");
  EXPECT_EQ(w->Options().fileSystem, WIPE_FS_FAT);
}

// Step 3 says what the format will make: the FAT type the size picks and
// the label as the file system can hold it, as the person types it.
TEST_F(WizardTest, StepThreeSaysWhatTheFormatWillMake) {
  auto w = Open();
  ToStep3(*w, 'E');  // a removable 1.44 MB floppy: FAT12 by its size
  auto* label = Child<QLineEdit>(w.get(), "Edit_VolumeLabel");
  auto* plan = Child<QLabel>(w.get(), "Label_FormatPlan");
  EXPECT_TRUE(plan->isVisibleTo(w.get()));
  EXPECT_EQ(plan->text().toStdString(),
            "After wiping, drive E: becomes FAT12 (chosen by the drive's size), labelled \"CLEANED\".");
  label->selectAll();
  QTest::keyClicks(label, "Bad*?");
  EXPECT_EQ(plan->text().toStdString(),
            "After wiping, drive E: becomes FAT12 (chosen by the drive's size), labelled \"BAD__\" (changed to fit "
            "FAT12).");
  label->clear();
  EXPECT_EQ(plan->text().toStdString(), "After wiping, drive E: becomes FAT12 (chosen by the drive's size), with no label.");

  auto f = Open();
  ToStep3(*f, 'F');  // fixed, NTFS as asked
  EXPECT_EQ(Child<QLabel>(f.get(), "Label_FormatPlan")->text().toStdString(),
            "After wiping, drive F: becomes NTFS, labelled \"CLEANED\".");
  Click(f.get(), "Button_Back");
  Click(f.get(), "CheckBox_Format");
  Click(f.get(), "Button_Next");
  EXPECT_EQ(Child<QLabel>(f.get(), "Label_FormatPlan")->text().toStdString(),
            "After wiping, drive F: is not formatted: it has no file system.");
}

TEST_F(WizardTest, FormatCheckBoxRuleHoldsForTheRunAndTheOlderFamilyNeverShowsIt) {
  {
    auto w = Open();
    PickDrive(w.get(), 'F');
    Click(w.get(), "Button_Next");
    Click(w.get(), "CheckBox_Format");
    EXPECT_FALSE(FormatWhenFinished.load());
    EXPECT_FALSE(Child<QRadioButton>(w.get(), "RadioButton_FAT")->isEnabled());
    EXPECT_FALSE(Child<QRadioButton>(w.get(), "RadioButton_NTFS")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(w.get(), "RadioButton_NTFS")->isChecked());
    Click(w.get(), "Button_Next");
    EXPECT_FALSE(Child<QLineEdit>(w.get(), "Edit_VolumeLabel")->isEnabled());
    EXPECT_FALSE(Child<QLabel>(w.get(), "Label_DriveLabel")->isEnabled());
    // A disabled field still hands its text; the choice goes with the options.
    EXPECT_EQ(w->Options().volumeLabel, "CLEANED");
    EXPECT_FALSE(w->Options().formatWhenFinished);
    EXPECT_EQ(w->Options().fileSystem, WIPE_FS_NTFS);
  }
  {
    // Opened again in the same run: still unchecked.
    auto w = Open();
    EXPECT_FALSE(Child<QCheckBox>(w.get(), "CheckBox_Format")->isChecked());
    PickDrive(w.get(), 'E');
    Click(w.get(), "Button_Next");
    EXPECT_FALSE(Child<QCheckBox>(w.get(), "CheckBox_Format")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(w.get(), "RadioButton_FAT")->isEnabled());
    Click(w.get(), "CheckBox_Format");
    EXPECT_TRUE(FormatWhenFinished.load());
    EXPECT_TRUE(Child<QRadioButton>(w.get(), "RadioButton_FAT")->isEnabled());
  }
  {
    // 95/98/ME: no check box, FAT only, the label always offered, even with
    // the flag off.
    platform::OsVersionInfo win98;
    win98.platformId = platform::kPlatformWindows;
    win98.majorVersion = 4;
    win98.minorVersion = 10;
    platform::InjectVersionInfo(win98);
    FormatWhenFinished = false;
    auto w = Open();
    PickDrive(w.get(), 'F');  // fixed and NTFS
    Click(w.get(), "Button_Next");
    EXPECT_FALSE(Child<QCheckBox>(w.get(), "CheckBox_Format")->isVisible());
    EXPECT_TRUE(Child<QRadioButton>(w.get(), "RadioButton_FAT")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(w.get(), "RadioButton_NTFS")->isEnabled());
    Click(w.get(), "Button_Next");
    EXPECT_TRUE(Child<QLineEdit>(w.get(), "Edit_VolumeLabel")->isEnabled());
    EXPECT_EQ(w->Options().fileSystem, WIPE_FS_FAT);
  }
}

TEST_F(WizardTest, BackAndNextKeepTheButtonsInPlace) {
  auto w = Open();
  auto* next = Child<QPushButton>(w.get(), "Button_Next");
  auto* back = Child<QPushButton>(w.get(), "Button_Back");
  ToStep3(*w, 'E');
  EXPECT_EQ(next->geometry(), QRect(113, 335, 130, 23));
  EXPECT_EQ(back->x(), 30);
  EXPECT_EQ(Text(w.get(), "Label_Step3Heading"), "Drive Label for Drive E:");
  EXPECT_EQ(Text(w.get(), "Label_DriveLabel"), "Label Drive E: as (11 characters maximum):");
  for (int round = 0; round < 2; ++round) {
    Click(w.get(), "Button_Back");
    EXPECT_EQ(w->Step(), 2);
    Click(w.get(), "Button_Next");
    EXPECT_EQ(w->Step(), 3);
  }
  Click(w.get(), "Button_Back");
  EXPECT_EQ(next->geometry(), QRect(168, 335, 75, 23));
  EXPECT_EQ(next->text(), "Next");
  EXPECT_EQ(back->x(), 85);
  Click(w.get(), "Button_Back");
  EXPECT_EQ(w->Step(), 1);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_EQ(w->windowTitle(), "Wipe Media - Step 1 of 3");
}

TEST_F(WizardTest, EnterPressesTheFocusedButtonAndTheDefaultLooksItOnlyWhileItIsSo) {
  auto w = Open();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  auto* next = Child<QPushButton>(w.get(), "Button_Next");
  auto* back = Child<QPushButton>(w.get(), "Button_Back");
  auto* cancel = Child<QPushButton>(w.get(), "Button_Close");
  ToStep3(*w, 'E');
  ASSERT_EQ(w->Step(), 3);
  // A confirmation would mean Enter pressed the wipe's button: No ends it.
  ModalWatcher watcher([](QWidget* box) { AnswerFromItsLoop(box, ResultNo); });
  auto focus = [&](QWidget* target) {
    target->setFocus();
    return WaitUntil([&] { return target->hasFocus(); }, 5s);
  };
  ASSERT_TRUE(focus(back));
  EXPECT_TRUE(back->isDefault());
  EXPECT_FALSE(next->isDefault()) << "two buttons would look like the one Enter presses";
  QTest::keyClick(back, Qt::Key_Return);
  EXPECT_EQ(w->Step(), 2);
  // Back on the label field, Enter is the wipe's own button again.
  Click(w.get(), "Button_Next");
  ASSERT_EQ(w->Step(), 3);
  ASSERT_TRUE(focus(Child<QLineEdit>(w.get(), "Edit_VolumeLabel")));
  EXPECT_TRUE(next->isDefault());
  ASSERT_TRUE(focus(cancel));
  QTest::keyClick(cancel, Qt::Key_Enter);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), ResultCancel);
  EXPECT_TRUE(watcher.Titles().empty()) << "a confirmation came up";
}

// Every way out of a confirmation but Yes is No: the No button, Escape, the
// window manager's close (which reaches the window as a close from the
// window system, as Alt+F4 does) and a close() of the widget.
struct WayOut {
  const char* name;
  std::function<void(QWidget*)> take;
};

const WayOut kWaysOut[] = {
    {"No", [](QWidget* box) { QTest::mouseClick(Button(box, "Button_No"), Qt::LeftButton); }},
    {"Escape", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }},
    {"window manager's close", [](QWidget* box) { box->windowHandle()->close(); }},
    {"close()", [](QWidget* box) { box->close(); }},
};

TEST_F(WizardTest, EveryWayOutOfEitherConfirmationButYesReturnsToStepThreeWithEverythingKept) {
  const std::string before = fixtures::ReadFile(dir.File("ntfs.img"));
  for (const WayOut& way : kWaysOut) {
    for (int refusedAt : {1, 2}) {
      SCOPED_TRACE(std::string(way.name) + " at confirmation " + std::to_string(refusedAt));
      auto w = Open();
      ToStep3(*w, 'F');
      auto* label = Child<QLineEdit>(w.get(), "Edit_VolumeLabel");
      label->setText("KEEPME");
      Child<QComboBox>(w.get(), "ComboBox_Overwrites")->setCurrentIndex(2);
      int confirmations = 0;
      std::vector<QString> others, contents;
      ModalWatcher watcher([&](QWidget* box) {
        if (box->objectName() != "TForm_Confirmation") {
          // Anything else (the wipe window) means the wipe started.
          others.push_back(box->objectName());
          return QTimer::singleShot(0, box, [box] { box->hide(); });
        }
        ++confirmations;
        // Both boxes name what the drive holds now.
        contents.push_back(Text(box, "Label_DriveContents"));
        if (confirmations == refusedAt) {
          QTimer::singleShot(0, box, [box, &way] { way.take(box); });
        } else {
          AnswerFromItsLoop(box, ResultYes);
        }
      });
      Click(w.get(), "Button_Next");
      EXPECT_EQ(confirmations, refusedAt);
      EXPECT_EQ(contents, std::vector<QString>(refusedAt, QStringLiteral("Holds: NTFS, no label, 0 files")));
      EXPECT_TRUE(others.empty()) << others.front().toStdString();
      EXPECT_TRUE(w->isVisible());
      EXPECT_EQ(w->Step(), 3);
      EXPECT_EQ(label->text(), "KEEPME");
      EXPECT_EQ(w->Options().overwriteCount, 7);
      EXPECT_EQ(w->Options().fileSystem, WIPE_FS_NTFS);
      EXPECT_EQ(w->Options().driveLetter, 'f');
      EXPECT_EQ(Text(w.get(), "Button_Next"), "Wipe Media Selection");
      EXPECT_TRUE(fixtures::ReadFile(dir.File("ntfs.img")) == before) << "the image was written";
    }
  }
}

// The box itself answers No for every way out but its Yes button.
TEST_F(WizardTest, AConfirmationGivesYesOnlyForItsYesButton) {
  for (const WayOut& way : kWaysOut) {
    SCOPED_TRACE(way.name);
    TForm_Confirmation box(nullptr, 1, 'F');
    QTimer::singleShot(0, &box, [&] { way.take(&box); });
    EXPECT_EQ(box.exec(), ResultNo);
  }
  TForm_Confirmation box(nullptr, 2, 'F');
  QTimer::singleShot(0, &box, [&] { QTest::mouseClick(Button(&box, "Button_Yes"), Qt::LeftButton); });
  EXPECT_EQ(box.exec(), ResultYes);
}

TEST_F(WizardTest, StartErrorsKeepTheWizardOnlyForAnUnreadyDrive) {
  // M: names a missing image (the drive is not ready); N: a folder, which
  // no wipe can open for another reason.
  map->WriteRaw("M: removable " + dir.File("missing.img") + "\nN: removable " + dir.path() + "\n");
  const struct {
    char letter;
    const char* title;
    bool staysOpen;
  } cases[] = {{'M', "Drive Not Ready", true}, {'N', "Unknown Error", false}};
  for (const auto& c : cases) {
    SoundLog sounds;
    TForm_WipeMedia w(nullptr);
    bool driven = false, stayedOpen = false;
    std::vector<QString> boxes;
    ModalWatcher watcher([&](QWidget* box) {
      if (box != &w) {
        boxes.push_back(box->windowTitle());
        return AnswerFromItsLoop(box, box->objectName() == "TForm_Confirmation" ? ResultYes : ResultOk);
      }
      if (driven) return;
      driven = true;
      QTimer::singleShot(0, &w, [&] {
        ToStep3(w, c.letter);
        Click(&w, "Button_Next");
        stayedOpen = w.isVisible() && w.Step() == 3;
        if (w.isVisible()) w.reject();
      });
    });
    (void)w.exec();
    ASSERT_EQ(boxes.size(), 3u) << c.letter;
    EXPECT_EQ(boxes[2], c.title) << c.letter;
    EXPECT_EQ(stayedOpen, c.staysOpen) << c.letter;
    EXPECT_TRUE(sounds.Heard("SystemHand"));
  }
}

// The person confirmed E:, and while the wipe window runs the drive map
// comes to give E: to another image: the window stops the run with "Drive
// Changed", never says the drive is clean, and the other image is byte for
// byte as it was.
TEST_F(WipeWindowsTest, ADriveMapChangedMidWipeStopsTheRunAndSparesTheOtherImage) {
  fixtures::TempDir otherDir;
  wipetest::DirtyImage mine(dir, wipetest::Kind::Fat, 2u << 20);
  wipetest::DirtyImage other(otherDir, wipetest::Kind::Fat, 2u << 20);
  fixtures::DriveMap map({{'E', "removable", mine.path}});
  const std::string before = fixtures::ReadFile(other.path);
  TForm_WipeMedia w(nullptr);
  bool driven = false, moved = false, sawClean = false;
  std::vector<QString> boxes;
  ModalWatcher watcher([&](QWidget* box) {
    if (box == &w) {
      if (driven) return;
      driven = true;
      QTimer::singleShot(0, &w, [&] {
        PickDrive(&w, 'E');
        Click(&w, "Button_Next");
        Click(&w, "Button_Next");
        Child<QComboBox>(&w, "ComboBox_Overwrites")->setCurrentIndex(1);
        Click(&w, "Button_Next");
      });
    } else if (box->objectName() == "TForm_Confirmation") {
      AnswerFromItsLoop(box, ResultYes);
    } else if (box->objectName() == "TForm_Wiper") {
      auto* poll = new QTimer(box);
      QObject::connect(poll, &QTimer::timeout, box, [&, box] {
        const QString info = Text(box, "Label_Info");
        if (info == QString::fromLatin1(kWipeCleanText)) sawClean = true;
        if (!moved && info.startsWith("Overwrite 1 of 3")) {
          moved = true;
          map.WriteRaw("E: removable " + other.path + "\n");
        }
        // A run that got to its end is closed, as the person would.
        if (Child<QPushButton>(box, "Button_Ok")->isEnabled()) Click(box, "Button_Ok");
      });
      poll->start(1);
    } else {
      boxes.push_back(box->windowTitle());
      AnswerFromItsLoop(box, ResultOk);
    }
  });
  (void)w.exec();
  EXPECT_TRUE(moved);
  EXPECT_FALSE(sawClean);
  EXPECT_EQ(boxes, std::vector<QString>{"Drive Changed"});
  EXPECT_TRUE(fixtures::ReadFile(other.path) == before) << "the other image was written";
}

// ---- the wipe window -----------------------------------------------------

// A wipe window on an in-memory disk.
class WiperTest : public WipeWindowsTest {
 protected:
  std::unique_ptr<TForm_Wiper> Make(uint64_t sectors, double bytesPerSecond = 0) {
    disk = std::make_shared<platform::MemoryDisk>(sectors);
    disk->bytesPerSecond = bytesPerSecond;
    auto w = std::make_unique<TForm_Wiper>(nullptr);
    DriveWipeThread::Environment env;
    env.backends = [d = disk](char) { return platform::MakeMemoryBackend(d); };
    env.notifyShell = [](char) {};
    w->SetDriveEnvironment(env);
    return w;
  }
  static WipeOptions Options(int passes) {
    WipeOptions o;
    o.driveLetter = 'e';
    o.volumeLabel = "CLEANED";
    o.overwriteCount = passes;
    return o;
  }
  std::shared_ptr<platform::MemoryDisk> disk;
};

TEST_F(WiperTest, RefusedStartsCreateNoThread) {
  for (char letter : {'c', 'C'}) {
    auto w = Make(2048);
    WipeOptions o = Options(1);
    o.driveLetter = letter;
    EXPECT_FALSE(w->StartWipe(o));
    EXPECT_EQ(w->GetStartError(), WIPE_ERR_SYSTEM_DRIVE);
    EXPECT_FALSE(w->HasThread());
    EXPECT_EQ(disk->opens, 0u) << "the drive is not even opened";
  }
  auto w = Make(2048);
  disk->noMedium = true;
  EXPECT_FALSE(w->StartWipe(Options(1)));
  EXPECT_EQ(w->GetStartError(), 1112);
  EXPECT_FALSE(w->HasThread());
}

// A user's drive comes from the storage service, whose open may wait a
// minute on the authorisation dialog: the windows' timers keep running while
// it does, and the wipe is ready once the open is done.
TEST_F(WiperTest, AnOpenThatWaitsOnTheAuthorisationKeepsTheWindowsRunning) {
  auto w = Make(2048);
  disk->openTakes = std::chrono::milliseconds(800);
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(20);
  ASSERT_TRUE(w->StartWipe(Options(1)));
  EXPECT_GT(ticks, 10);
  EXPECT_TRUE(w->HasThread());
  EXPECT_EQ(disk->opens, 1u);
}

TEST_F(WiperTest, ProgressTableAndTheBar) {
  auto w = Make(2048);
  ASSERT_TRUE(w->StartWipe(Options(3)));
  // The task list names the drive; the title on the window stays the name.
  EXPECT_EQ(w->windowTitle(), "Wiping Drive E: - Nullifex");
  EXPECT_EQ(Text(w.get(), "MessageTitle"), "Nullifex");
  const struct {
    uint8_t phase;
    int32_t pass;
    float percent;
    const char* operation;
    const char* info;
    int bar;
  } cases[] = {
      {WP_OVERWRITE, 2, 40.5f, "Wipe Progress on Drive E:", "Overwrite 2 of 3", 40},
      {WP_VERIFY, 0, 99.9f, "Verification Progress on Drive E:", "Please wait...", 99},
      {7, 5, 12.0f, "Verification Progress on Drive E:", "Please wait...", 12},  // only the bar
      {WP_FORMAT, 0, 50.0f, "Format Progress on Drive E:", "Please wait...", 50},
      {WP_ERASE_FILES, 1, 3.0f, "Erasing files on Drive E:", "Overwrite 1 of 3", 3},
      {WP_CLEANUP, 0, 100.0f, "Cleaning up", "Please wait...", 100},
  };
  for (const auto& c : cases) {
    WipeProgress p{c.phase, c.pass, c.percent};
    // Sent as the worker sends it.
    platform::SendWindowMessage(w.get(), WM_WIPE_PROGRESS, reinterpret_cast<uintptr_t>(&p), 0);
    EXPECT_EQ(Text(w.get(), "LabelOperation"), c.operation);
    EXPECT_EQ(Text(w.get(), "Label_Info"), c.info);
    EXPECT_EQ(Child<QProgressBar>(w.get(), "ProgressWipe")->value(), c.bar);
  }
  EXPECT_FALSE(Child<QLabel>(w.get(), "Label_Rate")->isVisibleTo(w.get()));
}

// Runs `w` modally; `act` is called every 10 ms with the window until it
// returns true, and `onBox` answers the boxes that come up.
int RunModal(TForm_Wiper& w, const std::function<bool(TForm_Wiper&)>& act,
             const std::function<void(QWidget*)>& onBox) {
  ModalWatcher watcher([&](QWidget* box) {
    if (box != &w) onBox(box);
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (act(w)) poll.stop();
  });
  poll.start(10);
  return w.exec();
}

TEST_F(WiperTest, CancelAnsweredNoGoesOnAndYesInPassOneClosesTheWindow) {
  FormatWhenFinished = false;
  SoundLog sounds;
  auto w = Make(8192, 2e6);  // 4 MiB at 2 MB/s: two seconds a pass
  ASSERT_TRUE(w->StartWipe(Options(3)));
  int boxes = 0;
  QString cancelledText, rateAtNo;
  int valueAtNo = -1;
  bool askedNo = false, askedYes = false;
  const int result = RunModal(
      *w,
      [&](TForm_Wiper& win) {
        auto* bar = Child<QProgressBar>(&win, "ProgressWipe");
        if (!askedNo && bar->value() >= 40 && Text(&win, "Label_Info") == "Overwrite 1 of 3") {
          askedNo = true;
          EXPECT_EQ(win.Stage(), 1);
          QTimer::singleShot(0, &win, [&win] { Click(&win, "Button_Cancel"); });
        } else if (askedNo && !askedYes && bar->value() >= valueAtNo + 10 && valueAtNo >= 0) {
          // Answered No: the run went on.
          askedYes = true;
          EXPECT_EQ(Text(&win, "Label_Info"), "Overwrite 1 of 3");
          QTimer::singleShot(0, &win, [&win] { Click(&win, "Button_Cancel"); });
          return true;
        }
        return false;
      },
      [&](QWidget* box) {
        ++boxes;
        if (boxes == 3) {
          // After Yes: what the cancelled wipe left on the drive.
          EXPECT_EQ(box->windowTitle(), "Wipe Cancelled");
          cancelledText = Text(box, "MessageBody");
          return AnswerFromItsLoop(box, ResultOk);
        }
        EXPECT_EQ(box->windowTitle(), "Warning");
        EXPECT_TRUE(w->HasThread());
        if (boxes == 1) {
          valueAtNo = Child<QProgressBar>(w.get(), "ProgressWipe")->value();
          rateAtNo = Text(w.get(), "Label_Rate");
          EXPECT_TRUE(Child<TAnimate>(w.get(), "Animation")->IsPlaying() == false);
          AnswerFromItsLoop(box, ResultNo);
        } else {
          AnswerFromItsLoop(box, ResultYes);
        }
      });
  EXPECT_EQ(boxes, 3);
  // In pass 1 of 3 the whole run still has two passes and the read-back,
  // about 6 s at this rate, after this pass's own time left.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral(R"(about (\d+) s left \(whole wipe: about (\d+) s left\)$)")).match(rateAtNo);
  ASSERT_TRUE(m.hasMatch()) << rateAtNo.toStdString();
  const int passLeft = m.captured(1).toInt(), wholeLeft = m.captured(2).toInt();
  EXPECT_GE(wholeLeft - passLeft, 4) << rateAtNo.toStdString();
  EXPECT_LE(wholeLeft - passLeft, 9) << rateAtNo.toStdString();
  EXPECT_EQ(cancelledText.toStdString(),
            "The wipe of drive E: was cancelled.  The drive is partly overwritten and has no file system: wipe it "
            "again, or format it before you use it.");
  EXPECT_EQ(result, ResultOk) << "closed after the person was told";
  EXPECT_FALSE(w->HasThread());
  EXPECT_EQ(std::count(sounds.played.begin(), sounds.played.end(), "Default"), 2);
  // Stopped in pass 1: the second pattern never reached the disk.
  std::lock_guard lock(disk->mutex);
  EXPECT_EQ(std::count(disk->bytes.begin(), disk->bytes.end(), static_cast<uint8_t>(0xFF)), 0);
}

TEST_F(WiperTest, EndingWithAnErrorCodeAndCancelAfterTheEnd) {
  FormatWhenFinished = false;
  SoundLog sounds;
  auto w = Make(2048);
  // A sector that cannot be written: the pass counts it and goes on, and
  // the run ends with the write fault's code (29).
  disk->unwritable.insert(1000);
  ASSERT_TRUE(w->StartWipe(Options(1)));
  std::vector<QString> titles;
  QString operation, message;
  bool messageVisible = false, infoVisible = true, cancelEnabled = true;
  const int result = RunModal(
      *w,
      [&](TForm_Wiper& win) {
        if (!Child<QPushButton>(&win, "Button_Ok")->isEnabled()) return false;
        operation = Text(&win, "LabelOperation");
        message = Text(&win, "Label_Message");
        messageVisible = Child<QLabel>(&win, "Label_Message")->isVisibleTo(&win);
        infoVisible = Child<QLabel>(&win, "Label_Info")->isVisibleTo(&win);
        cancelEnabled = Child<QPushButton>(&win, "Button_Cancel")->isEnabled();
        EXPECT_EQ(Child<QLabel>(&win, "Label_Message")->y(), 44);
        EXPECT_EQ(Text(&win, "Button_Ok"), "Finish");
        // With no final format no second stage message came; Cancel does
        // nothing now.
        win.Button_CancelClick();
        QTimer::singleShot(0, &win, [&win] { Click(&win, "Button_Ok"); });
        return true;
      },
      [&](QWidget* box) {
        titles.push_back(box->windowTitle());
        AnswerFromItsLoop(box, ResultYes);
      });
  EXPECT_EQ(result, ResultOk);
  for (const QString& t : titles) EXPECT_NE(t, "Warning") << "no cancel question after the end";
  EXPECT_EQ(operation, "Finished");
  EXPECT_EQ(message, "There was an error and your drive may not be clean.");
  EXPECT_TRUE(messageVisible);
  EXPECT_FALSE(infoVisible);
  EXPECT_FALSE(cancelEnabled);
  EXPECT_TRUE(sounds.Heard("SystemExclamation"));
  EXPECT_FALSE(sounds.Heard("Default"));
}

TEST_F(WiperTest, FailuresShowTheirBoxAndCloseTheWindow) {
  struct Case {
    const char* name;
    std::function<void(platform::MemoryDisk&)> fault;
    int passes;
    const char* title;
    bool hand;
  };
  const Case cases[] = {
      {"write protected", [](platform::MemoryDisk& d) { d.writeProtected = true; }, 1, "Write Protected", true},
      // The read-back finds a byte that does not match its pair; the user
      // declines to go on.
      {"dirty read-back", [](platform::MemoryDisk&) {}, 3, "Verification Failed", false},
      // Not asked about: the drive that went away names itself.
      {"medium pulled", [](platform::MemoryDisk& d) { d.vanishAfterTransfers = 6; }, 1, "Drive Not Ready", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatWhenFinished = false;
    SoundLog sounds;
    auto w = Make(4096, c.passes == 3 ? 4e6 : 0);
    c.fault(*disk);
    ASSERT_TRUE(w->StartWipe(Options(c.passes)));
    bool flipped = false;
    std::vector<QString> titles;
    const int result = RunModal(
        *w,
        [&](TForm_Wiper& win) {
          if (c.passes == 3 && !flipped && Text(&win, "LabelOperation").startsWith("Verification")) {
            flipped = true;
            std::lock_guard lock(disk->mutex);
            disk->bytes[disk->bytes.size() - 100] ^= 0x01;
          }
          return false;
        },
        [&](QWidget* box) {
          titles.push_back(box->windowTitle());
          // The thread's own questions ("go on?") are declined.
          AnswerFromItsLoop(box, Button(box, "Button_No") && Button(box, "Button_No")->isVisible() ? ResultNo : ResultOk);
        });
    EXPECT_EQ(result, ResultOk);
    EXPECT_FALSE(w->HasThread());
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), c.title);
    EXPECT_EQ(titles.size(), c.passes == 3 ? 2u : 1u) << "the read-back alone asks before it fails";
    EXPECT_EQ(sounds.Heard("SystemHand"), c.hand);
  }
}

// A format that fails says why: the formatter's own reason (NTFS cannot be
// made on half a mebibyte) comes under the format error and into the log,
// once however many attempts said it.
TEST_F(WiperTest, AFailedFormatShowsAndLogsTheFormattersReason) {
  const std::string path = dir.File("small.img");
  ASSERT_TRUE(fixtures::WriteFile(path, std::string(512 * 1024, 'x')));
  fixtures::DriveMap map({{'E', "fixed", path}});
  CSettings settings;
  settings.SetLogEnabled(true);
  settings.SetLogLocation(dir.path());
  TForm_Wiper w(nullptr);
  WipeOptions o = Options(1);
  o.fileSystem = WIPE_FS_NTFS;
  ASSERT_TRUE(w.StartWipe(o));
  std::vector<QString> titles;
  QString body;
  RunModal(
      w, [](TForm_Wiper&) { return false; },
      [&](QWidget* box) {
        titles.push_back(box->windowTitle());
        body = Text(box, "MessageBody");
        AnswerFromItsLoop(box, ResultOk);
      });
  EXPECT_EQ(titles, std::vector<QString>{"Format Error"});
  EXPECT_TRUE(body.startsWith(QString::fromStdString(WipeFailedMessage(WIPE_ERR_FORMAT_FAILED).text))) << body.toStdString();
  EXPECT_EQ(body.count("Device is too small"), 1) << body.toStdString();
  const std::string log = fixtures::ReadFile(dir.File("Log.txt"));
  const size_t reason = log.find("Device is too small");
  ASSERT_NE(reason, std::string::npos) << log;
  EXPECT_EQ(log.find("Device is too small", reason + 1), std::string::npos) << log;
  EXPECT_LT(reason, log.find("Operation result: FAILURE")) << log;
}

TEST_F(WiperTest, RateLabelFollowsAThrottledMedium) {
  FormatWhenFinished = false;
  constexpr uint64_t kSectors = 24576;  // 12 MiB at 4 MB/s: about three seconds
  auto w = Make(kSectors, 4e6);
  disk->keepLog = true;  // the medium's own account of when each write ended
  ASSERT_TRUE(w->StartWipe(Options(1)));
  struct Reading {
    std::chrono::steady_clock::time_point at;
    QString text;
  };
  std::vector<Reading> readings;
  QString endText;
  RunModal(
      *w,
      [&](TForm_Wiper& win) {
        auto* label = Child<QLabel>(&win, "Label_Rate");
        if (!Child<QPushButton>(&win, "Button_Ok")->isEnabled()) {
          if (label->isVisibleTo(&win) && (readings.empty() || readings.back().text != label->text())) {
            readings.push_back({std::chrono::steady_clock::now(), label->text()});
          }
          return false;
        }
        endText = label->isVisibleTo(&win) ? label->text() : QString();
        QTimer::singleShot(0, &win, [&win] { Click(&win, "Button_Ok"); });
        return true;
      },
      [](QWidget* box) { AnswerFromItsLoop(box, ResultOk); });

  // The true rate at a moment: bytes the medium took after its first write
  // ended, over the time since (the throttle is only nominal on a busy
  // machine; the medium's log is what happened). The window counts from the
  // pass's first report, which the worker's first write may follow by a
  // scheduling delay on a loaded machine: time in the window's figure that
  // the medium's account does not hold. Up to kStartSlack of it may pull the
  // figure below the truth.
  constexpr double kStartSlack = 0.15;
  std::vector<platform::MemoryDisk::Transfer> writes;
  {
    std::lock_guard lock(disk->mutex);
    for (const auto& t : disk->log) {
      if (t.op == platform::MemoryDisk::Op::Write && t.error == 0) writes.push_back(t);
    }
  }
  ASSERT_FALSE(writes.empty());
  auto trueRate = [&](std::chrono::steady_clock::time_point at, double slack) {
    uint64_t bytes = 0;
    for (size_t i = 1; i < writes.size() && writes[i].when <= at; ++i) bytes += uint64_t(writes[i].count) * 512;
    return bytes / (std::chrono::duration<double>(at - writes[0].when).count() + slack);
  };
  auto bytesLeft = [&](std::chrono::steady_clock::time_point at) {
    uint64_t done = 0;
    for (const auto& t : writes) {
      if (t.when <= at) done += uint64_t(t.count) * 512;
    }
    return double(kSectors * 512 - done);
  };

  ASSERT_GE(readings.size(), 3u);
  int firstLeft = -1, lastLeft = -1;
  for (size_t i = 0; i < readings.size(); ++i) {
    const std::string text = readings[i].text.toStdString();
    double mb = 0;
    int left = 0;
    char unit[8] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf MB/s, about %d %7s left", &mb, &left, unit), 3) << text;
    const double truth = trueRate(readings[i].at, 0);
    EXPECT_LE(mb * 1048576.0, truth * 1.10) << text << " (true rate " << truth << " B/s)";
    EXPECT_GE(mb * 1048576.0, trueRate(readings[i].at, kStartSlack) * 0.90) << text << " (true rate " << truth << " B/s)";
    EXPECT_STREQ(unit, "s");
    // What is left over the rate shown, counted from the medium's log. The
    // text may be up to half a second older than the reading, and a busy
    // machine may slow the medium down: the time left may then rise for a
    // while, as it should.
    const double expected = bytesLeft(readings[i].at) / (mb * 1048576.0);
    EXPECT_NEAR(left, expected, 1.5) << text;
    if (firstLeft < 0) firstLeft = left;
    lastLeft = left;
    if (i > 0) {
      EXPECT_GE(readings[i].at - readings[i - 1].at, 400ms) << "at most twice a second";
    }
  }
  EXPECT_LT(lastLeft, firstLeft) << "the time left falls as the pass goes on";
  // At the end the rate gives way to how long the run took (about three
  // seconds at this rate).
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Elapsed time: 00:00:0[2-9]$)")).match(endText).hasMatch())
      << endText.toStdString();
}

}  // namespace
