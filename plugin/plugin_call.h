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

#include "platform/dispatch/mutex.h"
#include "platform/foundation/error.h"
#include "plugin/script_object.h"

inline constexpr const char* kNotImplementedMessage = "Not implemented";
inline constexpr const char* kNotImplementedCode = "UNIMPLEMENTED";

// Text made piece by piece for one more key of a resolve's data, so that a
// whole file's encoding never has to sit in memory: a sink that can write it
// out as it comes pulls the pieces; for any other the call gathers them into
// the data first. Pieces end on character boundaries.
class StreamedText {
 public:
  struct Failure {
    std::string message;
    std::optional<std::string> code;
  };
  virtual ~StreamedText() = default;
  // Appends the next piece to `out`; false once the text has ended.
  virtual bool next(std::string& out) = 0;
  // Once next() has returned false: set when the text could not be made
  // whole, and the call is then a rejection with this message and code.
  virtual std::optional<Failure> failure() const = 0;
  // True when the pieces are the JSON text of one value rather than a
  // string's characters: a streaming sink writes them as they are, and
  // gathering takes value() instead, built without any text.
  virtual bool isJson() const { return false; }
  virtual ScriptObject value() { return nullptr; }
};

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
  // A resolve with `data` plus `key`: the text of `text`. The default
  // gathers the text and delivers the plain answer (the rejection of the
  // text's failure, should it fail); a sink may write the text out as it
  // comes instead.
  virtual void deliverStreamed(const PluginCall& call, const ScriptObject& data, const std::string& key,
                               StreamedText& text);
  // The answer deliverStreamed's default makes: the text gathered into the data.
  static CallAnswer gatherStreamed(const ScriptObject& data, const std::string& key, StreamedText& text);
  // Bytes already sent that the page has not taken in yet (any thread,
  // never blocks): how far behind the page is. Zero when unknown.
  virtual size_t unreadBytes() const { return 0; }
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
  const ScriptObject& options() const { return options_.is_object() ? options_ : emptyOptions(); }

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
  // Resolves with `data` plus `key`: the whole text of `text`.
  void resolveStreamed(ScriptObject data, std::string key, std::shared_ptr<StreamedText> text);
  void reject(const std::string& message, std::optional<std::string> code = std::nullopt,
              std::optional<foundation::Error> error = std::nullopt, std::optional<ScriptObject> data = std::nullopt);
  void unimplemented();

  // The sink's unreadBytes(): how far behind the page reading the answers is.
  size_t pageUnreadBytes() const;

  void setKeepAlive(bool keepAlive) { keepAlive_.store(keepAlive); }
  bool keepAlive() const { return keepAlive_.load(); }
  bool isSettled() const { return settled_.load(); }

 private:
  void answer(CallAnswer answer);
  // Under answerMutex_: marks the call answered (settled unless kept alive);
  // false, with a contract breach, when it had settled already.
  bool takeAnswerLocked() REQUIRES(answerMutex_);
  void settleOnce();
  const ScriptObject* find(const std::string& key) const;
  static const ScriptObject& emptyOptions();

  ScriptObject callbackId_;
  std::string pluginName_;
  std::string methodName_;
  ScriptObject options_;  // an object, or null for none: most calls have none
  std::weak_ptr<CallSink> sink_;
  std::atomic<bool> keepAlive_{false};
  std::atomic<bool> settled_{false};
  std::atomic<bool> answeredOnce_{false};
  dispatch::Mutex answerMutex_;
};

using PluginCallRef = std::shared_ptr<PluginCall>;

// Reports a broken contract: aborts when checks are on (the default build),
// logs otherwise.
void contractBreach(const std::string& what);
