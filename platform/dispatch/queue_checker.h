// "This queue only" as a check: a QueueChecker member names the queue that
// code and members belong to. check() aborts when it runs elsewhere (in
// every build with contract checks: the default and test builds), and tells
// the thread-safety analysis that the queue is held, so a member marked
// GUARDED_BY(checker) is touched only after a check.
#pragma once

#include <atomic>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/thread_annotations.h"

namespace dispatch {

class CAPABILITY("queue") QueueChecker {
 public:
  // The main queue, as installed when check() runs.
  QueueChecker() = default;
  // `queue`, which must outlive every check.
  explicit QueueChecker(const DispatchQueue* queue) : queue_(queue) {}

  void bind(const DispatchQueue* queue) { queue_ = queue; }
  void check(const char* what) const ASSERT_CAPABILITY(this) {
#ifndef HYBRID_NO_CONTRACT_CHECKS
    if (!onQueue()) offQueue(what);
#else
    (void)what;
#endif
  }
  bool onQueue() const;

 private:
  friend class ThreadChecker;
  [[noreturn]] static void offQueue(const char* what);
  const DispatchQueue* queue_ = nullptr;
};

// The same rule for state that belongs to one thread not known when it is
// made (a session's worker, a delegate's serial queue): the first check
// binds it to the calling thread, and a check from any other thread aborts.
class CAPABILITY("thread") ThreadChecker {
 public:
  void check(const char* what) const ASSERT_CAPABILITY(this) {
#ifndef HYBRID_NO_CONTRACT_CHECKS
    std::thread::id expected{};
    const auto self = std::this_thread::get_id();
    if (!owner_.compare_exchange_strong(expected, self) && expected != self) QueueChecker::offQueue(what);
#else
    (void)what;
#endif
  }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace dispatch
