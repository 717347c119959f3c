/*
 * Keeps one process-wide DriveListSource from which every drive list reads its drive table and
 * label reader, with an empty table when none is bound. A TDriveComboBox lists drive letters when
 * it is created. FillDriveList then renames the items with labels or kind names, removes kinds the
 * program cannot use, and selects a letter through SetDrive, which stores it lower-case and emits
 * DriveChanged. FormatThousands gives the comma-grouped numbers used in the windows' labels.
 */
#include "widgets/DriveList.h"

#include <cctype>
#include <cstdio>

#include "platform/qt/Ansi.h"

namespace {
DriveListSource& Source() {
  // A function-local static, built on first use and shared by all lists.
  static DriveListSource source;
  return source;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

platform::DriveTable Snapshot() {
  const DriveListSource& s = GetDriveListSource();
  if (s.table) return s.table();
  // With no table bound, the table is built from an empty set, so the lists come out empty.
  return platform::DriveTable({});
}

std::string ItemAnsi(const QComboBox& list, int index) {
  return platform::ToAnsi(list.itemText(index));
}
}  // namespace

void SetDriveListSource(DriveListSource source) { Source() = std::move(source); }
const DriveListSource& GetDriveListSource() { return Source(); }

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::activated, this, &TDriveComboBox::ItemPicked);
  ListDrives(Snapshot());
}

void TDriveComboBox::ListDrives(const platform::DriveTable& table) {
  clear();
  drive_ = 0;
  const uint32_t mask = table.GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit i of the mask stands for drive letter 'a'+i; for example, bit 2 is C.
    if (!(mask & (1u << i))) continue;
    const char letter = static_cast<char>('a' + i);
    const uint32_t type = table.GetDriveType(Upper(letter));
    if (type >= platform::DRIVE_REMOVABLE && type <= platform::DRIVE_RAMDISK) {
      addItem(QString(QChar(letter)) + QLatin1Char(':'));
    }
  }
  // Nothing is selected after listing, and drive_ was reset above.
  setCurrentIndex(-1);
}

void TDriveComboBox::SetDrive(char letter) {
  // The early return needs a selection, so right after ListDrives the same letter still selects
  // its item.
  if (currentIndex() >= 0 && Lower(letter) == drive_) return;
  if (letter == 0) {
    drive_ = 0;
    setCurrentIndex(-1);
    return;
  }
  drive_ = Lower(letter);
  for (int i = 0; i < count(); ++i) {
    const std::string text = ItemAnsi(*this, i);
    if (text.size() >= 2 && Lower(text[0]) == drive_ && text[1] == ':') {
      setCurrentIndex(i);
      break;
    }
  }
  // Emitted even when no item matched the letter.
  emit DriveChanged();
}

void TDriveComboBox::ItemPicked(int index) {
  const std::string text = ItemAnsi(*this, index);
  if (!text.empty()) SetDrive(text[0]);
}

void FillDriveList(TDriveComboBox& list, char letter) {
  const platform::DriveTable table = Snapshot();
  const auto& readLabel = GetDriveListSource().volumeLabel;
  // i advances only when an item is kept, because removing an item shifts the next one into place
  // i.
  for (int i = 0; i < list.count();) {
    const std::string item = ItemAnsi(list, i);
    const char drive = item.empty() ? 0 : Upper(item[0]);
    const uint32_t type = table.GetDriveType(drive);
    if (type == platform::DRIVE_REMOTE || type == platform::DRIVE_CDROM ||
        type == platform::DRIVE_RAMDISK) {
      list.removeItem(i);  // the next item moves into place i
      continue;
    }
    // Room for 11 label characters and the terminator: a longer label does
    // not fit and reads as "N/A".
    char label[12] = {};
    // A missing reader and a failed read both give "N/A".
    if (!readLabel || !readLabel(drive, label, sizeof label)) std::snprintf(label, sizeof label, "N/A");
    label[sizeof label - 1] = 0;
    const std::string name(label);
    std::string text;
    // A real label wins. Otherwise drive A is named as a floppy, and other drives are named by
    // kind (removable or local).
    if (!name.empty() && name != "N/A") {
      text = std::string(1, drive) + ": " + name;
    } else if (drive == 'A') {
      text = "A: 3\xBD Floppy";
    } else if (type == platform::DRIVE_REMOVABLE) {
      text = std::string(1, drive) + ": Removable Media";
    } else {
      text = std::string(1, drive) + ": Local Disk";
    }
    list.setItemText(i, platform::FromAnsi(text));
    ++i;
  }
  for (int i = 0; i < list.count(); ++i) {
    const std::string item = ItemAnsi(list, i);
    if (!item.empty() && Upper(item[0]) == Upper(letter)) {
      list.setCurrentIndex(i);
      break;
    }
  }
  // Records the letter as the drive and signals the change, unless it already is the drive and an
  // item is selected.
  list.SetDrive(letter);
}

void PreferOtherThanSystemDrive(TDriveComboBox& list) {
  char system = Snapshot().SystemDrive();
  if (system == 0) system = 'C';
  // Leaves any non-system choice alone; a list with no drive, or with the system drive, moves to
  // the first listed drive that is not the system drive.
  if (list.Drive() != 0 && Upper(list.Drive()) != Upper(system)) return;
  for (int i = 0; i < list.count(); ++i) {
    const std::string item = ItemAnsi(list, i);
    if (!item.empty() && Upper(item[0]) != Upper(system)) {
      list.setCurrentIndex(i);
      list.SetDrive(static_cast<char>(std::tolower(static_cast<unsigned char>(item[0]))));
      return;
    }
  }
}

std::string FormatThousands(uint64_t value) {
  // Zero is handled alone because the zero stripping below would leave nothing.
  if (value == 0) return "0";
  // Every group with three digits, the lowest first put in place, each
  // higher one in front with a comma; then the leading zeros go.
  auto group = [](uint64_t g) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(g % 1000));
    return std::string(digits);
  };
  std::string text = group(value);
  // For 1,234,567 the groups 567, then 234, then 001 give "001,234,567"; stripping the leading
  // zeros leaves "1,234,567".
  for (value /= 1000; value != 0; value /= 1000) text = group(value) + "," + text;
  const size_t first = text.find_first_not_of('0');
  return text.substr(first);
}

std::string FormatThousands(uint32_t value) { return FormatThousands(uint64_t{value}); }

// Reinterprets the bits, so -1 prints as 4,294,967,295.
std::string FormatThousands(int32_t value) { return FormatThousands(static_cast<uint32_t>(value)); }
