// A pool that grows up to its cap while every thread is busy, so a long export does not delay
// a request, and keeps idle threads for a while so a burst does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
// pools' state is made once and never destroyed: no exit handler tears the lock or condition
// down under it. Threads waiting for work are let go at exit instead of waiting out idleKeep.
struct Pools {
  Pool tasks, helpers;
};
Pools& pools() {
  static Pools* p = [] {
    auto* made = new Pools;
    std::atexit(letIdleGo);
    return made;
  }();
  return *p;
}
Pool& pool() { return pools().tasks; }

void letIdleGo() {
  for (Pool* P : {&pools().tasks, &pools().helpers}) {
    std::lock_guard<std::mutex> g(P->lock);
    P->exiting = true;
    P->wake.notify_all();
  }
}

void worker(Pool& P) {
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
    std::thread([&P] { worker(P); }).detach();
  } catch (const std::system_error&) {
    --P.threads;
    // Under a process limit: the threads there are take it in turn.
    if (P.threads > 0) return;
    P.queue.pop_back();
    throw;
  }
}

bool runBeside(std::function<void()> work) noexcept {
  Pool& P = pools().helpers;
  try {
    std::unique_lock<std::mutex> g(P.lock);
    // Only an idle thread or a new one: work here never waits in the queue behind other work.
    if (P.idle > static_cast<int>(P.queue.size())) {
      P.queue.push_back(std::move(work));
      P.wake.notify_one();
      return true;
    }
    if (P.threads >= helperThreads) return false;
    P.queue.push_back(std::move(work));
    ++P.threads;
    try {
      std::thread([&P] { worker(P); }).detach();
    } catch (...) {
      --P.threads;
      P.queue.pop_back();
      return false;
    }
    return true;
  } catch (...) {
    return false;  // no room for the work: the caller does it
  }
}

void runParts(std::size_t n, const std::function<void(std::size_t)>& part) {
  // Each part is taken once, by a helper or by the caller, whichever comes first.
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::vector<bool> taken;
    std::size_t left;
  };
  auto shared = std::make_shared<Shared>();
  shared->taken.assign(n, false);
  shared->left = n;
  auto take = [shared, &part](std::size_t i) {
    {
      std::lock_guard<std::mutex> g(shared->lock);
      if (shared->taken[i]) return;
      shared->taken[i] = true;
    }
    part(i);
    std::lock_guard<std::mutex> g(shared->lock);
    if (--shared->left == 0) shared->done.notify_all();
  };
  // A helper that starts only after the caller took its part finds nothing to do, and never
  // touches `part`, which may be gone by then.
  for (std::size_t i = 1; i < n; ++i) {
    bool handed = false;
    try {
      handed = runBeside([take, i] { take(i); });
    } catch (...) {
      // No room even for the work's own copy: this thread does it.
    }
    if (!handed) break;
  }
  for (std::size_t i = 0; i < n; ++i) take(i);
  std::unique_lock<std::mutex> g(shared->lock);
  shared->done.wait(g, [&] { return shared->left == 0; });
}
