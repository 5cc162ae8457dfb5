// Signs of life from the program windows, the busy counter, and the watch that ends the host.
#pragma once
#include <chrono>
#include <functional>

#include "gate.h"

inline constexpr std::chrono::seconds watchTick{5};
inline constexpr std::chrono::seconds quietLimit{45};  // ends only when strictly more has passed
inline constexpr std::chrono::milliseconds quitDelay{300};

// The clock that signs of life are timed by and the watch waits on: the monotonic clock and
// a plain sleep, unless a test gives its own (then before anything else runs).
struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};
// Puts `clock` in place of the one in use, an empty one back to the real clock, and counts
// the quiet from its now; gives the one it replaced.
WatchClock useClock(WatchClock clock);

void seen();
// Time since the last sign of life (the process start before any).
std::chrono::steady_clock::duration quietFor();
void setBusy(int change);
bool busy();

// Browser processes of program windows that the host started and that still run, +1 when one
// starts and -1 when it has ended. While one runs, the host is alive whatever its pages do: a
// minimized window's page may be slowed past the quiet limit. Its end counts as a sign of life,
// so the quiet limit is counted from there.
void setWindowProcesses(int change);

// Every `tick`, ends through `exit` once more than `limit` passed quietly, no window process
// runs, and not busy. Runs until `exit` is called; tests give shorter times and their own exit.
void watchWindows(std::chrono::milliseconds tick = watchTick,
                  std::chrono::milliseconds limit = quietLimit,
                  const std::function<void()>& exit = {});

// Ends the process at once with status 0.
[[noreturn]] void quitNow();

// "/api/quit": answers at once, ends the process `quitDelay` later through `quit`.
Operation quitOp(std::function<void()> quit);
