// Windows side of threads of their own. They are kept joinable and joined by a later start
// once their work is done, never detached: with MinGW's threads library, a detached thread
// made while another one was ending now and then never ran its work, or crashed as it
// started with its argument gone (about one in three thousand under Wine).
#include "threads.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "locks.h"

namespace {

struct Kept {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Reaper {
  Mutex lock;
  std::vector<Kept> kept GUARDED_BY(lock);
};

// Never destroyed: threads may still run at exit, and a joinable thread destroyed ends the
// process.
Reaper& reaper() {
  static auto* r = new Reaper;
  return *r;
}

}  // namespace

void startThread(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> finished;
  {
    Reaper& r = reaper();
    Lock g(r.lock);
    for (auto it = r.kept.begin(); it != r.kept.end();) {
      if (it->done->load(std::memory_order_acquire)) {
        finished.push_back(std::move(it->thread));
        it = r.kept.erase(it);
      } else {
        ++it;
      }
    }
    // Room first, so that a thread once made is always kept.
    r.kept.reserve(r.kept.size() + 1);
    std::thread t([work = std::move(work), done]() mutable {
      work();
      work = nullptr;  // what it holds goes before the thread counts as done
      done->store(true, std::memory_order_release);
    });
    r.kept.push_back({std::move(t), std::move(done)});
  }
  // Each has done its work and is ending, or has ended.
  for (auto& t : finished) t.join();
}
