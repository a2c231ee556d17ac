// Counts background work in flight (downloads, say) so a host that reaches
// the end of its input can wait for it before exiting.
#pragma once

#include <atomic>

namespace dispatch {

class BackgroundActivity {
 public:
  static std::atomic<long>& count() {
    static std::atomic<long> n{0};
    return n;
  }
  BackgroundActivity() { count().fetch_add(1); }
  ~BackgroundActivity() { count().fetch_sub(1); }
  BackgroundActivity(const BackgroundActivity&) = delete;
  BackgroundActivity& operator=(const BackgroundActivity&) = delete;
};

}  // namespace dispatch
