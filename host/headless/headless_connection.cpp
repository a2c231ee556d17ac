#include "host/headless/headless_connection.h"

#include "host/bridge_host.h"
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

// The message as one line with "page" after its first key, serialised
// straight from the message: an answer may hold a whole file.
std::string lineWithPage(const ScriptObject& message, size_t page) {
  std::string line;
  if (!message.is_object() || message.empty()) {
    line = "{\"page\":" + std::to_string(page) + "}\n";
    return line;
  }
  line += '{';
  bool first = true;
  for (const auto& [key, value] : message.items()) {
    if (!first) line += ',';
    serializeMessageAppend(ScriptObject(key), line);
    line += ':';
    serializeMessageAppend(value, line);
    if (first) line += ",\"page\":" + std::to_string(page);
    first = false;
  }
  line += "}\n";
  return line;
}

class HeadlessScriptBackend final : public webkit::ScriptBackend {
 public:
  HeadlessScriptBackend(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results, size_t page)
      : writer_(std::move(writer)), results_(std::move(results)), page_(page) {}
  void evaluate(const std::string& script, webkit::ScriptCompletion completion) override {
    writer_->write(ScriptObject{{"script", script}, {"page", page_}});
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
  size_t page_;
};
}  // namespace

HeadlessConnection::HeadlessConnection(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results,
                                       size_t page)
    : writer_(writer),
      page_(page),
      backend_(std::make_shared<HeadlessScriptBackend>(writer, std::move(results), page)) {}

void HeadlessConnection::send(const ScriptObject& message) { writer_->writeRaw(lineWithPage(message, page_)); }

void HeadlessConnection::sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) {
  // Serialised straight into the line: answer data is not copied first.
  std::string line = "{\"id\":";
  serializeMessageAppend(callbackId, line);
  line += ",\"page\":" + std::to_string(page_);
  if (answer.success) {
    line += ",\"resolve\":";
    if (answer.data)
      serializeMessageAppend(*answer.data, line);
    else
      line += "null";
  } else {
    line += ",\"reject\":";
    serializeMessageAppend(rejectObject(answer), line);
  }
  line += "}\n";
  writer_->writeRaw(line);
}

void HeadlessConnection::fireDomEvent(const std::string& name, const std::string& target,
                                      const std::optional<std::string>& data) {
  ScriptObject message = {{"domEvent", name}, {"page", page_}, {"target", target}};
  if (data) message["data"] = *data;
  writer_->write(message);
}
