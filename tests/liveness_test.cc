// Liveness: the watch, the busy counter, "/alive" and "/api/quit".
#include "liveness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
