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
  for (auto& c : cases) EXPECT_EQ(compactJson(c.in), c.out) << c.in;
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
  }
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
