// One call from the page to a plugin method: its options with typed reads,
// and its answer. A call settles exactly once unless kept alive; settling
// twice, or dropping an unsettled call while the host still listens, is a
// contract breach.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "plugin/script_object.h"

inline constexpr const char* kNotImplementedMessage = "Not implemented";
inline constexpr const char* kNotImplementedCode = "UNIMPLEMENTED";

struct CallAnswer {
  bool success = true;
  std::optional<ScriptObject> data;  // resolve data, or reject data
  std::string message;
  std::optional<std::string> code;
  std::optional<foundation::Error> error;
};

class PluginCall;

// Where answers go: the host's page connection.
class CallSink {
 public:
  virtual ~CallSink() = default;
  virtual void deliver(const PluginCall& call, const CallAnswer& answer) = 0;
  // False once the host has stopped listening (shutting down): unanswered
  // calls are then dropped without complaint.
  virtual bool accepting() const = 0;
};

class PluginCall {
 public:
  PluginCall(ScriptObject callbackId, std::string pluginName, std::string methodName, ScriptObject options,
             std::weak_ptr<CallSink> sink);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  const ScriptObject& callbackId() const { return callbackId_; }
  const std::string& pluginName() const { return pluginName_; }
  const std::string& methodName() const { return methodName_; }
  // The whole option record (an object, possibly empty).
  const ScriptObject& options() const { return options_; }

  std::optional<std::string> getString(const std::string& key) const;
  std::string getString(const std::string& key, const std::string& defaultValue) const;
  std::optional<bool> getBool(const std::string& key) const;
  bool getBool(const std::string& key, bool defaultValue) const;
  // Integral numbers only (5 and 5.0, not 5.5 or true), within int64.
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  double getDouble(const std::string& key, double defaultValue) const;
  std::optional<ScriptObject> getObject(const std::string& key) const;
  std::optional<ScriptObject> getArray(const std::string& key) const;
  bool hasOption(const std::string& key) const;

  void resolve();
  void resolve(ScriptObject data);
  void reject(const std::string& message, std::optional<std::string> code = std::nullopt,
              std::optional<foundation::Error> error = std::nullopt, std::optional<ScriptObject> data = std::nullopt);
  void unimplemented();

  void setKeepAlive(bool keepAlive) { keepAlive_.store(keepAlive); }
  bool keepAlive() const { return keepAlive_.load(); }
  bool isSettled() const { return settled_.load(); }

 private:
  void answer(CallAnswer answer);
  const ScriptObject* find(const std::string& key) const;

  ScriptObject callbackId_;
  std::string pluginName_;
  std::string methodName_;
  ScriptObject options_;
  std::weak_ptr<CallSink> sink_;
  std::atomic<bool> keepAlive_{false};
  std::atomic<bool> settled_{false};
  std::atomic<bool> answeredOnce_{false};
  std::mutex answerMutex_;
};

using PluginCallRef = std::shared_ptr<PluginCall>;

// Reports a broken contract: aborts when checks are on (the default build),
// logs otherwise.
void contractBreach(const std::string& what);
