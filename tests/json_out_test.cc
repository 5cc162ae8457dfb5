// JSON writing: escapes, compaction of stored text, and the raw first value of a body.
#include "json_out.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace json = boost::json;

TEST(JsonOut, WritesScriptSafeCompactJson) {
  json::object o;
  o["b"] = "<a href=\"x\">&amp;</a>";
  o["a"] = "line\u2028para\u2029end שלום";
  EXPECT_EQ(writeJson(o),
            "{\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\","
            "\"a\":\"line\\u2028para\\u2029end שלום\"}");
}

TEST(JsonOut, CompactsStoredTextWithoutChangingValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.50 , 1e3 ] ,\n\t\"b\" : null } ", "{\"a\":[1,2.50,1e3],\"b\":null}"},
      {"\"spaces  inside \\\" stay\"", "\"spaces  inside \\\" stay\""},
      {"[\"\\\\\", \" \"]", "[\"\\\\\",\" \"]"},
      {"{\"k<\":\"</script>\"}", "{\"k\\u003c\":\"\\u003c/script\\u003e\"}"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"\"\xE2\x80\xA8\"", "\"\\u2028\""},
      // Every escaped byte, between runs of plain text and at the ends of strings.
      {"[\"a&b\" , \"\xE2\x80\xA9x\xE2\x80\xA8\",\"<>\"]", "[\"a\\u0026b\",\"\\u2029x\\u2028\",\"\\u003c\\u003e\"]"},
      // Other three-byte letters that begin alike stay as they are, a cut one too.
      {"\"\xE2\x82\xAC \xE2\x80\xA7 \xE2\x80\"", "\"\xE2\x82\xAC \xE2\x80\xA7 \xE2\x80\""},
      {"{ \"q\\\"\" : \"\\\\\" , \"e\" : \"\" }", "{\"q\\\"\":\"\\\\\",\"e\":\"\"}"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(compactJson(c.in), c.out) << c.in;
    std::string_view in = c.in;
    CompactCheck check;
    for (std::size_t have = 1; have < in.size(); ++have) check.advance(in.substr(0, have));
    EXPECT_EQ(check.finish(in), in == c.out) << c.in;
  }
}

// Long texts are skipped over a block at a time: every byte that changes something, and every
// byte that only looks alike, at each place in and across a block, and strings that begin or
// end in one. The library's own reading and writing of the same value is the oracle (the
// values hold only escapes it writes alike).
TEST(JsonOut, CompactsLongTextAlikeWhereverItsBytesFall) {
  const std::string plain = "abcdefghij שלום עולם klmnopqrstuvwxyz0123456789";
  const char* pieces[] = {
      " ",  "\n", "\t", "\r", " \n\t ",
      "\"a<b\"", "\"a>b\"", "\"a&b\"", "\"\xE2\x80\xA8\"", "\"\xE2\x80\xA9\"", "\"\xE2\x82\xAC \xE2\x80\xA7\"",
      "\"q\\\"q\"", "\"b\\\\\"", "\"\\\\\\\"\"", "\"\"", "\" \"", "\"  two  spaces \"",
      "{\"k\":[1,2]}", "{ \"k\" : [ 1 , 2 ] }", "[]", "12", "true",
  };
  for (const char* piece : pieces) {
    for (std::size_t k = 0; k <= 40; ++k) {
      for (bool asMember : {false, true}) {
        std::string head = "\"" + std::string(k, 'a') + "\"";
        std::string p = piece;
        bool space = p.find_first_not_of(" \n\t\r") == std::string::npos;
        std::string in = asMember ? "{\"x\":" + head + (space ? p + ",\"y\":" : ",\"y\":" + p + ",\"z\":")
                                  : "[" + head + (space ? p + "," : "," + p + ",");
        in += "\"" + plain + plain + "\"" + (asMember ? "}" : "]");
        std::string want = writeJson(json::parse(in));
        EXPECT_EQ(compactJson(in), want) << in;
        std::string inPlace = in;
        compactJsonInPlace(inPlace);
        EXPECT_EQ(inPlace, want) << in;
        // Told piece by piece, with pieces that end inside escapes and letters.
        for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(16), std::size_t(17), in.size()}) {
          CompactCheck check;
          for (std::size_t have = piece; have < in.size(); have += piece) check.advance(std::string_view(in).substr(0, have));
          EXPECT_EQ(check.finish(in), want == in) << in << " in pieces of " << piece;
        }
      }
    }
  }
}

