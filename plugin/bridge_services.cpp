/*
 * Shares one process-wide services pointer, guarded by a mutex; each caller gets its own
 * reference, so services replaced by a later install live until their last user lets go.
 */
#include "plugin/bridge_services.h"

#include <mutex>

#include "platform/dispatch/mutex.h"

namespace {
dispatch::Mutex servicesMutex;
std::shared_ptr<const BridgeServices> installedServices GUARDED_BY(servicesMutex);
}  // namespace

std::shared_ptr<const BridgeServices> bridgeServices() {
  dispatch::MutexLock lock(servicesMutex);
  return installedServices;
}

void installBridgeServices(std::shared_ptr<const BridgeServices> services) {
  dispatch::MutexLock lock(servicesMutex);
  installedServices = std::move(services);
}
