// What the running host provides to every new WebHostViewController: the
// app configuration and the page connection for its bridge. Also tracks the
// live bridges, first one first, so a host can route page input to them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/app_configuration.h"
#include "host/page_connection.h"
#include "platform/dispatch/mutex.h"

class BridgeHost;

class HostEnvironment {
 public:
  static HostEnvironment& shared();

  void setConfiguration(AppConfiguration config);
  AppConfiguration configuration() const;
  void setConnectionFactory(std::function<std::shared_ptr<PageConnection>()> factory);
  std::shared_ptr<PageConnection> makeConnection() const;

  void registerBridge(const std::shared_ptr<BridgeHost>& bridge);
  // Live bridges in creation order.
  std::vector<std::shared_ptr<BridgeHost>> bridges() const;
  // The live bridge at `index` in that order, or null; copies no list.
  std::shared_ptr<BridgeHost> bridgeAt(size_t index) const;
  void reset();

 private:
  mutable dispatch::Mutex mutex_;
  AppConfiguration config_ GUARDED_BY(mutex_);
  std::function<std::shared_ptr<PageConnection>()> factory_ GUARDED_BY(mutex_);
  mutable std::vector<std::weak_ptr<BridgeHost>> bridges_ GUARDED_BY(mutex_);
};
