// Print jobs: the job table and its sweep, the print request, and "/api/print" and "/kit" over HTTP.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "prints.h"
#include "support.h"

using namespace std::chrono_literals;

namespace {

// The print page is served without the token, so a job's id is all that keeps it: each of many
// jobs filed at once is found with its own data, under an id of the form the print page's
// address takes, with no digit fixed by a clock or a counter.
TEST(JobTable, JobsFiledAtOnceAreEachFoundUnderIdsThatCannotBeGuessed) {
  constexpr int threads = 4, each = 100;
  // The outer vector gets its full size before the threads start, and thread t appends only to
  // ids[t], so the filers share no container here and need no lock. The only state they contend
  // for is the job table behind addJob.
  std::vector<std::vector<std::string>> ids(threads);
  std::vector<std::thread> filers;
  for (int t = 0; t < threads; ++t)
    filers.emplace_back([t, &ids] {
      for (int i = 0; i < each; ++i) ids[t].push_back(addJob("job " + std::to_string(t) + "." + std::to_string(i), std::nullopt));
    });
  // Every filer is joined before any id is read, so the checks below run on one thread with all
  // 400 jobs already filed.
  for (auto& f : filers) f.join();
  // digits[k] collects the distinct characters seen at place k across all the ids. A set drops
  // repeats, so its size is the number of different digits that place has shown.
  std::vector<std::set<char>> digits(20);
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(ids[t].size(), std::size_t(each));
    for (int i = 0; i < each; ++i) {
      const std::string& id = ids[t][i];
      ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{20}"))) << id;
      auto j = getJob(id);
      ASSERT_TRUE(j) << id;
      EXPECT_EQ(j->Data, std::optional<std::string>("job " + std::to_string(t) + "." + std::to_string(i)));
      for (std::size_t k = 0; k < 20; ++k) digits[k].insert(id[k]);
    }
  }
  // 400 random ids show nearly all 16 digits in every place; fewer than 8 in one place has a
  // chance far below 1e-60, while a time or a count leaves its leading places nearly fixed.
  for (std::size_t k = 0; k < 20; ++k) EXPECT_GE(digits[k].size(), 8u) << "place " << k;
  // The table outlives this test within the process, so the 400 jobs are taken out again by id.
  for (auto& list : ids)
    for (auto& id : list) removeJob(id);
}

TEST(JobTable, LookupsGiveTheFiledJobAndLeaveIt) {
  std::string id = addJob(std::string(R"({"doc":"d1"})"), std::vector<std::string>{"a", "b"});
  // The second pass proves that a lookup does not consume the job, which a reload of the print
  // page depends on.
  for (int read = 0; read < 2; ++read) {
    auto j = getJob(id);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->Data, std::optional<std::string>(R"({"doc":"d1"})"));
    EXPECT_EQ(j->Parts, (std::optional<std::vector<std::string>>{{"a", "b"}}));
  }
  // A job may be filed with neither data nor parts. Both must come back as absent, not as an empty
  // string or an empty list.
  std::string bare = addJob(std::nullopt, std::nullopt);
  auto j = getJob(bare);
  ASSERT_TRUE(j);
  EXPECT_FALSE(j->Data);
  EXPECT_FALSE(j->Parts);
  EXPECT_FALSE(getJob(""));
  // An id of the right form that was not filed, then a real id short of its last digit: only a
  // whole, exact id may match.
  EXPECT_FALSE(getJob("0123456789abcdef0123"));
  EXPECT_FALSE(getJob(id.substr(0, 19)));
}

TEST(JobTable, OldJobsGoOnlyWithTheNextFilingAfterTwoHours) {
  // The filing time is passed in, so two hours go by through arithmetic on t0 and the test has no
  // need to wait.
  auto t0 = std::chrono::steady_clock::now();
  std::string a = addJob(std::string("1"), std::nullopt, t0);
  std::string b = addJob(std::string("2"), std::nullopt, t0 + 1s);
  // Exactly two hours is not "more than"; a lookup never sweeps.
  addJob(std::nullopt, std::nullopt, t0 + jobLife);
  EXPECT_TRUE(getJob(a));
  // This filing sees a at an age of jobLife + 1s, over the limit, and b at exactly jobLife, which
  // still counts as live. So a goes and b stays.
  addJob(std::nullopt, std::nullopt, t0 + jobLife + 1s);
  EXPECT_FALSE(getJob(a));
  ASSERT_TRUE(getJob(b));
  EXPECT_EQ(getJob(b)->Data, std::optional<std::string>("2"));
}

