// A page connection that records what the bridge sends, for unit tests.
#pragma once

#include <mutex>
#include <vector>

#include "host/page_connection.h"

namespace testing_support {

class RecordingConnection : public PageConnection {
 public:
  // The lock lets messages arrive on another thread while a test reads them through `snapshot`.
  void send(const ScriptObject& message) override {
    std::lock_guard lock(mutex);
    messages.push_back(message);
  }
  void fireDomEvent(const std::string& name, const std::string& target,
                    const std::optional<std::string>& data) override {
    ScriptObject m = {{"domEvent", name}, {"target", target}};
    if (data) m["data"] = *data;
    // Goes through `send`, which takes the lock itself. The mutex is not recursive, so it must not
    // be held here.
    send(m);
  }
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return nullptr; }

  std::vector<ScriptObject> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
  // Messages that carry `key`.
  std::vector<ScriptObject> with(const std::string& key) {
    std::vector<ScriptObject> out;
    // Filters a copy, so the lock is not held while the keys are checked.
    for (auto& m : snapshot())
      if (m.contains(key)) out.push_back(m);
    return out;
  }

  std::mutex mutex;
  std::vector<ScriptObject> messages;
};

}  // namespace testing_support
