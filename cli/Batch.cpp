#include "cli/Batch.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "cli/CliSupport.h"
#include "platform/DriveIdentity.h"
#include "platform/RateMeter.h"

namespace cli::batch {

int Worst(int a, int b) {
  auto rank = [](int status) {
    switch (status) {
      case 0: return 0;
      case 1: return 1;
      case 3: return 2;
      default: return 3;
    }
  };
  return rank(a) >= rank(b) ? a : b;
}

namespace {

#ifndef _WIN32
// A block device as the whole disk it belongs to (a partition's disk), and
// the file a loop device reads and writes, from the kernel's device tree.
struct Medium {
  bool block = false;
  dev_t disk = 0;       // block: the whole disk's number
  dev_t fileDevice = 0;  // a file, or a loop device's backing file
  ino_t inode = 0;
  bool hasFile = false;
};

std::string SysfsOf(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool ReadDeviceNumber(const std::string& file, dev_t& device) {
  std::ifstream in(file);
  unsigned int maj = 0, min = 0;
  char colon = 0;
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  device = makedev(maj, min);
  return true;
}

Medium MediumOf(const platform::DriveEntry& entry) {
  Medium m;
  struct stat st {};
  if (::stat(entry.path.c_str(), &st) != 0) return m;
  if (S_ISREG(st.st_mode)) {
    m.fileDevice = st.st_dev;
    m.inode = st.st_ino;
    m.hasFile = true;
    return m;
  }
  if (!S_ISBLK(st.st_mode)) return m;
  m.block = true;
  m.disk = st.st_rdev;
  const std::string node = SysfsOf(st.st_rdev);
  std::ifstream partition(node + "/partition");
  if (partition.good()) (void)ReadDeviceNumber(node + "/../dev", m.disk);
  std::ifstream backing(SysfsOf(m.disk) + "/loop/backing_file");
  std::string file;
  if (std::getline(backing, file)) {
    struct stat fileStat {};
    if (::stat(file.c_str(), &fileStat) == 0) {
      m.fileDevice = fileStat.st_dev;
      m.inode = fileStat.st_ino;
      m.hasFile = true;
    }
  }
  return m;
}
#endif

// Columns a line takes on the terminal: UTF-8 continuation bytes take none.
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string FitTo(const std::string& text, size_t columns) {
  if (Columns(text) <= columns) return text;
  std::string out;
  size_t n = 0;
  for (unsigned char c : text) {
    const bool starts = (c & 0xC0) != 0x80;
    if (starts && n == columns) break;
    n += starts ? 1 : 0;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

bool SameMedium(const platform::DriveEntry& a, const platform::DriveEntry& b) {
  if (a.path == b.path) return true;
#ifdef _WIN32
  return false;
#else
  const Medium x = MediumOf(a), y = MediumOf(b);
  if (x.block && y.block && x.disk == y.disk) return true;
  return x.hasFile && y.hasFile && x.fileDevice == y.fileDevice && x.inode == y.inode;
#endif
}

bool CheckLetters(const std::vector<char>& letters, bool refuseSystem, std::vector<Drive>& drives,
                  std::string& error) {
  const platform::DriveTable table = platform::DriveTable::Load();
  if (refuseSystem && !table.SystemNotice().empty()) std::fprintf(stderr, "%s\n", table.SystemNotice().c_str());
  drives.clear();
  for (char letter : letters) {
    for (const Drive& d : drives) {
      if (d.letter == letter) {
        error = std::string("drive ") + letter + ": is named twice";
        return false;
      }
    }
    if (refuseSystem && table.RefusedForWipe(letter)) {
      error = std::string("drive ") + letter +
              ": is the system drive or on the system's disks (Cannot Wipe System Drive, error 20001)";
      return false;
    }
    const std::optional<platform::DriveEntry> entry = table.Find(letter);
    if (!entry) {
      error = std::string("drive ") + letter + ": names no drive";
      return false;
    }
    std::optional<platform::DrivePin> pin = platform::PinDrive(table, letter);
    for (const Drive& d : drives) {
      if ((pin && d.pin && platform::SameDrive(*d.pin, *pin)) || SameMedium(d.entry, *entry)) {
        error = std::string("drives ") + d.letter + ": and " + letter + ": are on the same device (" +
                Printable(entry->path) + ")";
        return false;
      }
    }
    // The path and the device's own names are not the program's text.
    drives.push_back(Drive{letter, *entry, Printable(platform::DescribeDrive(platform::IdentifyDrive(*entry))),
                           std::move(pin)});
  }
  return true;
}

StatusBoard::StatusBoard(size_t drives) : tty_(::isatty(2) == 1), width_(80), lines_(drives), keys_(drives, -1) {
#ifndef _WIN32
  winsize size {};
  if (tty_ && ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width_ = size.ws_col;
#endif
}

std::string StatusBoard::Line(char letter, const std::string& identity, const std::string& status) const {
  const std::string head = std::string(1, letter) + ": ";
  const size_t room = width_ > 1 ? width_ - 1 : 1;
  const size_t fixed = Columns(head) + 2 + Columns(status);
  const size_t left = room > fixed + 12 ? room - fixed : 12;
  const std::string shown =
      Columns(identity) <= left ? identity : FitTo(identity, left - 1) + "\xE2\x80\xA6";  // an ellipsis
  return head + shown + "  " + status;
}

void StatusBoard::Set(size_t i, const std::string& text, int64_t key) {
  if (i >= lines_.size()) return;
  if (tty_) {
    if (lines_[i] != text) {
      lines_[i] = text;
      changed_ = true;
    }
    return;
  }
  lines_[i] = text;
  if (key == keys_[i]) return;
  keys_[i] = key;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void StatusBoard::Redraw(bool now) {
  if (!tty_ || (!changed_ && drawn_ == lines_.size())) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && drawn_ == lines_.size() && t - shown_ < std::chrono::milliseconds(200)) return;
  shown_ = t;
  changed_ = false;
  std::string out;
  if (drawn_ > 0) out += "\033[" + std::to_string(drawn_) + "A";
  // One column short of the width: a line that filled it would wrap on
  // some terminals and the cursor would no longer come back to the top.
  for (const std::string& line : lines_) out += "\r" + FitTo(line, width_ > 1 ? width_ - 1 : 1) + "\033[K\n";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = lines_.size();
}

void StatusBoard::Release() {
  Redraw(true);
  drawn_ = 0;
}

std::string Elapsed(std::chrono::steady_clock::duration d) {
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string Rate(double bytes, std::chrono::steady_clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  if (bytes <= 0 || seconds <= 0) return "-";
  const std::string text = platform::RateText(bytes / seconds, 0);
  return text.substr(0, text.find(','));
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

void AskingDispatcher::Synchronize(const std::function<void()>& fn) {
  const std::thread::id caller = std::this_thread::get_id();
  loop_.Invoke([&] {
    asking_ = caller;
    fn();
    asking_ = {};
  });
}

}  // namespace cli::batch