TEST(JobTable, StaysWithinItsBoundByRemovingTheOldestFirst) {
  auto t0 = std::chrono::steady_clock::now();
  const std::string big(40u << 20, 'x');  // a job at the body limit, data or parts alike
  std::vector<std::string> ids;
  // The filing times lie 1 ms apart, so which job is oldest is never a tie.
  for (int i = 0; i < 6; ++i) ids.push_back(addJob(big, std::nullopt, t0 + std::chrono::milliseconds(i)));
  for (auto& id : ids) EXPECT_TRUE(getJob(id));  // 240 MiB: within the bound
  // A seventh 40 MiB job would bring the total to 280 MiB. Dropping ids[0] alone returns it to 240
  // MiB, so the other five must survive. The payload sits in parts this time, which shows that
  // parts count towards the bound as data does.
  ids.push_back(addJob(std::nullopt, std::vector<std::string>{big}, t0 + 6ms));
  EXPECT_FALSE(getJob(ids[0]));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(getJob(ids[i])) << i;
  // One more byte on top of 240 MiB still fits, so this filing must push nothing out.
  std::string small = addJob(std::string("1"), std::nullopt, t0 + 7ms);
  EXPECT_TRUE(getJob(ids[1]));
  EXPECT_TRUE(getJob(small));
  for (auto& id : ids) removeJob(id);
  EXPECT_FALSE(getJob(ids[3]));
  EXPECT_TRUE(getJob(small));
}

TEST(PrintRequestBody, DecodesTheThreeKeysOrRefuses) {
  struct Case {
    const char* body;
    bool ok;
    const char* name;
    std::optional<std::string> data;
    std::optional<std::vector<std::string>> parts;
  };
  // Data is expected as JSON text, not as a decoded value: spaces between tokens go, while 1.0e0
  // and the space inside "x y" stay. A null for data gives the text "null", but a null for parts
  // gives no parts, and a null inside parts becomes an empty string. Of two names the last wins,
  // and unknown keys are ignored. A body of plain null reads like {}, while an array, a string,
  // cut-off JSON or an empty body is refused.
  const Case cases[] = {
      {R"({"data":{"doc":"x","data":{}},"parts":[]})", true, "", R"({"doc":"x","data":{}})",
       std::vector<std::string>{}},
      {R"({"name":"הצעה 1","parts":["p","q"]})", true, "הצעה 1", std::nullopt,
       std::vector<std::string>{"p", "q"}},
      {R"({})", true, "", std::nullopt, std::nullopt},
      {R"({"data":null,"parts":null})", true, "", "null", std::nullopt},
      {R"({"data":"</script>","other":5})", true, "", R"("</script>")", std::nullopt},
      {R"({"data":[1,2,{"a":true}]})", true, "", R"([1,2,{"a":true}])", std::nullopt},
      {"null", true, "", std::nullopt, std::nullopt},
      {"{\"data\": {\"a\" : [1.0e0, \"x y\"]}\n}", true, "", R"({"a":[1.0e0,"x y"]})", std::nullopt},
      {R"({"parts":[null,"x"],"name":"a","name":"b"})", true, "b", std::nullopt, std::vector<std::string>{"", "x"}},
      {R"({"parts":[["x"]]})", false, "", std::nullopt, std::nullopt},
      {R"({"parts":[{"x":1}]})", false, "", std::nullopt, std::nullopt},
      {R"({"parts":"p"})", false, "", std::nullopt, std::nullopt},
      {R"({"parts":[1]})", false, "", std::nullopt, std::nullopt},
      {R"({"name":5})", false, "", std::nullopt, std::nullopt},
      {R"([])", false, "", std::nullopt, std::nullopt},
      {R"("data")", false, "", std::nullopt, std::nullopt},
      {R"({"data":)", false, "", std::nullopt, std::nullopt},
      {"", false, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Request req;
    req.body = c.body;
    auto r = readPrint(req);
    ASSERT_EQ(r.has_value(), c.ok);
    // A print window reads no name, so no name can fail it.
    auto print = readPrint(req, false);
    // {"name":5} is the one row whose outcome changes when the name is not read; every other row
    // must give the same verdict both ways.
    ASSERT_EQ(print.has_value(), c.ok || std::string_view(c.body) == R"({"name":5})");
    // A refused body has no fields to compare.
    if (!r) continue;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->data, c.data);
    EXPECT_EQ(r->parts, c.parts);
  }
}

TEST(QueryValue, GivesTheFirstDecodedValue) {
  // The key must match whole, so xjob and jobx do not count, and it is decoded first, so j%6Fb is
  // job. A pair with a broken escape is passed over: job=%zz&job=ok gives "ok", and job=%6 alone
  // gives an empty string, the same as a missing key.
  const std::pair<const char*, const char*> cases[] = {
      {"job=abc", "abc"},          {"auto=1&job=abc&job=def", "abc"}, {"", ""},
      {"job", ""},                 {"job=", ""},                      {"xjob=1&jobx=2", ""},
      {"job=%61b+c", "ab c"},      {"j%6Fb=k", "k"},                  {"job=%zz&job=ok", "ok"},
      {"job=%6", ""},              {"auto=1", ""},
  };
  for (auto [query, want] : cases) EXPECT_EQ(queryValue(query, "job"), want) << query;
}

class PrintRoutes : public SharedHost {
 protected:
  // The print windows asked for so far: the --app address of each browser call after the main one.
  static std::vector<std::vector<std::string>> printWindows() {
    std::vector<std::vector<std::string>> out;
    for (auto& call : host->calls("chromium"))
      for (auto& a : call)
        if (a.find("/kit?") != std::string::npos) out.push_back(call);
    return out;
  }
  static std::optional<Reply> kit(const std::string& query, const std::string& method = "GET") {
    return httpCall(host->port, method, "/kit" + query, host->host());
  }
};

