// The host under a crowd: hundreds of connections closing right as the header deadline and
// the linger after a closing answer run out, while its own window keeps asking.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "support.h"

namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void sendAll(int s, const std::string& text) { send(s, text.data(), text.size(), MSG_NOSIGNAL); }

// Reads until a whole answer header has come, or `limit` passes; gives what came.
std::string readHeader(int s, std::chrono::milliseconds limit) {
  std::string in;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, std::size_t(n));
  }
  return in;
}

TEST(Stress, ConnectionsRacingTheDeadlinesLeaveTheHostServing) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.api("POST", "/api/data", "{\"kept\":1}")->status, 200);
  const std::string host = "Host: " + h.host() + "\r\n";
  constexpr int perKind = 150;
  std::atomic<int> answeredBeforeClose{0};
  std::vector<std::thread> crowd;
  std::mt19937 rng(14);
  for (int i = 0; i < 2 * perKind; ++i) {
    // Each one closes within a few milliseconds of its deadline, some before and some after.
    auto jitter = std::chrono::milliseconds(std::uniform_int_distribution<int>(-40, 40)(rng));
    bool header = i % 2 == 0;
    crowd.emplace_back([&, jitter, header] {
      int s = connectTo(h.port);
      if (s < 0) return;
      if (header) {
        // A header that never ends: the host drops it at its header deadline.
        sendAll(s, "GET /alive HTTP/1.1\r\n" + host);
        std::this_thread::sleep_for(10s + jitter);
        sendAll(s, "X-Late: 1\r\n");
      } else {
        // A closing answer, then bytes the host takes while it lingers before it closes.
        sendAll(s, "POST /alive HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 100000\r\n\r\nxx");
        std::string got = readHeader(s, 8s);
        if (got.rfind("HTTP/1.1 204", 0) == 0) ++answeredBeforeClose;
        std::this_thread::sleep_for(5s + jitter);
        sendAll(s, std::string(1000, 'y'));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(s);
    });
  }
  // The user's own window meanwhile: every request answered, the work data intact.
  int asked = 0, answered = 0;
  auto end = std::chrono::steady_clock::now() + 11s;
  while (std::chrono::steady_clock::now() < end) {
    auto r = httpCall(h.port, "GET", "/alive", h.host(), "", {}, 5s);
    ++asked;
    if (r && r->status == 204) ++answered;
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : crowd) t.join();
  EXPECT_EQ(answered, asked);
  EXPECT_EQ(answeredBeforeClose, perKind);
  auto state = h.api("GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"data\":{\"kept\":1}"), std::string::npos);
  EXPECT_EQ(h.api("GET", "/api/ping")->status, 200);
  EXPECT_FALSE(h.wait(10ms)) << "the host ended";
}

}  // namespace
