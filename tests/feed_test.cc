// The site feed: version comparison and announcement rules in tables, the fetch against a
// local HTTPS server with the test's own authority, the cache, dismissals, and the routes.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "feed.h"
#include "json_out.h"
#include "support.h"
#include "tls_server.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The local calendar date `days` from now, counted in steps of 86400 seconds, so -1 asks for
// yesterday. It must be local rather than UTC because the announcements' last day is judged by the
// local date.
std::string today(int days = 0) {
  std::time_t t = std::time(nullptr) + days * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 5 with day 15 give 2025-06-15. The zero
  // padding matters: last days are compared as text, and text order equals date order only when
  // the fields have fixed widths.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// The ids of the announcements an announcement file gives.
std::vector<std::string> idsOf(const std::string& file, const std::string& day) {
  // Order and duplicates are kept, so a table row can check both. json::parse throws on malformed
  // text, which means each row has to hold valid JSON even when its shape is one the reader
  // rejects.
  std::vector<std::string> ids;
  for (auto& a : showable(readAds(json::parse(file)), day)) ids.push_back(a.ID);
  return ids;
}

TEST(NewerThan, ComparesTheFirstThreeLeadingNumbers) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},       {"1.9", "1.10", false},       {"1.0.0", "1.0.0", false},
      {"2", "1.0.0", true},        {"1.0", "1.0.0", false},      {"1.0.0", "1.0", false},
      {"1.0.0.1", "1.0.0", false}, {"1.0.0.5", "1.0.0", false},  {"1.0.1", "1.0.0", true},
      {"1.2-beta", "1.2", false},  {"1.2-beta", "1.1.9", true},  {"beta.2", "1.0.0", false},
      {"beta.2", "0.1", true},     {"1. 5", "1.4", false},       {"", "0", false},
      {"0.0.1", "", true},         {"1..1", "1.0.0", true},      {"10", "9.99.99", true},
      {"v2", "1", false},          {"1.0.0", "0.9.9", true},     {"01.2", "1.1", true},
      // Past the int64 range the value stops at its largest instead of wrapping around.
      {"99999999999999999999", "9223372036854775807", false},
      {"99999999999999999999", "9223372036854775806", true},
  };
  // Equal versions must give false in both directions, which is why pairs such as 1.0 and 1.0.0
  // appear both ways round.
  for (const auto& c : cases) EXPECT_EQ(newerThan(c.a, c.b), c.newer) << c.a << " against " << c.b;
}

// `body` wins over `text` and `linkText` over `label`, but an empty winner gives way: body "" with
// text "X" yields "X". An id may be any JSON value and becomes trimmed text. Numbers go over to
// exponent form from a million up and below 0.0001, so 999999 stays as it is while 1000000 becomes
// 1e+06. Dismissals are stored under this text, so changing the form would bring dismissed
// announcements back.
TEST(Ad, NormalisesOneSiteAnnouncement) {
  struct Case {
    const char* site;
    const char *id, *title, *text, *link, *label, *until;
  } cases[] = {
      {R"({"id":"  a1 \n","title":"T","body":"B","text":"X","link":"https://x.example/","linkText":"Go",
           "label":"L","until":"2030-01-01"})",
       "a1", "T", "B", "https://x.example/", "Go", "2030-01-01"},
      {R"({"body":"","text":"X","linkText":"","label":"L"})", "", "", "X", "", "L", ""},
      {R"({"id":"12"})", "12", "", "", "", "", ""},
      {R"({"id":12})", "12", "", "", "", "", ""},
      {R"({"id":-7})", "-7", "", "", "", "", ""},
      {R"({"id":2.5})", "2.5", "", "", "", "", ""},
      {R"({"id":123456})", "123456", "", "", "", "", ""},
      {R"({"id":999999})", "999999", "", "", "", "", ""},
      {R"({"id":1000000})", "1e+06", "", "", "", "", ""},
      {R"({"id":1e6})", "1e+06", "", "", "", "", ""},
      {R"({"id":1234567})", "1.234567e+06", "", "", "", "", ""},
      {R"({"id":0.0001})", "0.0001", "", "", "", "", ""},
      {R"({"id":0.00001})", "1e-05", "", "", "", "", ""},
      {R"({"id":true})", "true", "", "", "", "", ""},
      {R"({"id":false})", "false", "", "", "", "", ""},
      {R"({"id":null})", "", "", "", "", "", ""},
      {R"({"id":[1, "a"]})", "[1,\"a\"]", "", "", "", "", ""},
      {R"({"id":" \t "})", "", "", "", "", "", ""},
      {R"({})", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    auto ads = readAds(json::parse(c.site));
    // Even `{}` is read as one announcement with empty fields; dropping it is left to showable.
    // The assertion has to be a fatal one because ads[0] is used next.
    ASSERT_EQ(ads.size(), 1u);
    NewsAd a = ad(ads[0]);
    EXPECT_EQ(a.ID, c.id);
    EXPECT_EQ(a.Title, c.title);
    EXPECT_EQ(a.Text, c.text);
    EXPECT_EQ(a.Link, c.link);
    EXPECT_EQ(a.Label, c.label);
    EXPECT_EQ(a.Until, c.until);
  }
}

