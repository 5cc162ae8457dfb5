// A pool that grows up to its cap while every thread is busy, so a long export does not delay
// a request, and keeps idle threads for a while so a burst does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
constexpr auto idleKeep = std::chrono::seconds(30);

std::mutex lock;
std::condition_variable wake;
std::deque<std::function<void()>> queue;
int threads = 0;
int idle = 0;

void worker() {
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    while (queue.empty()) {
      ++idle;
      bool woke = wake.wait_for(g, idleKeep, [] { return !queue.empty(); });
      --idle;
      if (!woke) {
        --threads;
        return;
      }
    }
    auto work = std::move(queue.front());
    queue.pop_front();
    g.unlock();
    // A task answers for its own failures; one that still throws must not end the host.
    try {
      work();
    } catch (...) {
    }
    work = nullptr;
    g.lock();
  }
}
}  // namespace

void runTask(std::function<void()> work) {
  std::unique_lock<std::mutex> g(lock);
  queue.push_back(std::move(work));
  // Every queued task has an idle thread of its own, or a new one is made for it.
  if (idle >= static_cast<int>(queue.size()) || threads >= taskThreads) {
    wake.notify_one();
    return;
  }
  ++threads;
  try {
    std::thread(worker).detach();
  } catch (const std::system_error&) {
    --threads;
    // Under a process limit: the threads there are take it in turn.
    if (threads > 0) return;
    queue.pop_back();
    throw;
  }
}
