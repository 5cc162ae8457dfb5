// Liveness: last-seen time, busy counter and window processes, each under its own lock,
// never held together.
#include "liveness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "locks.h"
#include "threads.h"

namespace {
using LiveClock = std::chrono::steady_clock;

WatchClock realClock() {
  return {[] { return LiveClock::now(); }, [](LiveClock::duration d) { std::this_thread::sleep_for(d); }};
}

Mutex liveClockLock;
WatchClock clockInUse GUARDED_BY(liveClockLock) = realClock();
// Whether a test's clock is in place; every request asks, so the real clock takes no lock.
std::atomic<bool> faked{false};

LiveClock::time_point clockNow() {
  if (!faked.load(std::memory_order_acquire)) return LiveClock::now();
  std::function<LiveClock::time_point()> f;
  {
    Lock g(liveClockLock);
    f = clockInUse.now;
  }
  return f();
}

void clockSleep(LiveClock::duration d) {
  std::function<void(LiveClock::duration)> f;
  {
    Lock g(liveClockLock);
    f = clockInUse.sleep;
  }
  f(d);
}

Mutex seenLock;
LiveClock::time_point lastSeen GUARDED_BY(seenLock) = LiveClock::now();
Mutex busyLock;
std::int32_t busyCount GUARDED_BY(busyLock) = 0;
Mutex windowLock;
std::int32_t windowCount GUARDED_BY(windowLock) = 0;

bool windowsRunning() {
  Lock g(windowLock);
  return windowCount > 0;
}
}  // namespace

WatchClock useClock(WatchClock c) {
  bool fake = c.now && c.sleep;
  if (!fake) c = realClock();
  {
    Lock g(liveClockLock);
    std::swap(clockInUse, c);
    faked.store(fake, std::memory_order_release);
  }
  // Times of one clock mean nothing on another: the quiet is counted afresh.
  auto t = clockNow();
  Lock g(seenLock);
  lastSeen = t;
  return c;
}

void seen() {
  // Read before the lock, so a test's clock takes its own lock outside this one; two requests
  // at once never move the time back.
  auto t = clockNow();
  Lock g(seenLock);
  lastSeen = std::max(lastSeen, t);
}

LiveClock::duration quietFor() {
  auto t = clockNow();
  Lock g(seenLock);
  return t - lastSeen;
}

void setBusy(int change) {
  Lock g(busyLock);
  busyCount += change;
}

bool busy() {
  Lock g(busyLock);
  return busyCount > 0;
}

void setWindowProcesses(int change) {
  {
    Lock g(windowLock);
    windowCount += change;
  }
  if (change < 0) seen();
}

void quitNow() {
  // _Exit skips destructors and atexit handlers, and need not flush stdio buffers, so they are
  // flushed first.
  std::fflush(nullptr);
  std::_Exit(0);
}

void watchWindows(std::chrono::milliseconds tick, std::chrono::milliseconds limit,
                  const std::function<void()>& exit) {
  for (;;) {
    clockSleep(tick);
    // Each question takes and releases its own lock.
    if (quietFor() > limit && !windowsRunning() && !busy()) {
      if (!exit) quitNow();
      exit();
      return;
    }
  }
}

Operation quitOp(std::function<void()> quit) {
  return [quit = std::move(quit)](const Request&) -> Result {
    startThread([quit] {
      std::this_thread::sleep_for(quitDelay);
      quit();
    });
    return std::monostate{};
  };
}
