// The HTTPS client against a local server with a certificate authority of the test's own:
// verification, host names, SNI, statuses, the body cap and the one deadline.
#include <gtest/gtest.h>

#include "https_get.h"
#include "tls_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the HTTPS client against a local TlsServer whose certificate usually comes from an
// authority created for the test. Requests pass through httpsGot, which collects the answer, the
// body and the number of pieces, while the server records what reached it, so tests can check both
// ends. An empty answer means the exchange failed; a status such as 404 is still an answer, and
// its ended flag tells a whole body from a cut one.
class Https : public testing::Test {
 protected:
  TestCA ca;
  TestCA::Identity good = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");

  void SetUp() override { ASSERT_TRUE(ca.made) << "openssl could not make the test certificates"; }

  // `caFile` "-": the test's authority.
  Got get(const std::string& url, std::chrono::milliseconds limit = 8s, std::size_t maxBytes = 1 << 20,
          std::size_t enough = 0, const std::string& caFile = "-") {
    // An empty caFile is passed on as it is; the last case of the trust test uses that for the
    // system store.
    return httpsGot(url, limit, maxBytes, enough, caFile == "-" ? ca.ca.string() : caFile);
  }
};

TEST_F(Https, ReadsTheBodyFromAVerifiedServer) {
  TlsServer server(good);
  server.answer("/apps/a.json?x=1", {.body = "{\"version\":\"2\"}"});
  auto byName = get(server.root() + "apps/a.json?x=1#part");
  ASSERT_TRUE(byName.answer);
  EXPECT_EQ(byName.answer->status, 200);
  EXPECT_TRUE(byName.answer->ended);
  EXPECT_EQ(byName.body, "{\"version\":\"2\"}");

  auto byAddress = get("https://127.0.0.1:" + std::to_string(server.port()) + "/apps/a.json?x=1");
  ASSERT_TRUE(byAddress.answer);
  EXPECT_EQ(byAddress.body, "{\"version\":\"2\"}");

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/apps/a.json?x=1");  // the fragment stays home
  EXPECT_EQ(seen[0].host, "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].cacheControl, "no-cache");
  EXPECT_EQ(seen[0].sni, "localhost");
  EXPECT_EQ(seen[1].sni, "");  // SNI carries names, never addresses
}

// The first two certificates carry the right names under the wrong signer, the third has the right
// signer and wrong names, and the fourth is good but checked against another store. So each case
// fails for one reason.
TEST_F(Https, RefusesServersItCannotTrust) {
  TestCA other;
  struct Case {
    const char* what;
    TestCA::Identity id;
    std::string caFile;  // "-": the test's authority
  } cases[] = {
      {"self-signed", ca.issue("alone", "DNS:localhost,IP:127.0.0.1", false), "-"},
      {"another authority", other.issue("elsewhere", "DNS:localhost,IP:127.0.0.1"), "-"},
      {"certificate for another name", ca.issue("wrong", "DNS:wrong.example,IP:10.9.9.9"), "-"},
      {"system store does not know the test authority", good, ""},
  };
  ASSERT_TRUE(other.made);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsServer server(c.id);
    server.answer("/x", {.body = "secret"});
    auto byName = get(server.root() + "x", 8s, 1 << 20, 0, c.caFile);
    auto byAddress = get("https://127.0.0.1:" + std::to_string(server.port()) + "/x", 8s, 1 << 20, 0, c.caFile);
    EXPECT_FALSE(byName.answer);
    EXPECT_FALSE(byAddress.answer);
    EXPECT_EQ(byName.body + byAddress.body, "");
    EXPECT_EQ(server.hits("/x"), 0) << "a request went out before the certificate was accepted";
  }
}

