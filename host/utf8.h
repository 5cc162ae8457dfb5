// The one UTF-8 decoder of the host: strict, one code point at a time.
#pragma once
#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of `s`, with its code point in
// `cp`; 0 (and `cp` untouched) when `s` is empty or does not start with one: a stray or cut-short
// sequence, an overlong form, an encoded surrogate or a value past U+10FFFF. A caller that
// steps on by one byte after a 0 meets every valid character that follows.
constexpr std::size_t utf8At(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return cp = c, 1;
  std::size_t n = 0;
  char32_t v = 0;
  // The second byte's range is where overlong forms, surrogates and values past U+10FFFF show.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    auto d = static_cast<unsigned char>(s[i]);
    if (d < (i == 1 ? lo : 0x80) || d > (i == 1 ? hi : 0xBF)) return 0;
    v = (v << 6) | (d & 0x3F);
  }
  cp = v;
  return n;
}
