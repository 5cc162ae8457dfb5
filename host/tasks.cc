// A pool that grows whenever every thread is busy, so a long export never delays a request,
// and keeps idle threads for a while so a burst of requests does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
constexpr auto idleKeep = std::chrono::seconds(30);

std::mutex lock;
std::condition_variable wake;
std::deque<std::function<void()>> queue;
int idle = 0;

void worker() {
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    while (queue.empty()) {
      ++idle;
      bool woke = wake.wait_for(g, idleKeep, [] { return !queue.empty(); });
      --idle;
      if (!woke) return;
    }
    auto work = std::move(queue.front());
    queue.pop_front();
    g.unlock();
    work();
    g.lock();
  }
}
}  // namespace

void runTask(std::function<void()> work) {
  std::unique_lock<std::mutex> g(lock);
  queue.push_back(std::move(work));
  // Every queued task has an idle thread of its own, or a new one is made for it.
  if (idle >= static_cast<int>(queue.size())) {
    wake.notify_one();
    return;
  }
  g.unlock();
  std::thread(worker).detach();
}
