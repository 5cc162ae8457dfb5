// Bytes arriving into one buffer that only grows, told to the threads that read them as they
// come: a big request body as the socket fills it, a big stored file as it is read.
#pragma once
#include <cstddef>

#include "locks.h"

struct Arrivals {
  Mutex lock;  // also guards what a user keeps beside these
  CondVar moved;
  std::size_t have GUARDED_BY(lock) = 0;  // bytes in
  bool ended GUARDED_BY(lock) = false;    // no more will come

  struct Seen {
    std::size_t have;
    bool ended;
  };
  // Waits until more than `seen` bytes are in or no more will come.
  Seen next(std::size_t seen) EXCLUDES(lock) {
    Lock g(lock);
    while (have <= seen && !ended) moved.wait(lock);
    return {have, ended};
  }
  // `n` bytes are in; with `last`, no more will come.
  void tell(std::size_t n, bool last) EXCLUDES(lock) {
    {
      Lock g(lock);
      have = n;
      ended = ended || last;
    }
    moved.notify_all();
  }
};
