// POSIX side of threads of their own: the C library's detached threads are sound, and the
// thread sanitizer counts a joinable one left at exit as a leak.
#include <thread>
#include <utility>

#include "threads.h"

void startThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }
