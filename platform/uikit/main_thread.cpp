/*
 * Aborts the process when a UI call runs off the main thread, first naming the caller on stderr.
 */
#include "platform/uikit/main_thread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/main_queue.h"

namespace uikit {

void assertMainThread(const char* what) {
  if (dispatch::isMainThread()) return;
  std::fprintf(stderr, "Main Thread Checker: UI API called on a background thread: %s\n", what);
  std::abort();
}

}  // namespace uikit
