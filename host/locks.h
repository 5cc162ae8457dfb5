// Locks that clang's thread-safety analysis follows (-Wthread-safety, scripts/clang): each
// Mutex says what it guards with GUARDED_BY, a function that needs it held says REQUIRES, and
// a guarded field read or written without its lock fails the build. Other compilers see a
// plain std::mutex and std::condition_variable.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  friend class CondVar;
  std::mutex m_;
};

// Holds a Mutex for its scope. A condition_variable_any waits on it, releasing it meanwhile.
class SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Lock() RELEASE() {
    if (held_) m_.unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    m_.unlock();
    held_ = false;
  }

 private:
  Mutex& m_;
  bool held_ = true;
};

// A std::condition_variable over a Mutex the caller holds: a wait releases it and has it again
// when it returns. A wait may end without a notify, so callers wait in a loop on what they
// wait for, written out under the lock where the analysis sees it (a predicate lambda would
// be checked as a function of its own, holding nothing).
class CondVar {
 public:
  void wait(Mutex& m) REQUIRES(m) {
    std::unique_lock<std::mutex> g(m.m_, std::adopt_lock);
    Keep keep{g};
    cv_.wait(g);
  }
  // std::cv_status::timeout once `until` has passed.
  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& m, const std::chrono::time_point<Clock, Duration>& until) REQUIRES(m) {
    std::unique_lock<std::mutex> g(m.m_, std::adopt_lock);
    Keep keep{g};
    return cv_.wait_until(g, until);
  }
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

 private:
  // The caller's hold stays the caller's, even when the wait throws (it has the lock again then).
  struct Keep {
    std::unique_lock<std::mutex>& g;
    ~Keep() { g.release(); }
  };
  std::condition_variable cv_;
};
