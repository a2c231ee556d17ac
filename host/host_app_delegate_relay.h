// Remembers the most recent URL the application was opened with, for the
// launch-URL query. Shared, thread-safe.
#pragma once

#include <mutex>
#include <optional>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/url.h"

class HostAppDelegateRelay {
 public:
  static HostAppDelegateRelay& shared();
  std::optional<foundation::URL> lastUrl() const;
  void setLastUrl(std::optional<foundation::URL> url);

 private:
  mutable dispatch::Mutex mutex_;
  std::optional<foundation::URL> lastUrl_ GUARDED_BY(mutex_);
};
