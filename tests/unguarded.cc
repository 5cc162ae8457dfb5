// Faults clang's thread-safety analysis must refuse: scripts/clang builds this unit on its own
// and expects each one reported. No program links it.
#include "arrivals.h"
#include "locks.h"

namespace {
Mutex countLock;
int count GUARDED_BY(countLock) = 0;
int total GUARDED_BY(countLock) = 0;

void bump() REQUIRES(countLock) { ++count; }
}  // namespace

int readWithout() { return count; }
void writeWithout() { count = 1; }
void callWithout() { bump(); }
void waitWithout(CondVar& cv) { cv.wait(countLock); }
std::size_t arrivedWithout(Arrivals& a) { return a.have; }
// The lock's scope still stands, but it was let go before the read.
int readAfterUnlock() {
  Lock g(countLock);
  g.unlock();
  return total;
}
