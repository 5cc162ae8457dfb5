// The address code: the parser both HTTPS clients share (the parts it gives and the forms it
// refuses), redirect resolution, query values and file URIs.
#include <gtest/gtest.h>

#include "url.h"

namespace {

TEST(SplitUrl, GivesTheParts) {
  struct Case {
    const char *url, *host, *port, *authority, *target;
  } cases[] = {
      {"https://example.com", "example.com", "443", "example.com", "/"},
      {"https://example.com/a/b.json?x=1#part", "example.com", "443", "example.com", "/a/b.json?x=1"},
      {"https://example.com?x=1", "example.com", "443", "example.com", "/?x=1"},
      {"https://example.com#top", "example.com", "443", "example.com", "/"},
      {"https://127.0.0.1:8443/x", "127.0.0.1", "8443", "127.0.0.1:8443", "/x"},
      {"https://h:0443/", "h", "0443", "h:0443", "/"},
      {"https://h:65535/", "h", "65535", "h:65535", "/"},
      {"https://h:1/", "h", "1", "h:1", "/"},
      {"https://h:/x", "h", "443", "h:", "/x"},
      {"https://[::1]/x", "::1", "443", "[::1]", "/x"},
      {"https://[::1]:8443?q", "::1", "8443", "[::1]:8443", "/?q"},
      {"https://[::1]:/x", "::1", "443", "[::1]:", "/x"},
      {"https://\xd7\xa9.example/\xd7\xa9", "\xd7\xa9.example", "443", "\xd7\xa9.example", "/\xd7\xa9"},
  };
  for (const auto& c : cases) {
    auto u = splitUrl(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->authority, c.authority) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(SplitUrl, RefusesWhatWouldNotBeSentAsWritten) {
  for (const char* url : {"", "http://example.com/", "HTTPS://example.com/", "https:/example.com/",
                          "//example.com/", "https://", "https:///x", "https://?x", "https://#x",
                          "https://user@example.com/", "https://a:b@example.com/", "https://:8443/x",
                          "https://h:0/", "https://h:65536/", "https://h:99999/", "https://h:000001/",
                          "https://h:-1/", "https://h:+1/", "https://h:8443:1/", "https://h:x/",
                          "https://[::1/x", "https://[::1]x/", "https://[]/", "https://[]:8443/",
                          "https://h/x y", "https://h /x", "https://h/x\r\nA: b", "https://h/\t",
                          "https://h/\x7f", "https://h/\x01"})
    EXPECT_FALSE(splitUrl(url)) << url;
}

TEST(SplitUrl, RefusesWhatIsNoUri) {
  for (const char* url : {"https://h:8x/", "https://[::1]x:1/", "https://[::1]:8x", "https://h/%zz",
                          "https://h/%4", "https://h/a|b", "https://h/a\\b", "https://h/x#a#b",
                          "https://[h]/", "https://\xd7\xa9:443x/"})
    EXPECT_FALSE(splitUrl(url)) << url;
}

TEST(ResolveUrl, LeadsWhereALinkWould) {
  const std::string base = "https://h/a/b/c?q#f";
  const std::pair<const char*, const char*> cases[] = {
      {"../../../../g/../h", "https://h/h"},
      {"/..", "https://h/"},
      {"/../../", "https://h/"},
      {"%2E%2e/g", "https://h/a/g"},
      {"g/%2e/h", "https://h/a/b/g/h"},
      {"?y", "https://h/a/b/c?y"},
      {"#s", "https://h/a/b/c?q#s"},
      {"", "https://h/a/b/c?q"},
      {"/x?a=%25&b=%D7%A9#t", "https://h/x?a=%25&b=%D7%A9#t"},
      {"/\xd7\xa9/\xd7\x90?\xd7\x91", "https://h/%D7%A9/%D7%90?%D7%91"},
      {"//other:8443/x/../y", "https://other:8443/y"},
      {"//other", "https://other"},
      {"HTTPS://Other/x/./y", "https://Other/x/y"},
      {"https://other/../../y", "https://other/y"},
      {"http://other/x", "http://other/x"},  // kept, for the client to refuse
  };
  for (auto [location, want] : cases) {
    auto got = resolveUrl(base, location);
    ASSERT_TRUE(got) << location;
    EXPECT_EQ(*got, want) << location;
  }
  // Without a path of its own the base stands for "/".
  EXPECT_EQ(resolveUrl("https://h", "g"), "https://h/g");
  EXPECT_EQ(resolveUrl("https://h?q", "?r"), "https://h?r");
  EXPECT_EQ(splitUrl(*resolveUrl("https://h", "?r"))->target, "/?r");
}

// RFC 3986's own examples, normal and abnormal, from "http://a/b/c/d;p?q".
TEST(ResolveUrl, GivesTheStandardsExamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"}, {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"},
      {"../../", "http://a/"}, {"../../g", "http://a/g"}, {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"}, {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
  };
  for (auto [ref, want] : cases) EXPECT_EQ(resolveUrl("http://a/b/c/d;p?q", ref), want) << ref;
}

TEST(ResolveUrl, RefusesWhatIsNoUriReference) {
  for (const char* location : {"/a b", "/a%zz", "/a%4", "/a|b", "//[::1]x/y", "//h:8x/y", "/x\r\nA: b",
                               "/x#a#b", "[g]"})
    EXPECT_FALSE(resolveUrl("https://h/a", location)) << location;
  EXPECT_FALSE(resolveUrl("/relative/base", "g"));
}

TEST(QueryValue, DecodesEscapesPlusesAndUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"job=%D7%A9%D7%9C%D7%95%D7%9D", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"job=a%2Bb+c%20d", "a+b c d"},
      {"job=a%26b&job=c", "a&b"},
      {"job=100%25", "100%"},
      {"job=a=b", "a=b"},
      {"job=%3F%23", "?#"},
      {"&&job=x", "x"},
      {"job=%&job=%4&job=%G1&job=ok", "ok"},
      {"jo%62=1", "1"},
      {"jo+b=1&job=2", "2"},
  };
  for (auto [query, want] : cases) EXPECT_EQ(queryValue(query, "job"), want) << query;
  EXPECT_EQ(queryValue("my+key=1", "my key"), "1");
}

