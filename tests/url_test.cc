// The address parser both HTTPS clients share: the parts it gives and the forms it refuses.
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

}  // namespace