TEST_F(PrintRoutes, PrintOpensAWindowOnTheJobsPage) {
  // The host is shared between tests, so earlier windows may already be recorded. Only the growth
  // over this count belongs to this test.
  std::size_t before = printWindows().size();
  auto r = host->api("POST", "/api/print", R"({"data":{"doc":"d1","data":{"docs":[]}},"parts":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  // The reply may arrive before the browser call is recorded, so the test polls for up to ten
  // seconds instead of looking once.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (printWindows().size() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  auto windows = printWindows();
  ASSERT_EQ(windows.size(), before + 1);
  auto& call = windows.back();
  std::string app;
  for (auto& a : call)
    if (a.rfind("--app=", 0) == 0) app = a.substr(6);
  // The match results point into app, so app must stay alive and unchanged for as long as m[1] is
  // used below.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(app, m, std::regex("http://" + host->host() + "/kit\\?auto=1&job=([0-9a-f]{20})")))
      << app;
  EXPECT_NE(std::find(call.begin(), call.end(), "--window-size=1000,800"), call.end());

  // The window's page, read twice (a reload), by any method and without a token.
  auto first = kit("?auto=1&job=" + m[1].str());
  auto again = kit("?job=" + m[1].str(), "POST");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(first->body, again->body);
  EXPECT_NE(first->body.find(R"(kitJob(Core.unpack({"doc":"d1","data":{"docs":[]}}), []))"),
            std::string::npos);
}

TEST_F(PrintRoutes, BadBodyFilesNothingAndOpensNoWindow) {
  std::size_t before = printWindows().size();
  for (const char* body : {"{", R"({"parts":{}})", "[1]"}) {
    auto r = host->api("POST", "/api/print", body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "{\"error\":\"המידע שנשלח לא תקין\"}\n");
  }
  // That no window opens can only be checked by giving a late one time to appear.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(printWindows().size(), before);
}

TEST_F(PrintRoutes, UnknownOrMissingJobIsTheHebrew404) {
  // In turn: no query, an empty id, a well-formed id that was not filed, a query without the job
  // key, and an id that decodes to "../".
  for (std::string q : {"", "?job=", "?job=0123456789abcdef0123", "?auto=1", "?job=..%2F"}) {
    auto r = kit(q);
    ASSERT_TRUE(r) << q;
    EXPECT_EQ(r->status, 404) << q;
    EXPECT_EQ(r->body, kitGone + "\n") << q;
  }
}

// Reads the job id of the newest print window.
std::string newestJob(HostProcess& h, std::size_t before) {
  // The caller takes its count before posting, so a longer list means the new window has been
  // recorded. The id is the last 20 characters of the address because job is its final parameter.
  // On timeout the result is an empty string, which the caller's length check catches.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::vector<std::string> apps;
    for (auto& call : h.calls("chromium"))
      for (auto& a : call)
        if (a.find("/kit?auto=1&job=") != std::string::npos) apps.push_back(a);
    if (apps.size() > before) return apps.back().substr(apps.back().size() - 20);
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(PrintRoutes, JobDataStaysInertInsideThePage) {
  struct Case {
    const char* what;
    const char* body;
    const char* expect;  // how the call's arguments appear in the page
  };
  // In data only the < is escaped, while in parts the > is too; a script reads either escape back
  // as the same character. Placeholder names inside the data must come out as plain text, not be
  // filled in. The separator literal is split before b because b is a hex digit and would
  // otherwise be read as part of the \xA8 escape.
  const Case cases[] = {
      {"a script end and placeholders in the data",
       R"({"data":{"n":"</script><script>alert(1)</script> __TOKEN__ __CORE__ __DATA__"},"parts":["</script>"]})",
       R"(kitJob(Core.unpack({"n":"\u003c/script>\u003cscript>alert(1)\u003c/script> __TOKEN__ __CORE__ __DATA__"}), ["\u003c/script\u003e"]))"},
      {"no data and no parts", R"({})", "kitJob(Core.unpack(null), null)"},
      {"line separators", "{\"data\":\"a\xE2\x80\xA8" "b\"}", R"(kitJob(Core.unpack("a\u2028b"), null))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = printWindows().size();
    auto r = host->api("POST", "/api/print", c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::string id = newestJob(*host, before);
    ASSERT_EQ(id.size(), 20u);
    auto page = kit("?job=" + id);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(c.expect), std::string::npos);
    // The first case carries __TOKEN__ in its data, so this also shows that the token was not
    // substituted there.
    EXPECT_EQ(page->body.find(host->token), std::string::npos);
    // Only the page's own two script elements close.
    std::size_t closes = 0;
    for (auto at = page->body.find("</script>"); at != std::string::npos; at = page->body.find("</script>", at + 1))
      ++closes;
    EXPECT_EQ(closes, 2u);
  }
}

}  // namespace
