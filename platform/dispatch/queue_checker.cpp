/*
 * Answers check() from the bound queue, or from the main thread when none is bound, and aborts on
 * failure.
 */
#include "platform/dispatch/queue_checker.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/main_queue.h"

namespace dispatch {

bool QueueChecker::onQueue() const { return queue_ ? queue_->isCurrent() : isMainThread(); }

void QueueChecker::offQueue(const char* what) {
  std::fprintf(stderr, "Queue checker: %s ran off its queue\n", what);
  std::abort();
}

}  // namespace dispatch
