// Liveness: the watch, the busy counter, "/alive" and "/api/quit".
#include "liveness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app.h"
#include "gate.h"
#include "http_server.h"
#include "support.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The watch's clock for a test: time moves only when the watch waits, and `onWait` then sees
// how long the test has run, so every step happens at an exact moment.
class FakeClock {
 public:
  std::function<void(Clock::duration sinceStart)> onWait;
  FakeClock() {
    previous_ = useClock({[this] { return now(); },
                          [this](Clock::duration d) {
                            {
                              std::lock_guard<std::mutex> g(m_);
                              t_ += d;
                            }
                            if (onWait) onWait(now() - start_);
                          }});
  }
  ~FakeClock() { useClock(previous_); }
  Clock::time_point now() {
    std::lock_guard<std::mutex> g(m_);
    return t_;
  }
  // Runs the watch with the real tick and limit; gives when it ended the host.
  Clock::duration watch() {
    Clock::duration ended{};
    watchWindows(watchTick, quietLimit, [&] { ended = now() - start_; });
    return ended;
  }

 private:
  std::mutex m_;
  const Clock::time_point start_ = Clock::now() + 1000h;  // after every real moment seen so far
  Clock::time_point t_ = start_;
  WatchClock previous_;
};
}  // namespace

TEST(Liveness, WatchEndsAtTheFirstTickPastTheQuietLimitAndNeverWhileBusyOrAWindowRuns) {
  struct Case {
    const char* what;
    std::function<void(Clock::duration)> step;  // at each tick, before the watch looks
    Clock::duration ends;
  } cases[] = {
      // 45 s of quiet are not more than 45: the tick after.
      {"quiet from the start", [](Clock::duration) {}, 50s},
      {"signs of life until 100 s",
       [](Clock::duration t) {
         if (t <= 100s) seen();
       },
       150s},
      // Done just before the tick at 120 s, which ends it; still busy at that tick, the next.
      {"busy from 10 s to 120 s",
       [](Clock::duration t) {
         if (t == 10s) setBusy(+1);
         if (t == 120s) setBusy(-1);
       },
       120s},
      {"busy from 10 s to just after the tick at 120 s",
       [](Clock::duration t) {
         if (t == 10s) setBusy(+1);
         if (t == 125s) setBusy(-1);
       },
       125s},
      // Its end counts as the last sign of life.
      {"a window's browser from 10 s to 200 s",
       [](Clock::duration t) {
         if (t == 10s) setWindowProcesses(+1);
         if (t == 200s) setWindowProcesses(-1);
       },
       250s},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    seen();
    clock.onWait = c.step;
    EXPECT_EQ(clock.watch(), c.ends);
    EXPECT_FALSE(busy());
  }
}

// Through the gate with real HTTP: a wrong token still counts; another Host, and requests
// another site's page makes, do not.
TEST(Liveness, OnlyRequestsOfTheHostsOwnPagesAreSignsOfLife) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context ioc;
  tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = listener.local_endpoint().port();
  addr = "127.0.0.1:" + std::to_string(port);
  std::thread server([&] { serve(listener, handler([] {}), 1024); });

  FakeClock clock;
  seen();
  std::vector<int> answers;
  clock.onWait = [&](Clock::duration t) {
    if (t == 10s) {
      auto r = httpCall(port, "GET", "/api/ping", addr, "", {{"X-Token", "nope"}});
      answers.push_back(r ? r->status : 0);
    } else if (t > 10s && t <= 80s) {
      for (auto& [host, site] : std::vector<std::pair<std::string, std::string>>{
               {"localhost:" + std::to_string(port), ""}, {addr, "cross-site"}, {addr, "same-site"}}) {
        auto r = httpCall(port, "GET", "/alive", host, "",
                          site.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                       : std::vector<std::pair<std::string, std::string>>{{"Sec-Fetch-Site", site}});
        answers.push_back(r ? r->status : 0);
      }
    }
  };
  EXPECT_EQ(clock.watch(), 60s);
  ASSERT_EQ(answers.size(), 1u + 3u * 10u);
  EXPECT_EQ(answers[0], 403);
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], i % 3 == 1 ? 403 : 204) << i;
  ioc.stop();
  server.join();
}

// A request counts as busy from its header until its answer is written: a body that trickles
// in and a save that takes long both hold the watch off, and the watch ends once answered.
TEST(Liveness, ARequestInFlightHoldsTheWatchOffUntilItsAnswerIsWritten) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context ioc;
  tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::promise<void> allowed;
  std::shared_future<void> allow = allowed.get_future().share();
  std::atomic<bool> running{false};
  std::thread server([&] {
    serve(listener, [&](Request&) {
      Step s;
      s.body = true;
      s.slow = true;
      s.run = [&](Request& r) {
        running = true;
        allow.wait();
        return Response{200, {}, r.body};
      };
      return s;
    }, 1024);
  });
  tcp::socket client(ioc);
  client.connect(listener.local_endpoint());
  std::this_thread::sleep_for(250ms);  // the process start is older than the limit below
  asio::write(client, asio::buffer(std::string(
      "POST /api/data HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\nhalf")));
  for (int i = 0; i < 200 && !busy(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(busy());

  std::atomic<bool> ended{false};
  std::thread watch([&] { watchWindows(20ms, 200ms, [&] { ended = true; }); });
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(ended) << "ended while the body was still arriving";
  asio::write(client, asio::buffer(std::string("done")));
  for (int i = 0; i < 200 && !running; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(running);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(ended) << "ended while the route was running";
  allowed.set_value();

  std::string answer;
  boost::system::error_code ec;
  while (answer.find("halfdone") == std::string::npos && !ec) {
    char buf[512];
    std::size_t n = client.read_some(asio::buffer(buf), ec);
    answer.append(buf, n);
  }
  EXPECT_NE(answer.find("halfdone"), std::string::npos) << answer;
  for (int i = 0; i < 300 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended) << "the watch did not end once the answer was written";
  watch.join();
  EXPECT_FALSE(busy());
  client.close();
  ioc.stop();
  server.join();
}

TEST(Liveness, BusyCountsNestedOperations) {
  EXPECT_FALSE(busy());
  setBusy(+1);
  setBusy(+1);
  setBusy(-1);
  EXPECT_TRUE(busy());
  setBusy(-1);
  EXPECT_FALSE(busy());
}

TEST(Liveness, QuitAnswersFirstThenEndsWithZero) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  auto r = h.api("POST", "/api/quit", "{}");
  auto answered = Clock::now();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  // Well before the watch's quiet limit, the one other way it would end by itself; a loaded
  // machine may take its time over the rest.
  EXPECT_EQ(h.wait(quietLimit / 2), 0);
  auto took = Clock::now() - answered;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, quietLimit / 2);
}

// The host binary's own watch, with its clocks ten times as fast (libfaketime): it ends by
// itself with status 0 once no window has been heard from, never before the quiet limit.
TEST(Liveness, TheHostEndsByItselfWhenNoWindowIsHeardFrom) {
  auto fast = fakeTime("+0 x10");
  if (fast.empty()) GTEST_SKIP() << "libfaketime is not installed";
  HostProcess h;
  auto began = Clock::now();
  ASSERT_TRUE(h.start(fast));
  auto status = h.wait(120s);
  ASSERT_TRUE(status) << "still running after 120 s, 1200 s of its own clock";
  EXPECT_EQ(*status, 0);
  EXPECT_GE((Clock::now() - began) * 10, quietLimit);
}
