// Tasks of their own for slow request handlers: a bounded pool of threads, reused once idle.
#pragma once
#include <functional>

// Most threads the pool runs at once; tasks beyond them wait in a queue, run in order.
inline constexpr int taskThreads = 32;

// Runs `work` on a pool thread: an idle one, a new one below the cap, else the next one to
// come free. Throws only when no thread exists and none can be made.
void runTask(std::function<void()> work);
