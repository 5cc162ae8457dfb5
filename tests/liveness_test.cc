// Liveness: the watch, the busy counter, "/alive" and "/api/quit".
#include "liveness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "http_server.h"
#include "support.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the watch with short times on a thread and gives when it decided to end.
Clock::time_point watchEnd(std::chrono::milliseconds tick, std::chrono::milliseconds limit) {
  Clock::time_point ended{};
  watchWindows(tick, limit, [&] { ended = Clock::now(); });
  return ended;
}
}  // namespace

TEST(Liveness, WatchEndsOnlyAfterTheQuietLimitAndNotWhileBusy) {
  seen();
  auto began = Clock::now();
  auto ended = watchEnd(20ms, 200ms);
  EXPECT_GE(ended - began, 200ms);
  EXPECT_LT(ended - began, 2s);  // generous: a loaded machine delays the ticks

  // Signs of life keep it going; a busy export holds it off past the limit.
  std::atomic<bool> stop{false};
  std::thread pinger([&] {
    for (int i = 0; i < 15 && !stop; ++i) {
      seen();
      std::this_thread::sleep_for(40ms);
    }
  });
  setBusy(+1);
  began = Clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(1200ms);
    setBusy(-1);
  });
  ended = watchEnd(20ms, 200ms);
  stop = true;
  pinger.join();
  release.join();
  EXPECT_GE(ended - began, 1200ms);
  EXPECT_FALSE(busy());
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
  EXPECT_EQ(h.wait(5s), 0);
  auto took = Clock::now() - answered;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST(Liveness, WrongHostOrAnotherSiteIsNoSignOfLifeAndTheHostEndsAfterTheQuietLimit) {
  HostProcess h;
  ASSERT_TRUE(h.start());
  // A wrong token still counts; the last one that counts is this one.
  ASSERT_TRUE(httpCall(h.port, "GET", "/api/ping", h.host(), "", {{"X-Token", "nope"}}));
  auto last = Clock::now();
  // Requests under another name, and those another site's page makes, do not keep it alive.
  std::thread stranger([&] {
    for (int i = 0; i < 12; ++i) {
      httpCall(h.port, "GET", "/alive", "localhost:" + std::to_string(h.port), "", {}, 1s);
      httpCall(h.port, "GET", "/alive", h.host(), "", {{"Sec-Fetch-Site", i % 2 ? "cross-site" : "same-site"}}, 1s);
      std::this_thread::sleep_for(4s);
    }
  });
  auto status = h.wait(60s);
  auto quiet = Clock::now() - last;
  stranger.join();
  EXPECT_EQ(status, 0);
  EXPECT_GE(quiet, 45s);
  EXPECT_LT(quiet, 51s);
}
