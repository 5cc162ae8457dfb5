// Threads that run on their own, for work that goes on after its caller returns.
#pragma once

#include <functional>

// Runs `work` on a thread of its own. Throws std::system_error when no thread can be made, as
// std::thread does; an exception that leaves `work` ends the process, as it would there.
void startThread(std::function<void()> work);
