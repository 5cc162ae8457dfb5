// A pool that grows up to its cap while every thread is busy, so a long export does not delay
// a request, and keeps idle threads for a while so a burst does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <condition_variable>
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
};

// Workers are detached, and one may still be running a task or waiting for work when the
// process exits, so the pools' state is made once and never destroyed: no exit handler tears
// the lock or condition down under them. Nor are idle ones woken at exit: a thread that ends
// while its process is ending can take the whole process down with it (under Wine, now and
// then, by a segmentation fault), and exit ends them where they wait.
struct Pools {
  Pool tasks, helpers;
};
Pools& pools() {
  static Pools* p = new Pools;
  return *p;
}
Pool& pool() { return pools().tasks; }

void worker(Pool& pl) {
  std::unique_lock<std::mutex> g(pl.lock);
  for (;;) {
    if (pl.queue.empty()) {
      ++pl.idle;
      pl.wake.wait_for(g, idleKeep, [&pl] { return !pl.queue.empty(); });
      --pl.idle;
      // Idle too long.
      if (pl.queue.empty()) {
        --pl.threads;
        return;
      }
    }
    auto work = std::move(pl.queue.front());
    pl.queue.pop_front();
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
  Pool& pl = pool();
  std::unique_lock<std::mutex> g(pl.lock);
  pl.queue.push_back(std::move(work));
  // Every queued task has an idle thread of its own, or a new one is made for it.
  if (pl.idle >= static_cast<int>(pl.queue.size()) || pl.threads >= taskThreads) {
    pl.wake.notify_one();
    return;
  }
  ++pl.threads;
  try {
    std::thread([&pl] { worker(pl); }).detach();
  } catch (const std::system_error&) {
    --pl.threads;
    // Under a process limit: the threads there are take it in turn.
    if (pl.threads > 0) return;
    pl.queue.pop_back();
    throw;
  }
}

bool runBeside(std::function<void()> work) noexcept {
  Pool& pl = pools().helpers;
  try {
    std::unique_lock<std::mutex> g(pl.lock);
    // Only an idle thread or a new one: work here never waits in the queue behind other work.
    if (pl.idle > static_cast<int>(pl.queue.size())) {
      pl.queue.push_back(std::move(work));
      pl.wake.notify_one();
      return true;
    }
    if (pl.threads >= helperThreads) return false;
    pl.queue.push_back(std::move(work));
    ++pl.threads;
    try {
      std::thread([&pl] { worker(pl); }).detach();
    } catch (...) {
      --pl.threads;
      pl.queue.pop_back();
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
