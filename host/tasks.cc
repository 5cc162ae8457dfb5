// A pool that grows up to its cap while every thread is busy, so a long export does not delay
// a request, and keeps idle threads for a while so a burst does not pay for new threads.
#include "tasks.h"

#include <chrono>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "locks.h"
#include "threads.h"

namespace {
constexpr auto idleKeep = std::chrono::seconds(30);

struct Pool {
  Mutex lock;
  CondVar wake;
  std::deque<std::function<void()>> queue GUARDED_BY(lock);  // in the order given
  int threads GUARDED_BY(lock) = 0;
  int idle GUARDED_BY(lock) = 0;
};

// Workers run on their own, and one may still be running a task or waiting for work when the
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

void worker(Pool& pl) EXCLUDES(pl.lock) {
  Lock g(pl.lock);
  for (;;) {
    if (pl.queue.empty()) {
      ++pl.idle;
      auto until = std::chrono::steady_clock::now() + idleKeep;
      while (pl.queue.empty())
        if (pl.wake.wait_until(pl.lock, until) == std::cv_status::timeout) break;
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
  Lock g(pl.lock);
  pl.queue.push_back(std::move(work));
  // Every queued task has an idle thread of its own, or a new one is made for it.
  if (pl.idle >= static_cast<int>(pl.queue.size()) || pl.threads >= taskThreads) {
    pl.wake.notify_one();
    return;
  }
  ++pl.threads;
  try {
    startThread([&pl] { worker(pl); });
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
    Lock g(pl.lock);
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
      startThread([&pl] { worker(pl); });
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
    explicit Shared(std::size_t parts) : taken(parts, false), left(parts) {}
    Mutex lock;
    CondVar done;
    std::vector<bool> taken GUARDED_BY(lock);
    std::size_t left GUARDED_BY(lock);
  };
  auto shared = std::make_shared<Shared>(n);
  auto take = [shared, &part](std::size_t i) {
    {
      Lock g(shared->lock);
      if (shared->taken[i]) return;
      shared->taken[i] = true;
    }
    part(i);
    Lock g(shared->lock);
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
  Lock g(shared->lock);
  while (shared->left != 0) shared->done.wait(shared->lock);
}
