// The host's UTF-8 decoder: every well-formed sequence at its edges, every ill-formed kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.h"

namespace {

// Feeds byte strings to utf8At and checks both of its results: the length of the sequence at the
// start of the text, and the code point written through the reference. A length of 0 means refusal
// and must leave the code point as it was. The last test joins the two outcomes the way a caller
// would, walking a string by the returned length, or by one byte after a refusal.
TEST(Utf8At, ReadsWellFormedSequencesUpToTheirEdges) {
  struct Case {
    // A std::string, since the zero byte needs an explicit length: converted from the literal "\0"
    // it would be empty.
    std::string in;
    std::size_t length;
    char32_t cp;
  } cases[] = {
      {std::string(1, '\0'), 1, 0},
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xD7\x90", 2, 0x5D0},  // Hebrew alef
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xD7\x90rest", 2, 0x5D0},  // only the first sequence is read
  };
  for (const auto& c : cases) {
    // Lies beyond the last code point, so a call that writes nothing cannot match an expected
    // value.
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(utf8At(c.in, cp), c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.in);
  }
}

TEST(Utf8At, RefusesEveryIllFormedStart) {
  const struct {
    const char* why;
    std::string in;
  } cases[] = {
      {"empty", ""},
      {"lone continuation byte", "\x80"},
      {"last continuation byte", "\xBF"},
      {"overlong two bytes", "\xC0\xAF"},
      {"overlong two bytes, highest", "\xC1\xBF"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong three bytes, highest", "\xE0\x9F\xBF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF"},
      {"first surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte of nothing", "\xF5\x80\x80\x80"},
      {"byte FE", "\xFE"},
      {"byte FF", "\xFF"},
      {"cut short after two of three", "\xE2\x82"},
      {"cut short after three of four", "\xF0\x9F\x98"},
      {"cut short after one of two", "\xD7"},
      {"ASCII where a continuation belongs", "\xE2(\xA1"},
      {"lead byte where a continuation belongs", "\xE2\x82\xE2"},
  };
  for (const auto& c : cases) {
    char32_t cp = 0x2A;
    EXPECT_EQ(utf8At(c.in, cp), 0u) << c.why;
    EXPECT_EQ(cp, char32_t{0x2A}) << c.why << ": the code point changed on a refusal";
  }
}

TEST(Utf8At, SteppingOverARefusedByteFindsTheCharactersAfterIt) {
  // A cut-short sequence whose remaining bytes start a valid one must not swallow it.
  const std::string s = "a\xE2\x82\xD7\x90\xF0\x9F\x98\x80\xED\xA0\x80z";
  std::vector<long> seen;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = utf8At(std::string_view(s).substr(i), cp);
    seen.push_back(n == 0 ? -1 : static_cast<long>(cp));
    // One byte is the right step after a refusal. At E2 82 D7 90 the bytes E2 and 82 are refused
    // in turn, then D7 90 is read as U+05D0; skipping the three bytes that E2 announces would lose
    // that letter. The surrogate ED A0 80 gives three refusals for the same reason.
    i += n == 0 ? 1 : n;
  }
  EXPECT_EQ(seen, (std::vector<long>{'a', -1, -1, 0x5D0, 0x1F600, -1, -1, -1, 'z'}));
}

}  // namespace
