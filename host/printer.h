// The warm print browser: one headless browser kept between PDF exports and driven over its
// DevTools pipe, so that an export costs a page of its own instead of a browser's start and
// exit. It runs from the first export on until `printerIdle` has passed without one, and ends
// with the host.
#pragma once
#include <chrono>
#include "locks.h"
#include <string>
#include <vector>

// Held for one print, warm or one-off: both use the print profile, which a browser refuses
// to share with a second instance.
extern Mutex printLock;

// How long the warm browser stays without an export; tests set a short one.
extern std::chrono::milliseconds printerIdle;

struct WarmPrint {
  // printed: `pdf` holds what the browser made of the page (not yet checked); fallBack: the
  // pipe failed, the browser is ended, and a one-off run may still print; failed: the time
  // ran out or the page did not load, the browser is ended.
  enum { printed, fallBack, failed } how;
  std::string pdf;
};

// Prints `url` on the warm browser at `browser`, started with `args` (and the pipe's own
// switch) when none runs. The caller holds printLock.
WarmPrint printWarm(const std::string& browser, const std::vector<std::string>& args,
                    const std::string& url, std::chrono::steady_clock::time_point deadline)
    REQUIRES(printLock);

// Ends the warm browser now (a print it made was no PDF). The caller holds printLock.
void dropPrinter() REQUIRES(printLock);

// Ends the warm browser, if one runs, and forgets a failed start.
void endPrinter() EXCLUDES(printLock);
