// The request gate over real HTTP: host check, token, methods, body limit, refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support.h"

namespace {

class Gate : public SharedHost {};

struct GateCase {
  const char* what;
  const char* method;
  const char* target;
  enum { rightHost, nameHost, noHost } hostKind;
  enum { rightToken, wrongToken, emptyToken, noToken } tokenKind;
  int status;
  const char* body;  // exact body, or nullptr when only the status matters
  const char* type;
};

TEST_F(Gate, AnswersEachRequestAsTheTableSays) {
  const GateCase cases[] = {
      {"ping", "GET", "/api/ping", GateCase::rightHost, GateCase::rightToken, 200, "{\"ok\":true}\n",
       "application/json; charset=utf-8"},
      {"ping by POST", "POST", "/api/ping", GateCase::rightHost, GateCase::rightToken, 200, "{\"ok\":true}\n",
       "application/json; charset=utf-8"},
      {"host by name", "GET", "/api/ping", GateCase::nameHost, GateCase::rightToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"no host", "GET", "/api/ping", GateCase::noHost, GateCase::rightToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"wrong token", "GET", "/api/ping", GateCase::rightHost, GateCase::wrongToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"empty token", "GET", "/api/ping", GateCase::rightHost, GateCase::emptyToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"missing token", "GET", "/api/ping", GateCase::rightHost, GateCase::noToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"HEAD", "HEAD", "/api/ping", GateCase::rightHost, GateCase::rightToken, 405, "",
       "text/plain; charset=utf-8"},
      {"PUT", "PUT", "/api/ping", GateCase::rightHost, GateCase::rightToken, 405, "method\n",
       "text/plain; charset=utf-8"},
      {"lower-case get", "get", "/api/ping", GateCase::rightHost, GateCase::rightToken, 405, "method\n",
       "text/plain; charset=utf-8"},
      {"PUT without token", "PUT", "/api/ping", GateCase::rightHost, GateCase::noToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"favicon", "GET", "/favicon.ico", GateCase::rightHost, GateCase::noToken, 404, "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"trailing slash", "GET", "/api/ping/", GateCase::rightHost, GateCase::rightToken, 404,
       "404 page not found\n", "text/plain; charset=utf-8"},
      {"alive", "GET", "/alive", GateCase::rightHost, GateCase::noToken, 204, "", nullptr},
      {"alive by POST", "POST", "/alive", GateCase::rightHost, GateCase::noToken, 204, "", nullptr},
      {"gosite", "GET", "/gosite", GateCase::rightHost, GateCase::noToken, 204, "", nullptr},
      {"quit without token", "POST", "/api/quit", GateCase::rightHost, GateCase::noToken, 403, "forbidden\n",
       "text/plain; charset=utf-8"},
      {"quit with wrong token", "POST", "/api/quit", GateCase::rightHost, GateCase::wrongToken, 403,
       "forbidden\n", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hostText = c.hostKind == GateCase::rightHost ? host->host()
                           : c.hostKind == GateCase::nameHost ? "localhost:" + std::to_string(host->port)
                                                              : "";
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.tokenKind == GateCase::rightToken) headers.push_back({"X-Token", host->token});
    if (c.tokenKind == GateCase::wrongToken) headers.push_back({"X-Token", std::string(48, 'a')});
    if (c.tokenKind == GateCase::emptyToken) headers.push_back({"X-Token", ""});
    auto r = httpCall(host->port, c.method, c.target, hostText, "", headers, std::chrono::seconds(60));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.body) {
      EXPECT_EQ(r->body, c.body);
    }
    if (c.type) {
      EXPECT_EQ(r->headers["content-type"], c.type);
    }
    if (c.status == 200) {
      EXPECT_EQ(r->headers["cache-control"], "no-store");
    }
    if (c.status == 204) {
      EXPECT_FALSE(r->headers.count("content-length"));
    }
    if (c.status == 403 || c.status == 404 || c.status == 405) {
      EXPECT_EQ(r->headers["x-content-type-options"], "nosniff");
    }
  }
  // The host survived the refused quits.
  auto r = host->api("GET", "/api/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Gate, ServesTheMainPageForAnyMethodOnRootOnly) {
  for (const char* method : {"GET", "POST"}) {
    auto r = httpCall(host->port, method, "/", host->host());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(r->headers["cache-control"], "no-store");
    EXPECT_EQ(r->headers["x-frame-options"], "DENY");
    EXPECT_NE(r->body.find("data-app=\"Tarvelin\""), std::string::npos);
  }
  auto q = httpCall(host->port, "GET", "/?x=1", host->host());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->status, 200);
}

// Everything a raw connection receives until the host closes it or `limit` passes.
std::string exchange(int port, const std::string& requests, std::chrono::milliseconds limit) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string in;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, requests.data(), requests.size(), MSG_NOSIGNAL) == ssize_t(requests.size())) {
    timeval tv{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) in.append(buf, std::size_t(n));
  }
  close(s);
  return in;
}

TEST_F(Gate, HeadAnswersWithoutABodyAndTheConnectionGoesOn) {
  for (const char* target : {"/", "/api/ping", "/alive"}) {
    SCOPED_TRACE(target);
    std::string in = exchange(host->port,
                              std::string("HEAD ") + target + " HTTP/1.1\r\nHost: " + host->host() +
                                  "\r\n\r\nGET /api/ping HTTP/1.1\r\nHost: " + host->host() +
                                  "\r\nX-Token: " + host->token + "\r\nConnection: close\r\n\r\n",
                              std::chrono::seconds(5));
    auto end = in.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << in.substr(0, 200);
    // The second answer follows the first one's header at once.
    EXPECT_EQ(in.substr(end + 4, 15), "HTTP/1.1 200 OK") << in.substr(0, 400);
    EXPECT_TRUE(in.ends_with("\r\n\r\n{\"ok\":true}\n")) << in.substr(0, 400);
  }
}

