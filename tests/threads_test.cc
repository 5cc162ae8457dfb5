// Threads started on their own: every one runs its work, however close behind the last one's
// end it is started. With MinGW's threads library, a detached thread made while another one
// was ending now and then never ran, or crashed as it began.
#include "threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

TEST(Threads, EachThreadStartedAsTheLastOneEndsRunsItsWork) {
  struct Shared {
    std::mutex lock;
    std::condition_variable cv;
    int ran = 0;
  };
  auto s = std::make_shared<Shared>();
  constexpr int count = 2000;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    startThread([s] {
      std::lock_guard g(s->lock);
      ++s->ran;
      s->cv.notify_all();
    });
    // The next one is started while this one is still ending.
    std::unique_lock g(s->lock);
    if (!s->cv.wait_for(g, std::chrono::seconds(30), [&] { return s->ran >= i + 1 - lost; })) ++lost;
  }
  EXPECT_EQ(lost, 0) << "threads that never ran their work, of " << count;
}

}  // namespace
