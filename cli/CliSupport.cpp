#include "cli/CliSupport.h"

#include <cctype>
#include <csignal>
#include <utility>

#include "platform/DriveIdentity.h"

namespace cli {

bool ParseDriveLetter(const std::string& text, char& letter) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return true;
}

std::string Thousands(uint64_t n) { return platform::GroupThousands(n); }

namespace {
// The length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t n = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  // U+0080 to U+009F are the C1 controls (CSI, OSC among them).
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return n;
}
}  // namespace

std::string Printable(const std::string& text, bool lineBreaks) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (lineBreaks && (b == '\n' || (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
      out += static_cast<char>(b);
      ++i;
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else if (const size_t n = b >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
    }
  }
  return out;
}

EngineSession::EngineSession(platform::AskUserFunction ask) {
  platform::SetMainThreadDispatcher(&loop);
  platform::SetAskUser(std::move(ask));
}

EngineSession::~EngineSession() {
  platform::SetMainThreadDispatcher(nullptr);
  platform::SetAskUser(nullptr);
}

namespace {
volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }
}  // namespace

// std::signal: glibc installs the handler with SA_RESTART, so the
// terminal's reads and the loop's waits carry on; it is also what Windows has.
InterruptCatcher::InterruptCatcher() {
  previous_ = std::signal(SIGINT, OnInterrupt);
  installed_ = previous_ != SIG_ERR;
}

InterruptCatcher::~InterruptCatcher() { Restore(); }

bool InterruptCatcher::Interrupted() const { return g_interrupted != 0; }

void InterruptCatcher::Clear() { g_interrupted = 0; }

void InterruptCatcher::Restore() {
  if (!installed_) return;
  std::signal(SIGINT, previous_);
  installed_ = false;
}

}  // namespace cli
