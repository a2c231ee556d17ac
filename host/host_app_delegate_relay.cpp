/*
 * Keeps one process-wide URL behind a mutex; readers get their own copy, and setting it replaces
 * the previous value.
 */
#include "host/host_app_delegate_relay.h"

HostAppDelegateRelay& HostAppDelegateRelay::shared() {
  static HostAppDelegateRelay relay;
  return relay;
}

std::optional<foundation::URL> HostAppDelegateRelay::lastUrl() const {
  std::lock_guard lock(mutex_);
  return lastUrl_;
}

void HostAppDelegateRelay::setLastUrl(std::optional<foundation::URL> url) {
  std::lock_guard lock(mutex_);
  lastUrl_ = std::move(url);
}
