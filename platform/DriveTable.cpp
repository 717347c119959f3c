/*
 * Reads the drive map file into entries and answers lookups on them. ReadDriveMap takes lines of a
 * letter, colon, type word and absolute path, and silently drops blank lines, '#' comments and
 * malformed lines. DriveTable keeps the entries sorted by letter, and its lookups upper-case the
 * letter they are given.
 */
#include "platform/DriveTable.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace platform {
namespace {

// Only these five lower-case words are accepted; any other word makes the caller drop the line.
bool ParseType(const std::string& word, uint32_t& type) {
  static const struct {
    const char* name;
    uint32_t type;
  } kTypes[] = {{"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED}, {"cdrom", DRIVE_CDROM},
                {"ramdisk", DRIVE_RAMDISK},     {"network", DRIVE_REMOTE}};
  for (const auto& t : kTypes) {
    if (word == t.name) {
      type = t.type;
      return true;
    }
  }
  return false;
}

}  // namespace

// The path may hold spaces: it runs to the end of the line.
std::vector<DriveEntry> ReadDriveMap(const std::string& file) {
  std::vector<DriveEntry> entries;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Blank lines and lines whose first non-blank character is '#' are skipped.
    if (i >= line.size() || line[i] == '#') continue;
    // A letter and a colon must start the line's first non-blank text, as in "E: removable
    // /dev/sdb1".
    if (i + 2 > line.size() || !std::isalpha(static_cast<unsigned char>(line[i])) ||
        line[i + 1] != ':') {
      continue;
    }
    DriveEntry e;
    e.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    if (e.letter < 'A' || e.letter > 'Z') continue;
    i += 2;
    std::istringstream rest(line.substr(i));
    std::string word;
    if (!(rest >> word) || !ParseType(word, e.type)) continue;
    // The type word is found again to learn where it ends, then blanks are skipped so inner spaces
    // stay in the path: "E: fixed /mnt/my disk.img" gives "/mnt/my disk.img".
    const size_t at = line.find(word, i) + word.size();
    size_t p = at;
    while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
    e.path = line.substr(p);
    // Only absolute paths: a relative one would name a different file from
    // every folder the program is started in, and a wipe must never depend
    // on where it was run.
    if (e.path.empty() || !std::filesystem::path(e.path).is_absolute()) continue;
    // Marks the entry as coming from the map file.
    e.mapped = true;
    entries.push_back(e);
  }
  return entries;
}

std::string DriveMapPath() { return ConfigDir() + "/drives.conf"; }

DriveTable::DriveTable(std::vector<DriveEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
}

std::optional<DriveEntry> DriveTable::Find(char letter) const {
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& e : entries_) {
    if (e.letter == up) return e;
  }
  return std::nullopt;
}

uint32_t DriveTable::GetDriveType(char letter) const {
  const auto e = Find(letter);
  // A letter with no entry reports DRIVE_NO_ROOT_DIR.
  return e ? e->type : DRIVE_NO_ROOT_DIR;
}

uint32_t DriveTable::GetLogicalDrives() const {
  uint32_t bits = 0;
  for (const auto& e : entries_) {
    // Bit 0 stands for A, so entries for C and E give 0b10100, which is 20.
    if (e.letter >= 'A' && e.letter <= 'Z') bits |= 1u << (e.letter - 'A');
  }
  return bits;
}

char DriveTable::SystemDrive() const {
  for (const auto& e : entries_) {
    if (e.system) return e.letter;
  }
  // 0 when no entry is marked as the system drive.
  return 0;
}

bool DriveTable::RefusedForWipe(char letter) const {
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char system = SystemDrive();
  // With no system entry, C is refused in its place; a lower-case 'c' is refused too, after
  // upper-casing.
  if (up == (system != 0 ? system : 'C')) return true;
  const auto e = Find(up);
  // A letter with no entry is not refused here.
  return e && e->Refused();
}

}  // namespace platform
