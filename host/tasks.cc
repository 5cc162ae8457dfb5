// A pool that grows up to its cap while every thread is busy, so a long export does not delay
// a request, and keeps idle threads for a while so a burst does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
constexpr auto idleKeep = std::chrono::seconds(30);

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;  // in the order given
  int threads = 0;
  int idle = 0;
  bool exiting = false;  // idle threads leave at once
};

void letIdleGo();

// Workers are detached, and one may still be running a task when the process exits, so the
// pool's state is made once and never destroyed: no exit handler tears the lock or condition
// down under it. Threads waiting for work are let go at exit instead of waiting out idleKeep.
Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool;
    std::atexit(letIdleGo);
    return made;
  }();
  return *p;
}

void letIdleGo() {
  Pool& P = pool();
  std::lock_guard<std::mutex> g(P.lock);
  P.exiting = true;
  P.wake.notify_all();
}

void worker() {
  Pool& P = pool();
  std::unique_lock<std::mutex> g(P.lock);
  for (;;) {
    if (P.queue.empty()) {
      ++P.idle;
      P.wake.wait_for(g, idleKeep, [&P] { return !P.queue.empty() || P.exiting; });
      --P.idle;
      // Idle too long, or the process is exiting.
      if (P.queue.empty()) {
        --P.threads;
        return;
      }
    }
    auto work = std::move(P.queue.front());
    P.queue.pop_front();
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
  Pool& P = pool();
  std::unique_lock<std::mutex> g(P.lock);
  P.queue.push_back(std::move(work));
  // Every queued task has an idle thread of its own, or a new one is made for it.
  if (P.idle >= static_cast<int>(P.queue.size()) || P.threads >= taskThreads) {
    P.wake.notify_one();
    return;
  }
  ++P.threads;
  try {
    std::thread(worker).detach();
  } catch (const std::system_error&) {
    --P.threads;
    // Under a process limit: the threads there are take it in turn.
    if (P.threads > 0) return;
    P.queue.pop_back();
    throw;
  }
}