TEST_F(Https, GivesOtherStatusesWithoutReadingTheBody) {
  TlsServer server(good);
  server.answer("/gone", {.status = 404, .body = "not here"});
  server.answer("/moved", {.status = 302, .body = "see there", .headers = {{"Location", "/there"}}});
  server.answer("/there", {.body = "arrived"});

  auto gone = get(server.root() + "gone");
  ASSERT_TRUE(gone.answer);
  EXPECT_EQ(gone.answer->status, 404);
  EXPECT_EQ(gone.pieces, 0);
  EXPECT_EQ(gone.answer->location, "");

  auto moved = get(server.root() + "moved");
  ASSERT_TRUE(moved.answer);
  EXPECT_EQ(moved.answer->status, 302);
  EXPECT_EQ(moved.answer->location, "/there");
  EXPECT_EQ(moved.pieces, 0);
  EXPECT_EQ(server.hits("/there"), 0) << "redirects are the caller's to follow";
}

TEST_F(Https, StopsAtTheCapOrWhenTheSinkHasEnough) {
  TlsServer server(good);
  server.answer("/big", {.body = std::string(100000, 'a')});
  server.answer("/exact", {.body = std::string(1000, 'b')});

  // The cap cuts 100000 bytes to exactly 1000. The next request has a body of exactly 1000 under
  // the same cap and must count as ended, so reaching the cap alone is not a cut.
  auto cut = get(server.root() + "big", 8s, 1000);
  ASSERT_TRUE(cut.answer);
  EXPECT_EQ(cut.body, std::string(1000, 'a'));
  EXPECT_FALSE(cut.answer->ended);

  auto exact = get(server.root() + "exact", 8s, 1000);
  ASSERT_TRUE(exact.answer);
  EXPECT_EQ(exact.body.size(), 1000u);
  EXPECT_TRUE(exact.answer->ended);

  auto enough = get(server.root() + "big", 8s, 1 << 20, 10);
  ASSERT_TRUE(enough.answer);
  // The sink asks to stop once it holds 10 bytes, but it takes each piece whole, so the body may
  // be longer than 10; only stopping early is certain.
  EXPECT_LT(enough.body.size(), 100000u);
  EXPECT_FALSE(enough.answer->ended);
}

TEST_F(Https, OneDeadlineCoversHandshakeHeaderAndBody) {
  TlsServer server(good);
  // Each pause alone is short; only an overall limit stops the drip.
  server.answer("/drip", {.body = std::string(100, 'd'), .drip = 50ms});
  server.answer("/late", {.body = "late", .before = 5s});
  server.answer("/slow-but-in-time", {.body = "ok", .before = 500ms});

  auto inTime = get(server.root() + "slow-but-in-time", 2s);
  ASSERT_TRUE(inTime.answer);
  EXPECT_EQ(inTime.body, "ok");

  for (const char* path : {"drip", "late"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    auto g = get(server.root() + path, 2s);
    EXPECT_FALSE(g.answer);
    // The bound lies below the 5 s that /late waits, so the client must have given up by itself.
    EXPECT_LT(Clock::now() - start, 4s);
  }
  // Set last, because it changes how the server treats later requests. The path's 500 ms delay
  // would fit in the 1 s limit, so the failure comes from the silence.
  server.silent(true);
  auto start = Clock::now();
  EXPECT_FALSE(get(server.root() + "slow-but-in-time", 1s).answer);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(Https, RefusesAddressesItWillNotSend) {
  TlsServer server(good);
  server.answer("/x", {.body = "x"});
  const std::string port = std::to_string(server.port());
  // Where a row names the server's own port, a request sent in spite of the bad address would show
  // up in hits. The .invalid domain is reserved and does not resolve.
  for (const std::string& url : std::vector<std::string>{"http://localhost:" + port + "/x", "HTTPS://localhost:" + port + "/x",
                          "https://user@localhost:" + port + "/x", "https://:" + port + "/x",
                          "https://localhost:0/x", "https://localhost:99999/x",
                          "https://localhost:" + port + "/x y", "https://localhost:" + port + "/x\r\nA: b",
                          "https://[::1/x", "https://no-such-host.invalid/x", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(get(url, 3s).answer);
  }
  EXPECT_EQ(server.hits("/x"), 0);
}

}  // namespace
