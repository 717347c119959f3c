#include "platform/linux/RegistryText.h"

#include <cstdio>

namespace platform {
namespace regtext {

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

RegistryValue* Find(std::vector<RegistryValue>& values, const std::string& name) {
  for (auto& v : values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

void Put(std::vector<RegistryValue>& values, RegistryValue value) {
  if (RegistryValue* old = Find(values, value.name)) {
    old->type = value.type;
    old->data = std::move(value.data);  // the name keeps its first spelling
  } else {
    values.push_back(std::move(value));
  }
}

}  // namespace regtext

namespace {

constexpr char kHive[] = "HKEY_CURRENT_USER\\";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to eight hex digits from s[j] on, as a number; j moves past all the
// digits there are, so more than eight read as a failure.
bool ParseHex32(const std::string& s, size_t& j, uint32_t& value) {
  value = 0;
  int digits = 0;
  while (j < s.size() && HexDigit(s[j]) >= 0) {
    value = value * 16 + static_cast<uint32_t>(HexDigit(s[j]));
    ++j;
    ++digits;
  }
  return digits > 0 && digits <= 8;
}

void SkipSpaces(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

bool AtEnd(const std::string& s, size_t i) {
  SkipSpaces(s, i);
  return i == s.size();
}

// A quoted text with \\ and \" escapes, starting at s[i] == '"'.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c == '\\') {
      if (i >= s.size()) return false;
      char e = s[i++];
      if (e != '\\' && e != '"') return false;
      out += e;
    } else {
      out += c;
    }
  }
  return false;  // no closing quote: a cut-off line
}

bool ParseHexBytes(const std::string& s, size_t i, std::vector<uint8_t>& out) {
  out.clear();
  SkipSpaces(s, i);
  if (i == s.size()) return true;  // an empty value
  for (;;) {
    SkipSpaces(s, i);
    if (i + 2 > s.size()) return false;
    int hi = HexDigit(s[i]);
    int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    SkipSpaces(s, i);
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

// A value line whose data is a hex list: "name"=hex:... or "name"=hex(n):...
bool IsHexLine(const std::string& line) {
  size_t i = 0;
  SkipSpaces(line, i);
  std::string name;
  if (i < line.size() && line[i] == '@') {
    ++i;
  } else if (!ParseQuoted(line, i, name)) {
    return false;
  }
  SkipSpaces(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  SkipSpaces(line, i);
  return line.compare(i, 3, "hex") == 0;
}

bool ParseValueLine(const std::string& line, RegistryValue& value) {
  size_t i = 0;
  SkipSpaces(line, i);
  if (i < line.size() && line[i] == '@') {
    value.name.clear();  // the key's default value
    ++i;
  } else if (!ParseQuoted(line, i, value.name)) {
    return false;
  }
  SkipSpaces(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  SkipSpaces(line, i);
  const std::string rest = line.substr(i);
  if (!rest.empty() && rest[0] == '"') {
    std::string text;
    size_t j = 0;
    if (!ParseQuoted(rest, j, text) || !AtEnd(rest, j)) return false;
    value.type = kRegString;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return true;
  }
  if (rest.compare(0, 6, "dword:") == 0) {
    size_t j = 6;
    uint32_t v = 0;
    if (!ParseHex32(rest, j, v) || !AtEnd(rest, j)) return false;
    value.type = kRegDword;
    value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return true;
  }
  if (rest.compare(0, 4, "hex:") == 0) {
    value.type = kRegBinary;
    return ParseHexBytes(rest, 4, value.data);
  }
  if (rest.compare(0, 4, "hex(") == 0) {
    size_t j = 4;
    uint32_t type = 0;
    if (!ParseHex32(rest, j, type) || rest.compare(j, 2, "):") != 0) return false;
    value.type = type;
    return ParseHexBytes(rest, j + 2, value.data);
  }
  return false;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string HexList(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A string can be written quoted when it ends in its one zero and holds no
// line break; otherwise (a folder name with a newline in it) it is written as
// hex(1) so it can never spill into a line of its own.
bool QuotableString(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') return false;
  }
  return true;
}

std::string FormatValueLine(const RegistryValue& v) {
  std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
  line += '=';
  if (v.type == kRegString && QuotableString(v.data)) {
    line += Quote(std::string(v.data.begin(), v.data.end() - 1));
  } else if (v.type == kRegDword && v.data.size() == 4) {
    char buf[16];
    uint32_t d = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                 static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    line += buf;
  } else if (v.type == kRegBinary) {
    line += "hex:" + HexList(v.data);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf + HexList(v.data);
  }
  return line;
}

}  // namespace

bool ParseRegistryText(const std::string& text, std::vector<RegistryValue>& values) {
  values.clear();
  bool clean = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A hex list may go on over the next lines, each but the last ending
    // in a backslash and each continuation indented. A line that is not
    // indented is never taken as a continuation, so a cut-off list cannot
    // swallow the good value after it.
    while (!line.empty() && line.back() == '\\' && IsHexLine(line)) {
      line.pop_back();
      if (pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t')) {
        clean = false;  // cut off in the middle of the list
        line.clear();
        break;
      }
      end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string next = text.substr(pos, end - pos);
      pos = end + 1;
      if (!next.empty() && next.back() == '\r') next.pop_back();
      line += next;
    }
    size_t i = 0;
    SkipSpaces(line, i);
    if (i == line.size() || line[i] == ';') continue;
    if (line.compare(i, std::string::npos, "REGEDIT4") == 0) continue;
    if (line[i] == '[') {
      if (line.back() != ']') clean = false;
      continue;
    }
    RegistryValue value;
    if (ParseValueLine(line, value)) {
      regtext::Put(values, std::move(value));
    } else {
      clean = false;
    }
  }
  return clean;
}

std::string FormatRegistryText(const std::string& keyPath, const std::vector<RegistryValue>& values) {
  std::string text = "REGEDIT4\n\n[";
  text += kHive;
  text += keyPath;
  text += "]\n";
  for (const auto& v : values) text += FormatValueLine(v) + "\n";
  return text;
}

}  // namespace platform
