#include "host/headless/headless_connection.h"

#include "host/message_codec.h"
#include "platform/dispatch/main_queue.h"

void LineWriter::write(const ScriptObject& message) {
  std::string line;
  serializeMessageAppend(message, line);
  line += '\n';
  writeRaw(line);
}

void LineWriter::writeRaw(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void ScriptResults::set(const std::string& match, ScriptObject result) {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    if (rule.first == match) {
      rule.second = std::move(result);
      return;
    }
  }
  rules_.emplace_back(match, std::move(result));
}

void ScriptResults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  default_ = nullptr;
}

ScriptObject ScriptResults::resultFor(const std::string& script) const {
  std::lock_guard lock(mutex_);
  for (const auto& [match, result] : rules_)
    if (script.find(match) != std::string::npos) return result;
  return default_;
}

std::vector<std::string> ScriptResults::evaluated() const {
  std::lock_guard lock(mutex_);
  return evaluated_;
}

void ScriptResults::recordEvaluated(const std::string& script) {
  std::lock_guard lock(mutex_);
  evaluated_.push_back(script);
  if (evaluated_.size() > 256) evaluated_.erase(evaluated_.begin());
}

namespace {
class HeadlessScriptBackend final : public webkit::ScriptBackend {
 public:
  HeadlessScriptBackend(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results)
      : writer_(std::move(writer)), results_(std::move(results)) {}
  void evaluate(const std::string& script, webkit::ScriptCompletion completion) override {
    writer_->write(ScriptObject{{"script", script}});
    results_->recordEvaluated(script);
    auto result = results_->resultFor(script);
    // The page answers on a later turn, as a real web view does.
    dispatch::mainQueue().async([completion = std::move(completion), result] {
      if (result.is_null()) completion(std::nullopt, std::nullopt);
      else completion(result, std::nullopt);
    });
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<ScriptResults> results_;
};
}  // namespace

HeadlessConnection::HeadlessConnection(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results)
    : writer_(writer), backend_(std::make_shared<HeadlessScriptBackend>(writer, std::move(results))) {}

void HeadlessConnection::send(const ScriptObject& message) { writer_->write(message); }

void HeadlessConnection::fireDomEvent(const std::string& name, const std::string& target,
                                      const std::optional<std::string>& data) {
  ScriptObject message = {{"domEvent", name}, {"target", target}};
  if (data) message["data"] = *data;
  writer_->write(message);
}
