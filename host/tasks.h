// Tasks of their own for request handlers: a thread each, reused once it is idle.
#pragma once
#include <functional>

// Runs `work` on a thread that runs nothing else meanwhile; never waits for a free one.
void runTask(std::function<void()> work);