// Half a surrogate pair is how a browser writes a text cut inside an emoji: every route reads it.
TEST_F(Gate, HalfASurrogatePairIsReadOnEveryRoute) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/data", R"({"clients":[{"name":"כהן \ud83d"}]})"},
      {"/api/draft", R"("\udc00 \ud83d")"},
      {"/api/backupfile", R"({"name":"גיבוי \ud83d","data":{"n":"\ud83d"}})"},
      {"/api/csv", R"({"name":"\ud83d","text":"a,\ud83d"})"},
      {"/api/print", R"({"data":{"data":{"n":"\ud83d"},"doc":"x"},"parts":["\ud83d"]})"},
      {"/api/docx", R"({"name":"\ud83d","doc":{"title":"\ud83d"}})"},
      {"/api/link", R"({"url":"https://example.com/\ud83d"})"},
      {"/api/adseen", R"({"id":"\ud83d"})"},
  };
  for (auto [route, body] : cases) {
    auto r = host->api("POST", route, body);
    ASSERT_TRUE(r) << route;
    EXPECT_EQ(r->status, 200) << route << " " << r->body;
  }
  // The work data is kept as it was sent, and given back so.
  auto state = host->api("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->body.rfind(R"({"data":{"clients":[{"name":"כהן \ud83d"}]},)", 0), 0u) << state->body;
  EXPECT_NE(state->body.find(R"("draft":"\udc00 \ud83d")"), std::string::npos);
  // The PDF route reads it too: without a printed file its answer is the print failure.
  auto pdf = host->api("POST", "/api/pdf", R"({"name":"הצעה \ud83d","data":{"n":"\ud83d"}})");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->body.find("המידע שנשלח לא תקין"), std::string::npos) << pdf->body;
}

TEST_F(Gate, RefusesTwoHostHeaders) {
  auto r = httpCall(host->port, "GET", "/api/ping", host->host(), "",
                    {{"Host", host->host()}, {"X-Token", host->token}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST_F(Gate, BodyOverTheLimitIsTheOperationsOwnRefusal) {
  std::string big(41943040 + 1, ' ');
  big[0] = '{';
  auto r = host->api("POST", "/api/link", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"המידע שנשלח לא תקין\"}\n");
  EXPECT_EQ(r->headers["content-type"], "application/json; charset=utf-8");
}

TEST_F(Gate, SlowClientIsCutAtTheHeaderDeadlineAndHoldsNobodyUp) {
  // A client that sends part of a header, then drips a byte a second.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(host->port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string start = "GET /api/ping HTTP/1.1\r\nHost: " + host->host() + "\r\n";
  ASSERT_GT(send(s, start.data(), start.size(), MSG_NOSIGNAL), 0);

  std::atomic<int> ok{0};
  std::vector<std::thread> many;
  for (int i = 0; i < 20; ++i)
    many.emplace_back([&] {
      auto r = host->api("GET", "/api/ping");
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : many) t.join();
  EXPECT_EQ(ok, 20);

  auto began = std::chrono::steady_clock::now();
  bool closed = false;
  // Bounded well past the 10 s deadline, so only a host that never cuts it fails, however loaded the machine.
  while (std::chrono::steady_clock::now() - began < std::chrono::seconds(60)) {
    if (send(s, "X", 1, MSG_NOSIGNAL) < 0) {
      closed = true;
      break;
    }
    char c;
    if (recv(s, &c, 1, MSG_DONTWAIT) == 0) {
      closed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  close(s);
  EXPECT_TRUE(closed) << "the header deadline never closed the dripping connection";
}

TEST_F(Gate, FloodOfConnectionsPastTheDescriptorLimitLeavesTheHostServing) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &lim);
  std::vector<int> socks;
  for (int i = 0; i < 1500; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s < 0) break;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(host->port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socks.push_back(s);
  }
  EXPECT_GT(socks.size(), 1100u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int s : socks) close(s);
  std::optional<Reply> r;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(r && r->status == 200) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = host->api("GET", "/api/ping");
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace

namespace {

TEST(GoSite, OpensForTheProgramsOwnPagesOnlyAndAtMostOnceInTwoSeconds) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  struct Case {
    const char* fetchSite;  // nullptr: no such header, as a window's first load sends none
    int status;
  } cases[] = {{"cross-site", 403}, {"same-site", 403}, {"same-origin", 204}, {nullptr, 204}, {"none", 204}};
  std::size_t opened = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.fetchSite ? c.fetchSite : "no header");
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.fetchSite) headers.push_back({"Sec-Fetch-Site", c.fetchSite});
    auto r = httpCall(h.port, "GET", "/gosite", h.host(), "", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 204) {
      auto waitFor = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (h.calls("xdg-open").size() == opened && std::chrono::steady_clock::now() < waitFor)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++opened;
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the gap before the next
    }
    EXPECT_EQ(h.calls("xdg-open").size(), opened);
  }
  // A burst: answered every time, the site opened once.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(httpCall(h.port, "GET", "/gosite", h.host())->status, 204);
  auto burstSeen = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (h.calls("xdg-open").size() == opened && std::chrono::steady_clock::now() < burstSeen)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h.calls("xdg-open").size(), opened + 1);
}

}  // namespace
