/*
 * Keeps one URL for the whole process behind a mutex; readers get a copy made under the lock, and
 * setting replaces it.
 */
#include "host/host_app_delegate_relay.h"

#include "platform/dispatch/mutex.h"

HostAppDelegateRelay& HostAppDelegateRelay::shared() {
  static HostAppDelegateRelay relay;
  return relay;
}

std::optional<foundation::URL> HostAppDelegateRelay::lastUrl() const {
  dispatch::MutexLock lock(mutex_);
  return lastUrl_;
}

void HostAppDelegateRelay::setLastUrl(std::optional<foundation::URL> url) {
  dispatch::MutexLock lock(mutex_);
  lastUrl_ = std::move(url);
}
