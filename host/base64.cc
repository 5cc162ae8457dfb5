// Reading standard Base64, strictly: a wrong length, digit or padding is no value.
#include "base64.h"

#include <cstdint>

namespace {

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool base64Decode(std::string_view s, std::string& out) {
  if (s.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  out.clear();
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    std::uint32_t v = 0;
    int digits = last ? 4 - static_cast<int>(pad) : 4;
    for (int k = 0; k < 4; ++k) {
      int d = k < digits ? base64Digit(s[i + static_cast<std::size_t>(k)]) : 0;
      if (d < 0) return false;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (digits > 2) out += static_cast<char>(v >> 8);
    if (digits > 3) out += static_cast<char>(v);
  }
  return true;
}