// The day is passed in, so these rows don't depend on the clock. An announcement needs a title or
// a text, and its last day still counts: until 2025-06-15 is shown on the 15th and gone on the
// 16th. The comparison is plain text, so "31.12.2020" passes because '3' sorts after '2'. Without
// an id, title and text joined by "|" serve as one.
TEST(Showable, KeepsWhatThePageMayShow) {
  const std::string day = "2025-06-15";
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> ids;
  } cases[] = {
      {"title alone is shown", R"({"title":"T"})", {"T|"}},
      {"text alone is shown", R"({"text":"X"})", {"|X"}},
      {"neither title nor text", R"({"id":"a","link":"https://x.example/","label":"L"})", {}},
      {"until today", R"({"id":"a","title":"T","until":"2025-06-15"})", {"a"}},
      {"until yesterday", R"({"id":"a","title":"T","until":"2025-06-14"})", {}},
      {"until tomorrow", R"({"id":"a","title":"T","until":"2025-06-16"})", {"a"}},
      {"until in another form compares as text", R"({"id":"a","title":"T","until":"31.12.2020"})", {"a"}},
      {"made-up id from title and text", R"({"title":"T","body":"B","text":"X"})", {"T|B"}},
      {"numbers and texts give the same id", R"({"ads":[{"id":12,"title":"a"},{"id":"12","title":"b"}]})",
       {"12", "12"}},
      {"order is the site's", R"({"ads":[{"id":"b","title":"B"},{"id":"a","title":"A"}]})", {"b", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(c.file, day), c.ids) << c.what;

  struct LinkCase {
    const char* link;
    const char* kept;
  } links[] = {
      {"https://x.example/a", "https://x.example/a"}, {"http://x.example/a", ""},
      {"HTTPS://x.example/a", ""},                     {"javascript:alert(1)", ""},
      {"https:/x.example", ""},                        {"", ""},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.link);
    // Building the object directly, instead of splicing the link into JSON text, spares the rows
    // any escaping. Having no "ads" key, it is read as a single announcement.
    json::object site{{"title", "T"}, {"link", l.link}, {"label", "Open"}};
    auto shown = showable(readAds(site), day);
    ASSERT_EQ(shown.size(), 1u) << "an announcement without a usable link stays, without a button";
    EXPECT_EQ(shown[0].Link, l.kept);
    EXPECT_EQ(shown[0].Label, "Open");
  }
}

// A list under "ads" is tried first. If it is empty, null, not a list, or has an item of the wrong
// type, the outer object is read as one announcement instead. In the spoiled list the good item
// "a" is lost with the bad one and the outer title gives "top|". Results pass through showable, so
// an announcement with neither title nor text shows up here as no id at all.
TEST(ReadAds, TakesEitherShapeAndNothingElse) {
  const std::string day = "2025-06-15";
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> ids;
  } cases[] = {
      {"list", R"({"ads":[{"id":"a","title":"A"},{"id":"b","text":"B"}]})", {"a", "b"}},
      {"one announcement", R"({"id":"one","title":"One"})", {"one"}},
      {"empty list read again as one empty announcement", R"({"ads":[]})", {}},
      {"empty list beside announcement keys", R"({"ads":[],"title":"T"})", {"T|"}},
      {"null list beside announcement keys", R"({"ads":null,"title":"T"})", {"T|"}},
      {"a plain list is neither shape", R"([{"id":"a","title":"A"}])", {}},
      {"one wrong type spoils the list", R"({"ads":[{"id":"a","title":"A"},{"title":5}],"title":"top"})",
       {"top|"}},
      {"a null item is an empty announcement", R"({"ads":[null,{"id":"a","title":"A"}]})", {"a"}},
      {"ads that is not a list", R"({"ads":"x","title":"T"})", {"T|"}},
      {"a text", R"("hello")", {}},
      {"a number", "7", {}},
      {"null", "null", {}},
      {"wrong type in the single shape", R"({"title":["T"]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(idsOf(c.file, day), c.ids) << c.what;
}

// Only the version file decides `error`; announcements that could not be fetched just leave an
// empty list. Once a version is read, a missing or non-https url is replaced by the site's root.
// Without a version, both latest and url stay empty.
TEST(News, BuildsTheRecordFromWhatTheFetchesGave) {
  const std::string root = "https://site.example/";
  // v("null") stands for a file that was fetched and held JSON null, which differs from
  // std::nullopt, a fetch that gave nothing. Both must end as a failed check when they stand for
  // the version.
  auto v = [](const char* text) { return std::optional<json::value>(json::parse(text)); };
  struct Case {
    const char* what;
    std::optional<json::value> version, ads;
    // `own` is the version the site's is measured against: site 1.10 with own 1.9 gives newer
    // true.
    const char* own;
    const char* json;
  } cases[] = {
      {"both failed", std::nullopt, std::nullopt, "1.0.0",
       R"({"latest":"","url":"","newer":false,"ads":[],"error":true})"},
      {"newer version", v(R"({"version":"1.10","url":"https://dl.example/x","notes":"n","extra":1})"),
       v(R"({"ads":[]})"), "1.9", R"({"latest":"1.10","url":"https://dl.example/x","notes":"n","newer":true,"ads":[]})"},
      {"same version, url not https", v(R"({"version":"1.0.0","url":"http://dl.example/x"})"), std::nullopt,
       "1.0.0", R"({"latest":"1.0.0","url":"https://site.example/","newer":false,"ads":[]})"},
      {"url missing", v(R"({"version":"2"})"), std::nullopt, "1.0.0",
       R"({"latest":"2","url":"https://site.example/","newer":true,"ads":[]})"},
      {"version of the wrong type", v(R"({"version":2,"url":"https://dl.example/"})"), v(R"({"title":"T"})"),
       "1.0.0", R"({"latest":"","url":"","newer":false,"ads":[{"id":"T|","title":"T","text":""}],"error":true})"},
      {"version file that is a list", v(R"(["1.0.0"])"), std::nullopt, "1.0.0",
       R"({"latest":"","url":"","newer":false,"ads":[],"error":true})"},
      {"null version file", v("null"), std::nullopt, "1.0.0",
       R"({"latest":"","url":"","newer":false,"ads":[],"error":true})"},
      {"every key of an announcement",
       v(R"({"version":"1.0.0","url":"https://dl.example/"})"),
       v(R"({"ads":[{"id":"x","title":"t","body":"b","link":"https://l.example/","linkText":"L","until":"2999-01-01"},{"id":"y","text":"only"}]})"),
       "1.0.0",
       R"({"latest":"1.0.0","url":"https://dl.example/","newer":false,"ads":[{"id":"x","title":"t","text":"b","link":"https://l.example/","label":"L","until":"2999-01-01"},{"id":"y","text":"only"}]})"},
      {"markup stays text", v(R"({"version":"<b>1</b>","notes":"<script>x()</script>"})"),
       v(R"({"title":"<img src=x onerror=y()>"})"), "1.0.0",
       R"({"latest":"\u003cb\u003e1\u003c/b\u003e","url":"https://site.example/","notes":"\u003cscript\u003ex()\u003c/script\u003e","newer":false,"ads":[{"id":"\u003cimg src=x onerror=y()\u003e|","title":"\u003cimg src=x onerror=y()\u003e","text":""}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJson(newsJson(buildNews(c.version, c.ads, root, c.own, "2025-06-15"))), c.json) << c.what;
  }
}

// A local site with the test's own authority, a feed source pointed at it and a clock the
// test moves.
class Feed : public testing::Test {
 protected:
  // Declaration order matters, since members are built from top to bottom: the server needs a
  // certificate from `ca`, and `source` needs the server's address and the authority's file. The
  // certificate names localhost and nothing else, which a later redirect test relies on.
  TestCA ca;
  TlsServer server{ca.issue("localhost", "DNS:localhost")};
  Clock::time_point clock = Clock::now();
  // The lambda reads `clock` through `this` at each call, so a test that advances the member moves
  // time for the cache without waiting.
  FeedSource source{server.root(), ca.ca.string(), [this] { return clock; }};
  // Starts empty for each test, as gtest builds a new fixture object every time. Within one test,
  // whatever the first fetch stores answers the later ones.
  FeedCache cache;
  const std::string versionPath = "/apps/tolvar-seket/version.json";
  const std::string adsPath = "/apps/tolvar-seket/ads.json";

  // Checked here because a fatal assertion can't be used in a constructor. When it fails, gtest
  // skips the test body, so a missing openssl is reported once instead of as a row of confusing
  // fetch failures.
  void SetUp() override { ASSERT_TRUE(ca.made) << "openssl could not make the test certificates"; }

  void site(const std::string& version, const std::string& ads) {
    server.answer(versionPath, {.body = version});
    server.answer(adsPath, {.body = ads});
  }
  // Goes through the fixture's cache, so a second call within the cache's life returns the first
  // record whatever the site serves by then. Use fresh() after changing an answer, unless the
  // caching itself is being tested.
  std::string fetch() { return writeJson(newsJson(fetchNews(source, cache))); }
  // An empty cache of its own forces real requests and leaves the fixture's cache untouched.
  std::string fresh() {
    FeedCache empty;
    return writeJson(newsJson(fetchNews(source, empty)));
  }
};

// Besides the two shapes this follows single fields from the site to the record: the number 7
// becomes the id "7", an announcement without an id gets "|Second", and a plain http link is
// dropped while its label stays.
TEST_F(Feed, ReadsBothFilesInEitherShape) {
  const std::string version = R"({"version":"1.10","url":"https://dl.example/get","notes":"fixes"})";
  struct Case {
    const char* what;
    std::string ads, json;
  } cases[] = {
      {"list", R"({"ads":[{"id":7,"title":"Sale","body":"Half price","link":"https://shop.example/","linkText":"Buy"},{"text":"Second"}]})",
       R"({"latest":"1.10","url":"https://dl.example/get","notes":"fixes","newer":true,"ads":[{"id":"7","title":"Sale","text":"Half price","link":"https://shop.example/","label":"Buy"},{"id":"|Second","text":"Second"}]})"},
      {"one announcement", R"({"id":"solo","text":"Hello","link":"http://plain.example/","label":"Open"})",
       R"({"latest":"1.10","url":"https://dl.example/get","notes":"fixes","newer":true,"ads":[{"id":"solo","text":"Hello","label":"Open"}]})"},
      {"empty list", R"({"ads":[]})",
       R"({"latest":"1.10","url":"https://dl.example/get","notes":"fixes","newer":true,"ads":[]})"},
  };
  for (const auto& c : cases) {
    site(version, c.ads);
    // With fetch() the record of the first row would answer the other two.
    EXPECT_EQ(fresh(), c.json) << c.what;
  }
  // Covers the requests of all rows, for both files. "no-cache" asks caches on the way to check
  // with the site first, and the server name in the TLS handshake lets a host that serves several
  // sites pick the right certificate.
  for (const auto& s : server.seen()) {
    EXPECT_EQ(s.cacheControl, "no-cache");
    EXPECT_EQ(s.sni, "localhost");
  }
}

// The two dates lie on either side of the limit: today is the last day still shown, yesterday is
// already over. Unlike the table tests, this one goes through fetchNews, which works out the day
// itself.
TEST_F(Feed, ShortAndLongAnnouncementLivesByTheLocalDate) {
  site(R"({"version":"1.0.0","url":"https://dl.example/"})",
       R"({"ads":[{"id":"today","title":"a","until":")" + today() + R"("},{"id":"yesterday","title":"b","until":")" +
           today(-1) + R"("}]})");
  News n = fetchNews(source, cache);
  ASSERT_EQ(n.Ads.size(), 1u);
  EXPECT_EQ(n.Ads[0].ID, "today");
}

// The 404 carries a well-formed version file on purpose: the status alone must make the check
// fail, or "9" would appear as the latest version.
TEST_F(Feed, AFailedVersionCheckStillFetchesTheAnnouncements) {
  server.answer(versionPath, {.status = 404, .body = R"({"version":"9"})"});
  server.answer(adsPath, {.body = R"({"id":"a","title":"A"})"});
  EXPECT_EQ(fetch(), R"({"latest":"","url":"","newer":false,"ads":[{"id":"a","title":"A","text":""}],"error":true})");
  EXPECT_EQ(server.hits(adsPath), 1);

  // Now the other way round: the version arrives and the announcements fail, which sets no error.
  // fresh() is needed because the fixture's cache still holds the failed record.
  server.answer(versionPath, {.body = R"({"version":"9"})"});
  server.answer(adsPath, {.status = 500});
  EXPECT_EQ(fresh(), R"({"latest":"9","url":")" + server.root() + R"(","newer":true,"ads":[]})");
}

// The cap limits how much is read, not how long a body may be. A value that is complete within the
// cap counts, and whatever follows it is ignored, be it two mebibytes of blanks or a second value.
// A value cut by the cap is as unreadable as one cut short by the server.
TEST_F(Feed, ReadsOnlyTheFirstValueWithinOneMebibyte) {
  const std::string ads = R"({"id":"a","title":"A"})";
  struct Case {
    const char* what;
    std::string body;
    bool read;
  } cases[] = {
      {"value longer than the cap", R"({"version":"2","notes":")" + std::string(fetchBytes, 'x') + R"("})", false},
      {"value ending right at the cap",
       R"({"version":"2","notes":")" + std::string(fetchBytes - 26, 'x') + R"("})", true},
      {"value followed by two more mebibytes", R"({"version":"2"})" + std::string(2 * fetchBytes, ' ') + "junk", true},
      {"two values", R"({"version":"2"}{"version":"3"})", true},
      {"a bare number running to the end", "2", false},  // a number is no version file
      {"empty body", "", false},
      {"not JSON", "<html>version 2</html>", false},
      {"cut short", R"({"version":"2")", false},
      {"nested past any sense", std::string(100000, '[') + std::string(100000, ']'), false},
      {"invalid UTF-8", "{\"version\":\"\xff\xfe\"}", false},
  };
  // The text around the filler has 24 characters before it and 2 after it, so fetchBytes - 26
  // fillers land exactly on the cap. Changing that row's keys means changing the 26, and this
  // check notices when that is forgotten.
  ASSERT_EQ(cases[1].body.size(), fetchBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site(c.body, ads);
    // Each row needs its own empty cache, or the first record would be returned for all of them.
    FeedCache empty;
    News n = fetchNews(source, empty);
    EXPECT_EQ(n.Error, !c.read);
    EXPECT_EQ(n.Latest, c.read ? "2" : "");
    // Whatever is wrong with the version file, the announcement must still come through.
    EXPECT_EQ(n.Ads.size(), 1u);
  }
}

// getJSON doesn't judge the kind of value: a bare number is fine here, though it would fail as a
// version file. Blanks around the value and text after it are ignored. Failure is an empty
// optional, so the results are asserted before they are dereferenced.
TEST_F(Feed, GetJSONGivesTheFirstValueOfAnyKind) {
  server.answer("/n", {.body = "  42  "});
  server.answer("/list", {.body = "[1,2] trailing"});
  auto n = getJSON(server.root() + "n", ca.ca.string());
  ASSERT_TRUE(n);
  EXPECT_EQ(json::serialize(*n), "42");
  auto list = getJSON(server.root() + "list", ca.ca.string());
  ASSERT_TRUE(list);
  EXPECT_EQ(json::serialize(*list), "[1,2]");
  EXPECT_FALSE(getJSON(server.root() + "missing", ca.ca.string()));
  // The same address succeeded above with the authority's file passed in, so the certificate check
  // is the one thing that differs.
  EXPECT_FALSE(getJSON(server.root() + "n")) << "the system's trust store does not know the test authority";
}

TEST_F(Feed, StopsReadingOnceTheValueIsIn) {
  // A value, then a trickle of junk that would take a minute.
  server.answer(versionPath, {.body = R"({"version":"2"})" + std::string(1200, ' '), .drip = 50ms});
  server.answer(adsPath, {.body = R"({"ads":[]})"});
  auto start = Clock::now();
  News n = fetchNews(source, cache);
  EXPECT_FALSE(n.Error);
  EXPECT_EQ(n.Latest, "2");
  // 1200 blanks at 50 ms each take 60 seconds, so a reader that waits for the end of the body
  // would run into the limit. Finishing early shows it stops at the closing brace.
  EXPECT_LT(Clock::now() - start, fetchLimit) << "the fetch waited for the rest of the body";
}

// Four forms of Location are followed in two chains: relative to the current folder, with the
// scheme left out, absolute with the scheme in capitals, and an absolute path. The relative one
// carries a query, which has to reach the server because the next answer is registered under the
// path with its query.
TEST_F(Feed, FollowsRedirectsOverHttpsOnly) {
  const std::string port = std::to_string(server.port());
  server.answer(versionPath, {.status = 302, .headers = {{"Location", "moved/version.json?v=1"}}});
  server.answer("/apps/tolvar-seket/moved/version.json?v=1",
                {.status = 301, .headers = {{"Location", "//localhost:" + port + "/final.json"}}});
  server.answer("/final.json", {.body = R"({"version":"3","url":"https://dl.example/"})"});
  server.answer(adsPath, {.status = 307, .headers = {{"Location", "HTTPS://localhost:" + port + "/x/ads.json"}}});
  server.answer("/x/ads.json", {.status = 308, .headers = {{"Location", "/y/ads.json"}}});
  server.answer("/y/ads.json", {.body = R"({"id":"r","title":"R"})"});
  EXPECT_EQ(fetch(), R"({"latest":"3","url":"https://dl.example/","newer":true,"ads":[{"id":"r","title":"R","text":""}]})");

  // Only the version is redirected badly here. The announcements keep their working chain from
  // above, so each row still expects the one with id "r".
  struct Case {
    const char* what;
    std::string location;
  } refused[] = {
      {"to plain http", "http://localhost:" + port + "/final.json"},
      {"to itself", versionPath},
      {"to a name the certificate does not carry", "https://127.0.0.1:" + port + "/final.json"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    server.answer(versionPath, {.status = 302, .headers = {{"Location", c.location}}});
    // The counter runs on through the whole test, so each row measures the difference. For the
    // loop the bound is the first request plus maxRedirects followed ones.
    int before = server.hits(versionPath);
    EXPECT_EQ(fresh(), R"({"latest":"","url":"","newer":false,"ads":[{"id":"r","title":"R","text":""}],"error":true})");
    EXPECT_LE(server.hits(versionPath) - before, maxRedirects + 1);
  }
}

// The second row waits 5 s on each of two hops, ten seconds together, and must fail like the
// single ten-second stall: a redirect doesn't start the time anew. The announcement is still
// expected, so a version check that ran out of time must not take the other file down with it.
TEST_F(Feed, OneLimitCoversTheServerStallingAndEveryRedirect) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Answer>> answers;
  } cases[] = {
      {"no answer for ten seconds", {{versionPath, {.body = R"({"version":"2"})", .before = 10s}}}},
      {"two hops of five seconds each",
       {{versionPath, {.status = 302, .headers = {{"Location", "/second.json"}}, .before = 5s}},
        {"/second.json", {.body = R"({"version":"2"})", .before = 5s}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, a] : c.answers) server.answer(path, a);
    server.answer(adsPath, {.body = R"({"id":"a","title":"A"})"});
    auto start = Clock::now();
    EXPECT_EQ(fresh(), R"({"latest":"","url":"","newer":false,"ads":[{"id":"a","title":"A","text":""}],"error":true})");
    // The three extra seconds leave room for the connections and the announcement fetch on a busy
    // machine, while staying clear of the time a second full wait would add.
    EXPECT_LT(Clock::now() - start, fetchLimit + 3s);
  }
}

TEST_F(Feed, KeepsTheRecordForThirtyMinutesFailuresIncluded) {
  server.answer(versionPath, {.status = 503});
  server.answer(adsPath, {.body = R"({"id":"a","title":"A"})"});
  // Taken through the cache, so this failed record is the one stored and timed from the clock's
  // present value.
  const std::string failed = fetch();
  EXPECT_NE(failed.find(R"("error":true)"), std::string::npos);

  // The site mends at once, but the failure is remembered.
  site(R"({"version":"2","url":"https://dl.example/"})", R"({"id":"b","title":"B"})");
  // One second before the end of its life the record still answers, and the hit counts show the
  // server wasn't asked.
  clock += cacheLife - 1s;
  EXPECT_EQ(fetch(), failed);
  EXPECT_EQ(server.hits(versionPath), 1);
  EXPECT_EQ(server.hits(adsPath), 1);

  // The age is now exactly cacheLife, which already counts as expired: a record lives for less
  // than that time, not up to and including it.
  clock += 1s;
  const std::string mended = fetch();
  EXPECT_EQ(mended, R"({"latest":"2","url":"https://dl.example/","newer":true,"ads":[{"id":"b","title":"B","text":""}]})");
  EXPECT_EQ(server.hits(versionPath), 2);

  server.answer(versionPath, {.status = 404});
  // Ten minutes after the second fetch the good record is still valid, so the site's new 404 goes
  // unnoticed and neither count moves.
  clock += 10min;
  EXPECT_EQ(fetch(), mended);
  EXPECT_EQ(server.hits(versionPath), 2);
  EXPECT_EQ(server.hits(adsPath), 2);
}

// The one-second delay keeps the first fetch under way while the other threads arrive. They must
// wait for its result instead of starting their own, hence one hit per file for four callers.
TEST_F(Feed, ConcurrentCallersShareOneFetch) {
  server.answer(versionPath, {.body = R"({"version":"2"})", .before = 1s});
  server.answer(adsPath, {.body = R"({"ads":[]})"});
  std::vector<std::string> got(4);
  std::vector<std::thread> callers;
  // Each thread writes its own element, so the results need no lock. The vector must keep its size
  // while they run, because the lambdas hold references into it.
  for (auto& g : got) callers.emplace_back([&] { g = fetch(); });
  for (auto& t : callers) t.join();
  for (auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(server.hits(versionPath), 1);
  EXPECT_EQ(server.hits(adsPath), 1);
}

// The routes in-process, with preferences in a folder of the test's own.
class FeedRoutes : public Feed {
 protected:
  TempDir config;
  std::string saved;
  // Tells a variable that was unset from one set to empty text, so TearDown can restore either
  // state exactly.
  bool hadSaved = false;

  // The environment belongs to the whole process, so the change would leak into later tests
  // without TearDown. A fatal failure in Feed::SetUp returns from that function only; the lines
  // after it still run, which keeps the saved state valid, as gtest calls TearDown even then.
  void SetUp() override {
    Feed::SetUp();
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved = v, hadSaved = true;
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
  }
  void TearDown() override {
    if (hadSaved)
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }

  // The operation fetches through the fixture's cache, so a test can tell from the server's hit
  // counts whether a request was answered from memory.
  Operation news = newsOp([this] { return fetchNews(source, cache); });

  // Builds the request by hand, so the operations are called directly, without a server or its
  // checks in between.
  static Request post(const std::string& body) {
    Request r;
    r.method = "POST";
    r.body = body;
    return r;
  }
  // Ids in the order the route gives them, each closed by ";", so an empty list reads as "". If
  // the operation returned an error, std::get throws and the test fails there.
  std::string ids() {
    auto v = std::get<json::value>(news(Request{}));
    std::string out;
    for (auto& a : v.at("ads").as_array()) out += std::string(a.at("id").as_string()) + ";";
    return out;
  }
  // Gives "" as long as nothing has been written, which a test below uses to show that refused
  // requests leave no file.
  std::string prefsFile() { return readFile(config.path / "Tarvelin" / "prefs.json"); }
};

TEST_F(FeedRoutes, DismissalsFilterAtOnceWhileTheCacheIsFresh) {
  // The numbers in the names are the lengths of the resulting ids, not of the titles: 78 letters
  // plus "|" make 79 bytes, 79 plus "|" make 80. They sit on either side of the longest id that is
  // remembered.
  const std::string made79(78, 'm'), made80(79, 'm');  // title + "|" + empty text
  site(R"({"version":"1.0.0"})", R"({"ads":[{"id":12,"title":"a"},{"id":"b","title":"b"},{"title":")" + made79 +
                                     R"("},{"title":")" + made80 + R"("}]})");
  EXPECT_EQ(ids(), "12;b;" + made79 + "|;" + made80 + "|;");

  // The site sent 12 as a number, but the page knows it as the text "12" and dismisses it as such.
  // The 80-byte and the empty id also report success, though neither is stored.
  for (const std::string& id : {std::string("12"), made79 + "|", made80 + "|", std::string("")}) {
    json::object body{{"id", id}};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(adSeenOp(post(writeJson(body))))) << id;
  }
  EXPECT_EQ(ids(), "b;" + made80 + "|;") << "an id of 80 bytes is not remembered";
  // Still one request per file after two listings: dismissals are applied to the cached record
  // each time it is given out, not stored in it.
  EXPECT_EQ(server.hits(versionPath), 1);
  EXPECT_EQ(server.hits(adsPath), 1);
  json::object seen{{"12", true}, {made79 + "|", true}};
  // Parsed before comparing, so neither spacing nor key order matters, while an extra id in `seen`
  // would fail.
  EXPECT_EQ(json::parse(prefsFile()), (json::object{{"accepted", false}, {"seen", seen}}));
}

// The body must be an object whose id, when given, is text; a null id counts as an empty one. The
// check for an untouched file has to come before the accepted request, since that one writes.
TEST_F(FeedRoutes, AdSeenRefusesBodiesOfAnotherShape) {
  for (const char* body : {"", "not json", "[]", "null", "\"12\"", R"({"id":12})", R"({"id":["a"]})", R"({"id":true})"}) {
    auto r = adSeenOp(post(body));
    ASSERT_TRUE(std::holds_alternative<Error>(r)) << body;
    EXPECT_EQ(std::get<Error>(r).message, badInput) << body;
  }
  EXPECT_EQ(prefsFile(), "") << "a refused body writes nothing";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(adSeenOp(post(R"({"id":null,"other":1})"))));
  EXPECT_EQ(json::parse(prefsFile()), (json::object{{"accepted", false}}))
      << "the file is written even when nothing was added";
}

// The real host, in the test's private network where the maker's site cannot be reached.
class FeedHost : public SharedHost {
 protected:
  // The opener's calls, once `count` of them have arrived (it is started, never waited for).
  static std::vector<std::vector<std::string>> openerCalls(std::size_t count) {
    // Polls until enough calls are in or five seconds are over. On a timeout it returns the
    // shorter list instead of failing, so callers must assert the size before they use back().
    auto until = Clock::now() + 5s;
    auto calls = host->calls("xdg-open");
    while (calls.size() < count && Clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      calls = host->calls("xdg-open");
    }
    return calls;
  }
};

TEST_F(FeedHost, LinkOpensOnlyHttpsAddressesAsOneArgument) {
  // The host is shared between tests and its list of calls keeps growing, so this counts from
  // where the list stands now.
  const std::size_t before = host->calls("xdg-open").size();
  // The blank, quotes, ampersand and semicolon would split the address or end the command if it
  // passed through a shell. Arriving whole as a single argument shows that none was involved.
  const std::string url = "https://example.com/a b?q=1&x=\"y\";rm -rf ~";
  json::object body{{"url", url}};
  auto ok = host->api("POST", "/api/link", writeJson(body));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"ok\":true}\n");

  // Two messages are told apart: one for a readable body whose address isn't acceptable, where a
  // missing url counts as empty, and one for a body that isn't an object with a text url. The
  // prefix is matched exactly, so capitals or a leading blank are refused. One row uses the
  // raw-string delimiter x because its text contains a bracket followed by a quote, which would
  // end the literal early.
  struct Case {
    std::string body, error;
  } refused[] = {
      {R"({"url":"http://example.com/"})", "קישור לא תקין"},
      {R"({"url":"HTTPS://example.com/"})", "קישור לא תקין"},
      {R"({"url":" https://example.com/"})", "קישור לא תקין"},
      {R"x({"url":"javascript:alert(1)"})x", "קישור לא תקין"},
      {R"({"url":""})", "קישור לא תקין"},
      {R"({})", "קישור לא תקין"},
      {R"({"url":5})", "המידע שנשלח לא תקין"},
      {R"(["https://example.com/"])", "המידע שנשלח לא תקין"},
      {"https://example.com/", "המידע שנשלח לא תקין"},
  };
  for (const auto& c : refused) {
    auto r = host->api("POST", "/api/link", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_EQ(r->body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  // This wait ends with the first expected call, so a second one could still be on its way; that
  // is why the list is read again after the pause.
  auto calls = openerCalls(before + 1);
  std::this_thread::sleep_for(200ms);  // a wrongly opened refusal would show up by now
  calls = host->calls("xdg-open");
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back(), std::vector<std::string>{url});
}

// Accepted is a lower-case scheme with a single address whose domain has a dot and no empty part,
// and an optional query, which may be empty. Blanks, quotes and line breaks in the query must be
// percent-encoded, and each % needs two hex digits, so "%4" and "%zz" fail. The row of 4000
// letters is otherwise well formed, so its length is what gets it refused.
TEST(MailLink, OneAddressAndASafeQueryOnly) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"mailto:avi@example.com", true},
      {"mailto:a.b+c_d-e@mail.example.co.il", true},
      {"mailto:avi@example.com?subject=%D7%94%D7%A6%D7%A2%D7%94&body=a%20b%0A%22c%22", true},
      {"mailto:avi@example.com?", true},
      {"mailto:avi@xn--4dbrk0ce.example", true},
      {"MAILTO:avi@example.com", false},
      {" mailto:avi@example.com", false},
      {"mailto:", false},
      {"mailto:avi", false},
      {"mailto:@example.com", false},
      {"mailto:avi@localhost", false},
      {"mailto:avi@example..com", false},
      {"mailto:avi@example.com.", false},
      {"mailto:avi@@example.com", false},
      {"mailto:a@b.example,c@d.example", false},
      {"mailto:a@b.example;c@d.example", false},
      {"mailto:a b@example.com", false},
      {"mailto:\"a\"@example.com", false},
      {"mailto:avi@example.com?body=a b", false},
      {"mailto:avi@example.com?body=\"x\"", false},
      {"mailto:avi@example.com?body=a\nBcc:x@y.example", false},
      {"mailto:avi@example.com?body=%zz", false},
      {"mailto:avi@example.com?body=%4", false},
      {"mailto:avi@example.com?to=x%40y.example&body=%", false},
      {"mailto:avi@example.com?body=" + std::string(4000, 'a'), false},
      {"mailto:?to=avi@example.com", false},
      {"mailto:avi@exam_ple.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isMailLink(c.url), c.ok) << c.url;
}

TEST_F(FeedHost, LinkOpensAMailLinkAsOneArgumentAndRefusesOtherMailForms) {
  const std::size_t before = host->calls("xdg-open").size();
  // %26 is an encoded ampersand inside the body. Decoding it on the way would turn the rest into a
  // new query field, so the opener must receive the address byte for byte.
  const std::string url = "mailto:avi@example.com?subject=%D7%94%D7%A6%D7%A2%D7%94&body=a%20%26%20b";
  json::object body{{"url", url}};
  auto ok = host->api("POST", "/api/link", writeJson(body));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"ok\":true}\n");
  // One row each for a second address, an unencoded blank and a capital in the scheme; they get
  // the same message as an unacceptable web address.
  for (const char* bad :
       {"mailto:a@b.example,c@d.example", "mailto:avi@example.com?body=a b", "Mailto:avi@example.com"}) {
    json::object refused{{"url", bad}};
    auto r = host->api("POST", "/api/link", writeJson(refused));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_EQ(r->body, "{\"error\":\"קישור לא תקין\"}\n") << bad;
  }
  auto calls = openerCalls(before + 1);
  std::this_thread::sleep_for(200ms);  // a wrongly opened refusal would show up by now
  calls = host->calls("xdg-open");
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back(), std::vector<std::string>{url});
}

TEST_F(FeedHost, GoSiteOpensTheSiteRoot) {
  const std::size_t before = host->calls("xdg-open").size();
  // The request carries a body that isn't JSON, and the route must work regardless, since it opens
  // a fixed address and takes nothing from the caller.
  auto r = httpCall(host->port, "POST", "/gosite", host->host(), "ignored");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  auto calls = openerCalls(before + 1);
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back(), std::vector<std::string>{std::string(siteRoot)});
}

TEST_F(FeedHost, NewsWithoutTheSiteIsAFailedCheckTwice) {
  const std::string failed = "{\"latest\":\"\",\"url\":\"\",\"newer\":false,\"ads\":[],\"error\":true}\n";
  // The failure is reported inside the record with status 200, not as an HTTP error. Asking twice
  // checks that a repeated request gives the same record as the first.
  for (int i = 0; i < 2; ++i) {
    auto r = host->api("GET", "/api/news");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, failed);
  }
}

TEST_F(FeedHost, AdSeenStoresTheDismissal) {
  auto r = host->api("POST", "/api/adseen", R"({"id":"spring-sale"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  // Searches for the one entry instead of comparing the whole file, which other tests on the
  // shared host may also have written to. The search is textual, so it depends on the blank after
  // the colon in the saved form.
  EXPECT_NE(readFile(host->configDir() / "prefs.json").find("\"spring-sale\": true"), std::string::npos);
  // A number is refused here although the site may use numeric ids, because the record hands them
  // to the page as text and they come back that way.
  auto bad = host->api("POST", "/api/adseen", R"({"id":7})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, "{\"error\":\"המידע שנשלח לא תקין\"}\n");
}

}  // namespace
