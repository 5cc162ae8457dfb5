// Signs of life from the program windows, the busy counter, and the watch that ends the host.
#pragma once
#include <chrono>
#include <functional>

#include "gate.h"

inline constexpr std::chrono::seconds watchTick{5};
inline constexpr std::chrono::seconds quietLimit{45};  // ends only when strictly more has passed
inline constexpr std::chrono::milliseconds quitDelay{300};

void seen();
// Time since the last sign of life (the process start before any).
std::chrono::steady_clock::duration quietFor();
void setBusy(int change);
bool busy();

// Every `tick`, ends through `exit` once more than `limit` passed quietly and not busy.
// Runs until `exit` is called; tests give shorter times and their own exit.
void watchWindows(std::chrono::milliseconds tick = watchTick,
                  std::chrono::milliseconds limit = quietLimit,
                  const std::function<void()>& exit = {});

// Ends the process at once with status 0.
[[noreturn]] void quitNow();

// "/api/quit": answers at once, ends the process `quitDelay` later through `quit`.
Operation quitOp(std::function<void()> quit);
