// Liveness: last-seen time, busy counter and window processes, each under its own lock,
// never held together.
#include "liveness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {
using LiveClock = std::chrono::steady_clock;

WatchClock realClock() {
  return {[] { return LiveClock::now(); }, [](LiveClock::duration d) { std::this_thread::sleep_for(d); }};
}

std::mutex liveClockLock;
WatchClock clockInUse = realClock();
// Whether a test's clock is in place; every request asks, so the real clock takes no lock.
std::atomic<bool> faked{false};

LiveClock::time_point clockNow() {
  if (!faked.load(std::memory_order_acquire)) return LiveClock::now();
  std::function<LiveClock::time_point()> f;
  {
    std::lock_guard<std::mutex> g(liveClockLock);
    f = clockInUse.now;
  }
  return f();
}

void clockSleep(LiveClock::duration d) {
  std::function<void(LiveClock::duration)> f;
  {
    std::lock_guard<std::mutex> g(liveClockLock);
    f = clockInUse.sleep;
  }
  f(d);
}

std::mutex seenLock;
LiveClock::time_point lastSeen = LiveClock::now();
std::mutex busyLock;
std::int32_t busyCount = 0;
std::mutex windowLock;
std::int32_t windowCount = 0;

bool windowsRunning() {
  std::lock_guard<std::mutex> g(windowLock);
  return windowCount > 0;
}
}  // namespace

WatchClock useClock(WatchClock c) {
  bool fake = c.now && c.sleep;
  if (!fake) c = realClock();
  {
    std::lock_guard<std::mutex> g(liveClockLock);
    std::swap(clockInUse, c);
    faked.store(fake, std::memory_order_release);
  }
  // Times of one clock mean nothing on another: the quiet is counted afresh.
  auto t = clockNow();
  std::lock_guard<std::mutex> g(seenLock);
  lastSeen = t;
  return c;
}

void seen() {
  // Read before the lock, so a test's clock takes its own lock outside this one; two requests
  // at once never move the time back.
  auto t = clockNow();
  std::lock_guard<std::mutex> g(seenLock);
  lastSeen = std::max(lastSeen, t);
}

LiveClock::duration quietFor() {
  auto t = clockNow();
  std::lock_guard<std::mutex> g(seenLock);
  return t - lastSeen;
}

void setBusy(int change) {
  std::lock_guard<std::mutex> g(busyLock);
  busyCount += change;
}

bool busy() {
  std::lock_guard<std::mutex> g(busyLock);
  return busyCount > 0;
}

void setWindowProcesses(int change) {
  {
    std::lock_guard<std::mutex> g(windowLock);
    windowCount += change;
  }
  if (change < 0) seen();
}

void quitNow() {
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
    std::thread([quit] {
      std::this_thread::sleep_for(quitDelay);
      quit();
    }).detach();
    return std::monostate{};
  };
}
