// Tasks of their own for slow request handlers: a bounded pool of threads, reused once idle.
#pragma once
#include <cstddef>
#include <functional>

// Most threads the pool runs at once; tasks beyond them wait in a queue, run in order.
inline constexpr int taskThreads = 32;

// Runs `work` on a pool thread: an idle one, a new one below the cap, else the next one to
// come free. Throws only when no thread exists and none can be made.
void runTask(std::function<void()> work);

// Most helper threads at once: side work that a request's own thread would otherwise do
// itself (checking a body while it arrives, a file while it is read).
inline constexpr int helperThreads = 16;

// Runs `work` on a helper thread when one is idle or can be made below the cap, and gives
// true; gives false at once otherwise, so the caller does the work itself. (Making `work`
// itself may throw, at the caller.)
// Work given here never waits for anything but bytes that are on their way.
bool runBeside(std::function<void()> work) noexcept;

// Runs part(0) to part(n - 1) side by side, on helper threads where there are any and the
// rest on the calling thread, and returns once every part is done. A part must not throw.
void runParts(std::size_t n, const std::function<void(std::size_t)>& part);