TEST(JsonOut, FindsTheRawFirstValue) {
  struct Case {
    const char* body;
    const char* value;  // nullptr: refused
  } cases[] = {
      {"{\"a\":1}", "{\"a\":1}"},
      {"  \n{\"a\" : 1}\n\n", "{\"a\" : 1}"},
      {"{\"a\":1} trailing words", "{\"a\":1}"},
      {"[1,2] [3]", "[1,2]"},
      {"\"text\"", "\"text\""},
      {"null", "null"},
      {"12 ", "12"},
      {"", nullptr},
      {"   ", nullptr},
      {"{\"a\":", nullptr},
      {"{'a':1}", nullptr},
      {"nul", nullptr},
      {"{\"a\":1,}", nullptr},
      // Half a surrogate pair is read as browsers write it, and kept as it was sent.
      {"\"\\ud83d\"", "\"\\ud83d\""},
      {" {\"n\":\"ab\\ud83d\"} x", "{\"n\":\"ab\\ud83d\"}"},
      {"[\"\\udc00\\ud83d\"]", "[\"\\udc00\\ud83d\"]"},
      {"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""},
      {"\"\\ud83d", nullptr},
      {"\"\\ud83d\\u12\"", nullptr},
      {"{\"a\":\"\\ud83d\"", nullptr},
      {"[\"\\ud83d\" \\ud83d]", nullptr},
  };
  for (auto& c : cases) {
    auto v = firstValue(c.body);
    if (c.value) {
      ASSERT_TRUE(v) << c.body;
      EXPECT_EQ(*v, c.value);
    } else {
      EXPECT_FALSE(v) << c.body;
    }
    // The same verdict from the check fed a byte at a time as a body arrives; a text that
    // needs mending is the one thing it leaves to firstValue.
    std::string_view b = c.body;
    ValueCheck check;
    for (std::size_t n = 0; n < b.size(); ++n) check.advance(b.substr(0, n));
    auto length = check.finish(b);
    if (length) {
      ASSERT_TRUE(v) << c.body;
      EXPECT_EQ(checkedValue(b, *length), *v);
    } else if (v) {
      EXPECT_NE(b.find("\\u"), std::string_view::npos) << c.body;
    }
  }
}

namespace {
// Pieces as they arrive: a sequence cut between two of them is whole once the second is in.
std::optional<std::size_t> checkInPieces(const std::string& body, std::size_t piece) {
  ValueCheck check;
  for (std::size_t n = piece; n < body.size(); n += piece) check.advance(std::string_view(body).substr(0, n));
  return check.finish(body);
}
}  // namespace

// Bodies of a few megabytes are checked in parts side by side: a byte sequence placed at the
// part boundaries and elsewhere gets the same verdict as from the library's own parser.
TEST(JsonOut, BigBodiesGetTheLibrarysVerdictOnEveryByteSequence) {
  constexpr std::size_t size = 2 << 20;
  // `n` bytes of whole sequences: Hebrew letters, with a space to make up an odd count.
  auto fill = [](std::size_t n) {
    std::string out;
    while (out.size() + 2 <= n) out += (out.size() % 11 == 0) ? "a " : "\xD7\xA9";
    if (out.size() < n) out += ' ';
    return out;
  };
  const std::string head = "{\"n\":[1,2],\"t\":\"";
  // A body of about `size` bytes holding `seq` from byte `at`, inside the long string, or
  // after the value when `after`.
  auto body = [&](std::size_t at, const std::string& seq, bool after) {
    if (after) return head + fill(size - head.size() - 4) + "\"} " + seq;
    std::string b = head + fill(at - head.size()) + seq;
    return b + fill(size - b.size()) + "\"}";
  };
  struct Seq {
    const char* label;
    std::string bytes;
    bool valid;
  } seqs[] = {
      {"four-byte letter", "\xF0\x9F\x98\x80", true},
      {"three-byte letter", "\xE2\x82\xAC", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"stray continuation byte", "\x80", false},
      {"bad second byte", "\xC3\x28", false},
      {"overlong form", "\xC0\x80", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut four-byte letter", "\xF0\x9F\x98", false},
      {"byte never used", "\xFF", false},
      // Among two-byte letters, which the check takes a block at a time.
      {"lowest and highest two-byte letters", "\xC2\x80\xDF\xBF", true},
      {"continuation byte after a whole letter", "\xD7\xA9\xA9", false},
      {"lead byte before a lead byte", "\xD7\xD7\xA9", false},
      {"overlong form from C1", "\xC1\xBF", false},
  };
  auto library = [](const std::string& text) {
    json::error_code ec;
    json::parse(text, ec);
    return !ec;
  };
  // The parts begin near each quarter; a sequence there may start a part or be cut by one.
  std::vector<std::size_t> places = {head.size(), head.size() + 1, size - 9};
  for (std::size_t q = 1; q < 4; ++q)
    for (std::size_t d = 0; d < 6; ++d) places.push_back(size / 4 * q - 3 + d);
  // Every place in a block of 16 bytes, inside a part.
  for (std::size_t d = 0; d < 16; ++d) places.push_back(size / 8 + d);
  for (auto& seq : seqs) {
    for (std::size_t at : places) {
      std::string b = body(at, seq.bytes, false);
      ASSERT_EQ(library(b), seq.valid) << seq.label << " at " << at;
      auto v = firstValue(b);
      EXPECT_EQ(v.has_value(), seq.valid) << seq.label << " at " << at;
      if (v) {
        EXPECT_EQ(v->size(), b.size());
      }
      // Pieces whose first end falls inside the sequence, after its first, second or third byte.
      std::size_t piece = at + 1 + at % 3;
      auto length = checkInPieces(b, piece);
      EXPECT_EQ(length.has_value(), seq.valid) << seq.label << " at " << at << " in pieces of " << piece;
      if (length) {
        EXPECT_EQ(checkedValue(b, *length).size(), b.size());
      }
    }
    // After the value nothing is read: any bytes there leave it valid.
    std::string b = body(0, seq.bytes, true);
    auto v = firstValue(b);
    ASSERT_TRUE(v) << seq.label << " after the value";
    EXPECT_EQ(v->size(), b.size() - 1 - seq.bytes.size());
    auto length = checkInPieces(b, 65536);
    ASSERT_TRUE(length) << seq.label << " after the value";
    EXPECT_EQ(checkedValue(b, *length), *v);
  }
  // A big body with half a surrogate pair is mended for the check and kept as it was.
  std::string half = body(size / 2, "\\ud83d", false);
  auto v = firstValue(half);
  ASSERT_TRUE(v);
  EXPECT_NE(v->find("\\ud83d"), std::string_view::npos);
  EXPECT_FALSE(firstValue(body(size / 2, "\\ud83d\xC3\x28", false)));
}

TEST(JsonOut, MendsOnlyUnpairedSurrogateEscapes) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: nothing to mend
  } cases[] = {
      {"\"\\ud83d\"", "\"\\ufffd\""},
      {"\"\\uD83D x\"", "\"\\ufffd x\""},
      {"\"\\ude00\\ud83d\"", "\"\\ufffd\\ufffd\""},
      {"\"\\ud83d\\ud83d\\ude00\"", "\"\\ufffd\\ud83d\\ude00\""},
      {"[\"\\\\\\ud83d\"]", "[\"\\\\\\ufffd\"]"},
      {"\"\\ud83d\\ude00\"", nullptr},
      {"\"\\\\ud83d\"", nullptr},
      {"\"\\u0041\\n\"", nullptr},
      {"\"\\ud83", nullptr},
  };
  for (auto& c : cases) {
    auto m = mendSurrogates(c.in);
    if (c.out) {
      ASSERT_TRUE(m) << c.in;
      EXPECT_EQ(*m, c.out);
      EXPECT_EQ(m->size(), std::string_view(c.in).size());
      json::error_code ec;
      json::parse(*m, ec);
      EXPECT_FALSE(ec) << *m;  // the library takes the mended text
    } else {
      EXPECT_FALSE(m) << c.in;
    }
  }
}
