/*
 * Holds the app configuration, the page connection factory and weak references to the bridges for
 * the whole process, behind one mutex. Until a factory is set, a request for a connection gives
 * null. Bridges belong to others and drop out of the list once destroyed.
 */
#include "host/host_environment.h"

#include "host/bridge_host.h"
#include "platform/dispatch/mutex.h"

HostEnvironment& HostEnvironment::shared() {
  static HostEnvironment env;
  return env;
}

void HostEnvironment::setConfiguration(AppConfiguration config) {
  dispatch::MutexLock lock(mutex_);
  config_ = std::move(config);
}

AppConfiguration HostEnvironment::configuration() const {
  dispatch::MutexLock lock(mutex_);
  return config_;
}

void HostEnvironment::setConnectionFactory(std::function<std::shared_ptr<PageConnection>()> factory) {
  dispatch::MutexLock lock(mutex_);
  factory_ = std::move(factory);
}

std::shared_ptr<PageConnection> HostEnvironment::makeConnection() const {
  std::function<std::shared_ptr<PageConnection>()> factory;
  {
    dispatch::MutexLock lock(mutex_);
    factory = factory_;
  }
  // The factory runs on a copy after the lock is released, so it may call back into this object
  // without deadlocking.
  return factory ? factory() : nullptr;
}

void HostEnvironment::registerBridge(const std::shared_ptr<BridgeHost>& bridge) {
  dispatch::MutexLock lock(mutex_);
  bridges_.push_back(bridge);
}

std::vector<std::shared_ptr<BridgeHost>> HostEnvironment::bridges() const {
  dispatch::MutexLock lock(mutex_);
  std::vector<std::shared_ptr<BridgeHost>> out;
  std::erase_if(bridges_, [](const auto& w) { return w.expired(); });
  for (const auto& w : bridges_)
    if (auto b = w.lock()) out.push_back(b);
  return out;
}

std::shared_ptr<BridgeHost> HostEnvironment::bridgeAt(size_t index) const {
  dispatch::MutexLock lock(mutex_);
  for (const auto& w : bridges_) {
    auto b = w.lock();
    if (!b) continue;
    // Only live bridges count the index down: with the first of three expired, index 1 gives the
    // third.
    if (index-- == 0) return b;
  }
  return nullptr;
}

void HostEnvironment::reset() {
  dispatch::MutexLock lock(mutex_);
  config_ = AppConfiguration();
  factory_ = nullptr;
  bridges_.clear();
}
