// Liveness: last-seen time and busy counter, each under its own lock, never held together.
#include "liveness.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {
std::mutex seenLock;
// Counts from program start, so quietFor has a sensible value before the first seen().
std::chrono::steady_clock::time_point lastSeen = std::chrono::steady_clock::now();
std::mutex busyLock;
std::int32_t busyCount = 0;
}  // namespace

void seen() {
  std::lock_guard<std::mutex> g(seenLock);
  lastSeen = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration quietFor() {
  std::lock_guard<std::mutex> g(seenLock);
  return std::chrono::steady_clock::now() - lastSeen;
}

// Changes add up: +1, +1, -1 leaves 1, which is still busy.
void setBusy(int change) {
  std::lock_guard<std::mutex> g(busyLock);
  busyCount += change;
}

bool busy() {
  std::lock_guard<std::mutex> g(busyLock);
  return busyCount > 0;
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
    std::this_thread::sleep_for(tick);
    // quietFor releases the last-seen lock before busy takes its own.
    if (quietFor() > limit && !busy()) {
      // quitNow does not return, so an empty `exit` is never called.
      if (!exit) quitNow();
      exit();
      return;
    }
  }
}

Operation quitOp(std::function<void()> quit) {
  return [quit = std::move(quit)](const Request&) -> Result {
    // The result returns at once while the detached thread waits; it holds its own copy of `quit`,
    // so it does not depend on this operation's lifetime.
    std::thread([quit] {
      std::this_thread::sleep_for(quitDelay);
      quit();
    }).detach();
    return std::monostate{};
  };
}
