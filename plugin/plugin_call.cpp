#include "plugin/plugin_call.h"

#include <cmath>
#include <cstdlib>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/log.h"

void contractBreach(const std::string& what) {
  foundation::systemLog("Contract breach: " + what);
#ifndef HYBRID_NO_CONTRACT_CHECKS
  // With the checks compiled out this function returns, so its callers must still leave a sound
  // state behind.
  std::abort();
#endif
}

PluginCall::PluginCall(ScriptObject callbackId, std::string pluginName, std::string methodName, ScriptObject options,
                       std::weak_ptr<CallSink> sink)
    : callbackId_(std::move(callbackId)),
      pluginName_(std::move(pluginName)),
      methodName_(std::move(methodName)),
      options_(options.is_object() ? std::move(options) : ScriptObject()),
      sink_(std::move(sink)) {}

PluginCall::~PluginCall() {
  // answeredOnce_ covers a kept-alive call that answered and was then released without a last
  // answer: it is not settled, yet it may go quietly.
  if (settled_.load() || keepAlive_.load() || answeredOnce_.load()) return;
  auto sink = sink_.lock();
  if (sink && sink->accepting()) contractBreach(pluginName_ + "." + methodName_ + " was dropped without an answer");
}

const ScriptObject& PluginCall::emptyOptions() {
  static const ScriptObject empty = ScriptObject::object();
  return empty;
}

const ScriptObject* PluginCall::find(const std::string& key) const {
  if (!options_.is_object()) return nullptr;
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &*it;
}

bool PluginCall::hasOption(const std::string& key) const {
  // A key holding null counts as present here, though no typed read gives a value for it.
  const auto* v = find(key);
  return v != nullptr;
}

std::optional<std::string> PluginCall::getString(const std::string& key) const {
  const auto* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string PluginCall::getString(const std::string& key, const std::string& defaultValue) const {
  return getString(key).value_or(defaultValue);
}

std::optional<bool> PluginCall::getBool(const std::string& key) const {
  const auto* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

bool PluginCall::getBool(const std::string& key, bool defaultValue) const {
  return getBool(key).value_or(defaultValue);
}

std::optional<int64_t> PluginCall::getInt(const std::string& key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) {
    // is_number_integer holds for unsigned values too, so they are checked apart:
    // 18446744073709551615 would otherwise turn into -1.
    if (v->is_number_unsigned()) {
      auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
  }
  if (v->is_number_float()) {
    // 5.0 gives 5, while 5.5 fails the trunc test and 1e300 the range test. -2^63 is itself an
    // int64, so the lower bound lets it in.
    double d = v->get<double>();
    // 2^63 is the first double past int64's range.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> PluginCall::getDouble(const std::string& key) const {
  const auto* v = find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

double PluginCall::getDouble(const std::string& key, double defaultValue) const {
  return getDouble(key).value_or(defaultValue);
}

std::optional<ScriptObject> PluginCall::getObject(const std::string& key) const {
  const auto* v = find(key);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

std::optional<ScriptObject> PluginCall::getArray(const std::string& key) const {
  const auto* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  return *v;
}

bool PluginCall::takeAnswerLocked() {
  if (settled_.load()) {
    contractBreach(pluginName_ + "." + methodName_ + " was answered after it settled");
    return false;
  }
  answeredOnce_.store(true);
  // Under keep-alive the call stays open for more answers; the first one after it is turned off
  // settles the call.
  if (!keepAlive_.load()) settled_.store(true);
  return true;
}

void PluginCall::answer(CallAnswer a) {
  std::shared_ptr<CallSink> sink;
  {
    dispatch::MutexLock lock(answerMutex_);
    if (!takeAnswerLocked()) return;
    sink = sink_.lock();
    // Delivery stays under the lock so the answers of one call keep their order.
    if (sink) sink->deliver(*this, a);
  }
}

CallAnswer CallSink::gatherStreamed(const ScriptObject& data, const std::string& key, StreamedText& text) {
  if (text.isJson()) {
    // Built before failure() is asked, so that a failure met while building it turns the answer
    // into a rejection.
    ScriptObject value = text.value();
    if (auto failed = text.failure())
      return CallAnswer{false, std::nullopt, std::move(failed->message), std::move(failed->code), std::nullopt};
    CallAnswer a{true, data.is_object() ? data : ScriptObject::object(), {}, std::nullopt, std::nullopt};
    (*a.data)[key] = std::move(value);
    return a;
  }
  std::string whole;
  // Each next() appends to `whole`: data {"a": 1}, key "data" and the pieces "ab" and "c" give
  // {"a": 1, "data": "abc"}. A key already in the data is overwritten.
  while (text.next(whole)) {
  }
  if (auto failed = text.failure())
    return CallAnswer{false, std::nullopt, std::move(failed->message), std::move(failed->code), std::nullopt};
  CallAnswer a{true, data.is_object() ? data : ScriptObject::object(), {}, std::nullopt, std::nullopt};
  (*a.data)[key] = std::move(whole);
  return a;
}

void CallSink::deliverStreamed(const PluginCall& call, const ScriptObject& data, const std::string& key,
                               StreamedText& text) {
  deliver(call, gatherStreamed(data, key, text));
}

void PluginCall::resolveStreamed(ScriptObject data, std::string key, std::shared_ptr<StreamedText> text) {
  dispatch::MutexLock lock(answerMutex_);
  if (!takeAnswerLocked()) return;
  if (auto sink = sink_.lock()) sink->deliverStreamed(*this, data, key, *text);
}

void PluginCall::resolve() { answer(CallAnswer{true, std::nullopt, {}, std::nullopt, std::nullopt}); }

void PluginCall::resolve(ScriptObject data) {
  answer(CallAnswer{true, std::move(data), {}, std::nullopt, std::nullopt});
}

void PluginCall::reject(const std::string& message, std::optional<std::string> code,
                        std::optional<foundation::Error> error, std::optional<ScriptObject> data) {
  answer(CallAnswer{false, std::move(data), message, std::move(code), std::move(error)});
}

void PluginCall::unimplemented() { reject(kNotImplementedMessage, kNotImplementedCode); }

size_t PluginCall::pageUnreadBytes() const {
  auto sink = sink_.lock();
  return sink ? sink->unreadBytes() : 0;
}