// The query may be a view into a longer text, as a request's is: nothing past its end is read.
TEST(QueryValue, ReadsNothingPastTheQuery) {
  std::string text = "job=abc&x=1";
  EXPECT_EQ(queryValue(std::string_view(text).substr(0, 5), "job"), "a");
  EXPECT_EQ(queryValue(std::string_view(text).substr(0, 0), "job"), "");
  std::string cut = "x=1&job=ab";
  EXPECT_EQ(queryValue(std::string_view(cut).substr(0, 9), "job"), "a");
}

TEST(FileUri, EscapesAllButLettersDigitsAndSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/doc.pdf", "file:///home/u/doc.pdf"},
      {"/tmp/a b.pdf", "file:///tmp/a%20b.pdf"},
      {"/tmp/\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.pdf", "file:///tmp/%D7%A9%D7%9C%D7%95%D7%9D.pdf"},
      {"/tmp/100%#1?.pdf", "file:///tmp/100%25%231%3F.pdf"},
      {"/a/(x)+y;z=1,~_-.pdf", "file:///a/%28x%29%2By%3Bz%3D1%2C~_-.pdf"},
      {"/a/b:c@d&e'f", "file:///a/b%3Ac%40d%26e%27f"},
      {"/a\\b\"c", "file:///a%5Cb%22c"},
      {"//x/./../y", "file:////x/./../y"},
  };
  for (auto [path, want] : cases) EXPECT_EQ(fileURI(path), want) << path;
}

}  // namespace
