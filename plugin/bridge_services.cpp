/*
 * Holds the installed services behind one mutex; readers get their own shared reference, so a
 * later install cannot destroy services still in use.
 */
#include "plugin/bridge_services.h"

#include <mutex>

namespace {
std::mutex servicesMutex;
std::shared_ptr<const BridgeServices> installedServices;
}  // namespace

std::shared_ptr<const BridgeServices> bridgeServices() {
  std::lock_guard lock(servicesMutex);
  return installedServices;
}

void installBridgeServices(std::shared_ptr<const BridgeServices> services) {
  std::lock_guard lock(servicesMutex);
  installedServices = std::move(services);
}
