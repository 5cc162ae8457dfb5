// The host at its limits: hostile bodies under an address-space limit, uploads that stall,
// and saves still running when the quiet limit passes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace std::chrono_literals;

// About 40 MiB of `[0,0,...]`: small text that a tree of values makes many times larger.
std::string zeros(std::size_t bytes) {
  std::string s = "[";
  while (s.size() + 3 < bytes) s += "0,";
  s += "0]";
  return s;
}

TEST(Limits, HostileBodiesUnderAnAddressSpaceLimitAreAnsweredAndTheHostGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build reserves far more address space than the 1 GiB limit";
#endif
  HostProcess h;
  h.runAs = {"/usr/bin/prlimit", "--as=1073741824", "--"};
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.api("POST", "/api/data", "{\"kept\":1}")->status, 200);
  const std::string list = zeros(41943040 - 100);
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    std::vector<int> statuses;  // what may answer it
  } cases[] = {
      {"print of a bare list", "/api/print", list, {400}},
      {"print data passed on as text", "/api/print", "{\"data\":" + list + ",\"parts\":[]}", {200}},
      {"print parts that are no strings", "/api/print", "{\"parts\":" + list + "}", {400}},
      {"pdf of a bare list", "/api/pdf", list, {400}},
      {"csv text that is a list", "/api/csv", "{\"text\":" + list + "}", {400, 500}},
      {"word document that is a list", "/api/docx", "{\"doc\":" + list + "}", {400, 500}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = h.api("POST", c.path, c.body);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r->status), c.statuses.end()) << r->status;
    if (r->status >= 400) {
      EXPECT_NE(r->body.find("\"error\":\""), std::string::npos) << r->body;
    }
    auto ping = h.api("GET", "/api/ping");
    ASSERT_TRUE(ping) << "the host ended";
    EXPECT_EQ(ping->status, 200);
  }
  auto state = h.api("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"data\":{\"kept\":1}"), std::string::npos);
}

TEST(Limits, StalledUploadsAreDroppedAndHoldNobodyUp) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.api("POST", "/api/data", "{\"kept\":1}")->status, 200);
  // Saves whose bodies stop half way: none of them may reach data.json.
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(h.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      continue;
    }
    std::string req = "POST /api/data HTTP/1.1\r\nHost: " + h.host() + "\r\nX-Token: " + h.token +
                      "\r\nContent-Length: 1000\r\n\r\n{\"lost\":";
    send(s, req.data(), req.size(), MSG_NOSIGNAL);
    stalled.push_back(s);
  }
  EXPECT_EQ(stalled.size(), 300u);
  // Meanwhile every other request, saves included, goes through.
  for (int i = 0; i < 20; ++i) {
    auto r = h.api("POST", "/api/data", "{\"kept\":" + std::to_string(i) + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // Past the body deadline the host has closed them all.
  std::this_thread::sleep_for(32s);
  int closed = 0;
  for (int s : stalled) {
    char c;
    if (recv(s, &c, 1, MSG_DONTWAIT) == 0) ++closed;
    close(s);
  }
  EXPECT_EQ(closed, 300);
  auto state = h.api("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"data\":{\"kept\":19}"), std::string::npos);
}

// The descriptors the host holds now.
std::size_t openDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Under 1,024 open files, at most half of them go to connections: one user's idle connections
// past that are closed at once instead of taking every descriptor the host has.
TEST(Limits, ConnectionsPastTheCapAreClosedAtOnceAndServingGoesOnAfterThem) {
  HostProcess h;
  h.runAs = {"/usr/bin/prlimit", "--nofile=1024", "--"};
  ASSERT_TRUE(h.start());
  std::vector<int> idle;
  for (int i = 0; i < 700; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(h.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(s);
  }
  // The last ones came past the cap: the host closes them as it accepts them.
  int closed = 0;
  for (int round = 0; round < 200 && closed < 700 - 512; ++round) {
    closed = 0;
    for (int s : idle) {
      char c;
      if (recv(s, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) ++closed;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(closed, 700 - 512);
  EXPECT_LT(openDescriptors(h.pid), 512u + 64u);
  for (int s : idle) close(s);
  // Their places come free as they go.
  std::optional<Reply> r;
  for (int i = 0; i < 100 && !(r && r->status == 200); ++i) {
    r = h.api("GET", "/api/ping");
    if (!r) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
