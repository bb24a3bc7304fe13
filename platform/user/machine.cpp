// Machine and account queries over the kernel's own views (/sys/class/net, the effective
// user id). Each outside text is parsed within its bounds and refused when malformed.
#include "platform/user/machine.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

// Answers who runs the process from its effective user id, and finds a network adapter's hardware
// address in the text the kernel keeps for each interface. FirstAdapterAddress passes each text to
// ParseAdapterAddress and stops at the first usable result.
BOOL IsUserAnAdmin() { return geteuid() == 0 ? TRUE : FALSE; }

namespace platform::user {

// On failure `address` may already hold the leading bytes, while `length` is written only on
// success.
bool ParseAdapterAddress(const std::string& text, uint8_t address[8], size_t* length) {
  size_t n = 0, i = 0;
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i < t.size()) {
    // Each byte needs exactly two hex digits, and a ninth byte is refused before it could be
    // written past the array.
    if (n == 8 || i + 2 > t.size() || hex(t[i]) < 0 || hex(t[i + 1]) < 0) return false;
    address[n++] = static_cast<uint8_t>(hex(t[i]) * 16 + hex(t[i + 1]));
    i += 2;
    if (i < t.size()) {
      if (t[i] != ':') return false;
      i++;
      // A colon must be followed by another byte, so "1a:" fails while "1a:2b" gives 26 and 43.
      if (i == t.size()) return false;
    }
  }
  if (n == 0) return false;
  *length = n;
  return true;
}

bool FirstAdapterAddress(uint8_t address[8], size_t* length) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes the choice repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "lo") continue;
    std::ifstream in("/sys/class/net/" + name + "/address");
    std::string text;
    if (!std::getline(in, text)) continue;
    uint8_t bytes[8] = {0};
    size_t n = 0;
    if (!ParseAdapterAddress(text, bytes, &n)) continue;
    if (std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; })) continue;
    std::copy(bytes, bytes + 8, address);
    *length = n;
    return true;
  }
  return false;
}

}  // namespace platform::user
