// The host at its limits: hostile bodies under an address-space limit, uploads that stall,
// and saves still running when the quiet limit passes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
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

// A connection to the host with a save's header sent, declaring `declared` bytes of body,
// and `sent` of them; -1 when it cannot be made.
int startSave(const HostProcess& h, std::size_t declared, std::size_t sent) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(h.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  std::string head = "POST /api/data HTTP/1.1\r\nHost: " + h.host() + "\r\nX-Token: " + h.token +
                     "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
  std::string body = "{\"pad\":\"" + std::string(sent > 10 ? sent - 10 : 0, 'p');
  body.resize(sent, 'p');
  for (const std::string* part : {&head, &body})
    for (std::size_t done = 0; done < part->size();) {
      ssize_t n = send(s, part->data() + done, part->size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        close(s);
        return -1;
      }
      done += std::size_t(n);
    }
  return s;
}

// What /proc tells of the host: "VmRSS" in kB, "Threads".
long procStatus(pid_t pid, const std::string& key) {
  for (auto& line : splitLines(readFile("/proc/" + std::to_string(pid) + "/status")))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Until the host has taken every byte sent on `s` (its send queue is empty).
bool allTaken(int s) {
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    if (ioctl(s, SIOCOUTQ, &queued) != 0) return false;
    if (queued == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// 300 saves that declare 40 MiB and send ten bytes: the host holds about what came, not what
// was declared, and a bounded number of threads, while its own saves go through.
TEST(Limits, StalledBigBodiesHoldWhatCameAndFewThreads) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    int s = startSave(h, 41943040, 10);
    ASSERT_GE(s, 0);
    stalled.push_back(s);
  }
  // Answered after all 300 were accepted, so each of them has its header read by now.
  const std::string big = "{\"big\":\"" + std::string((40 << 20) - 20, 'b') + "\"}";
  for (const std::string* body : {&big, static_cast<const std::string*>(nullptr)}) {
    auto r = h.api("POST", "/api/data", body ? *body : "{\"kept\":1}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    long rss = procStatus(h.pid, "VmRSS"), threads = procStatus(h.pid, "Threads");
    std::printf("with 300 stalled 40 MiB bodies: %ld MB resident, %ld threads\n", rss / 1024, threads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A 40 MiB body kept for the next one and little for each stalled one, where taking what
    // they declared was 12 GB. (A sanitizer build's shadow memory grows with every byte the
    // host touches, so its figure is only printed.)
    EXPECT_LT(rss, 256 * 1024) << "kB resident";
#endif
    EXPECT_LT(threads, 100);
  }
  for (int s : stalled) close(s);
  EXPECT_EQ(readFile(h.configDir() / "data.json"), "{\"kept\":1}");
}

// Three bodies of 40 MiB on their way hold all the bytes bodies may: a fourth save is
// answered 503 at once, and goes through once one of them is done.
TEST(Limits, BodiesPastTheBoundForAllAreAnswered503) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    int s = startSave(h, 41943040, 41943040 - 1);
    ASSERT_GE(s, 0);
    held.push_back(s);
  }
  // (A body of a few bytes fits in the request itself and holds nothing.)
  const std::string late = "{\"late\":\"" + std::string(100, 'l') + "\"}";
  // Once the host has read all the three hold, a body that is not a link's asks for room it
  // cannot have (until then it is only refused as no link).
  std::optional<Reply> refused;
  for (int i = 0; i < 1000 && !(refused && refused->status == 503); ++i) {
    if (refused) std::this_thread::sleep_for(10ms);
    refused = h.api("POST", "/api/link", late);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->status == 503 || refused->status == 400) << refused->status;
  }
  EXPECT_EQ(refused->status, 503);
  auto r = h.api("POST", "/api/data", late);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"התוכנה מקבלת כרגע יותר מדי מידע בבת אחת. אפשר לנסות שוב בעוד רגע.\"}\n");
  EXPECT_EQ(r->headers["content-type"], "application/json; charset=utf-8");
  // Requests without a body are answered as ever.
  EXPECT_EQ(h.api("GET", "/api/ping")->status, 200);
  // One of them ends (its last byte makes it a whole value, saved): room for the next.
  ASSERT_EQ(send(held[0], "\"", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(allTaken(held[0]));
  std::optional<Reply> later;
  for (int i = 0; i < 200 && !(later && later->status == 200); ++i) {
    if (later) std::this_thread::sleep_for(10ms);
    later = h.api("POST", "/api/data", "{\"late\":2}");
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200) << later->body;
  for (int s : held) close(s);
  EXPECT_EQ(readFile(h.configDir() / "data.json"), "{\"late\":2}");
}

// Under a 300 MB address-space limit a 40 MiB save fits; eight of them at once are each saved
// or refused (503, or the connection closed) as memory runs out under them, the host goes on
// serving, and what is stored is one whole save.
TEST(Limits, BigSavesAtOnceUnderAnAddressSpaceLimitLeaveTheHostServing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build reserves far more address space than the 300 MB limit";
#endif
  HostProcess h;
  h.runAs = {"/usr/bin/prlimit", "--as=300000000", "--"};
  ASSERT_TRUE(h.start());
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i)
    bodies.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(41943040 - 40, 'x') + "\"}");
  auto first = h.api("POST", "/api/data", bodies[0]);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body.substr(0, 200);
  std::vector<std::optional<Reply>> answers(bodies.size());
  std::vector<std::thread> saves;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    saves.emplace_back([&, i] { answers[i] = h.api("POST", "/api/data", bodies[i]); });
  for (auto& t : saves) t.join();
  int saved = 0;
  for (auto& a : answers) {
    if (!a) continue;  // closed
    EXPECT_TRUE(a->status == 200 || a->status == 503) << a->status << " " << a->body.substr(0, 200);
    saved += a->status == 200;
  }
  std::printf("eight 40 MiB saves at once under 300 MB: %d saved\n", saved);
  auto ping = h.api("GET", "/api/ping");
  ASSERT_TRUE(ping) << "the host ended";
  EXPECT_EQ(ping->status, 200);
  std::string stored = readFile(h.configDir() / "data.json");
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), stored), bodies.end()) << stored.substr(0, 100);
  EXPECT_EQ(h.api("POST", "/api/data", "{\"after\":1}")->status, 200);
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
