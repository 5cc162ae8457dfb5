// The task pool: it grows to its cap, queues what comes beyond it in order, and outlives a
// task that throws.
#include "tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Tasks, TheCapRunsAtOnceAndTasksBeyondItWaitTheirTurnInOrder) {
  // Shared with the tasks, which may still be on their way out when the test ends.
  struct State {
    std::vector<std::promise<void>> release = std::vector<std::promise<void>>(taskThreads);
    std::atomic<int> started{0};
    std::mutex lock;
    std::vector<int> ran;
    std::promise<void> allRan;
  };
  auto s = std::make_shared<State>();
  // Every thread up to the cap is held by a task of its own until that task is let go.
  for (auto& r : s->release)
    runTask([s, done = r.get_future().share()] {
      ++s->started;
      done.wait();
    });
  for (int i = 0; i < 500 && s->started < taskThreads; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(s->started, taskThreads) << "the pool did not grow to its cap";

  constexpr std::size_t queued = 5;
  for (std::size_t i = 0; i < queued; ++i)
    runTask([s, i] {
      std::lock_guard<std::mutex> g(s->lock);
      s->ran.push_back(static_cast<int>(i));
      if (s->ran.size() == queued) s->allRan.set_value();
    });
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> g(s->lock);
    EXPECT_TRUE(s->ran.empty()) << "a task beyond the cap ran while every thread was busy";
  }
  // One thread comes free and takes the queue in turn; then the rest are let go.
  s->release[0].set_value();
  ASSERT_EQ(s->allRan.get_future().wait_for(10s), std::future_status::ready);
  {
    std::lock_guard<std::mutex> g(s->lock);
    EXPECT_EQ(s->ran, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  for (std::size_t i = 1; i < s->release.size(); ++i) s->release[i].set_value();
  EXPECT_EQ(s->started, taskThreads) << "a task ran twice";
}

TEST(Tasks, ATaskThatThrowsLeavesThePoolWorking) {
  auto thrown = std::make_shared<std::promise<void>>();
  auto next = std::make_shared<std::promise<std::thread::id>>();
  auto ranNext = next->get_future();
  runTask([thrown] {
    thrown->set_value();
    throw std::runtime_error("a task's own failure");
  });
  thrown->get_future().wait();
  runTask([next] { next->set_value(std::this_thread::get_id()); });
  ASSERT_EQ(ranNext.wait_for(10s), std::future_status::ready);
  EXPECT_NE(ranNext.get(), std::this_thread::get_id());
}

}  // namespace
