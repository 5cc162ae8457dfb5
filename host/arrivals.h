// Bytes arriving into one buffer that only grows, told to the threads that read them as they
// come: a big request body as the socket fills it, a big stored file as it is read.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>

struct Arrivals {
  std::mutex lock;  // also guards what a user keeps beside these
  std::condition_variable moved;
  std::size_t have = 0;  // bytes in
  bool ended = false;    // no more will come

  struct Seen {
    std::size_t have;
    bool ended;
  };
  // Waits until more than `seen` bytes are in or no more will come.
  Seen next(std::size_t seen) {
    std::unique_lock<std::mutex> g(lock);
    moved.wait(g, [&] { return have > seen || ended; });
    return {have, ended};
  }
  // `n` bytes are in; with `last`, no more will come.
  void tell(std::size_t n, bool last) {
    {
      std::lock_guard<std::mutex> g(lock);
      have = n;
      ended = ended || last;
    }
    moved.notify_all();
  }
};
