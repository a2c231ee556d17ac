// The headless page: JSON lines on stdout for answers, events, DOM events
// and scripts; scripts evaluate to canned results set by control lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/page_connection.h"

// Serialises whole lines to one FILE, so lines from many threads never mix.
class LineWriter {
 public:
  explicit LineWriter(FILE* out) : out_(out) {}
  void write(const ScriptObject& message);
  void writeRaw(const std::string& line);

 private:
  std::mutex mutex_;
  FILE* out_;
};

// Canned script results: the first rule whose text occurs in the script wins.
class ScriptResults {
 public:
  void set(const std::string& match, ScriptObject result);
  void setDefault(ScriptObject result) { std::lock_guard l(mutex_); default_ = std::move(result); }
  void clear();
  ScriptObject resultFor(const std::string& script) const;
  std::vector<std::string> evaluated() const;
  void recordEvaluated(const std::string& script);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ScriptObject>> rules_;
  ScriptObject default_;
  std::vector<std::string> evaluated_;
};

// One page's connection. Every line it writes carries "page": its index
// (0 for the first window scene's page, then in connection order), so the
// lines of several pages can be told apart.
class HeadlessConnection final : public PageConnection {
 public:
  HeadlessConnection(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results, size_t page);
  void send(const ScriptObject& message) override;
  void sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) override;
  void fireDomEvent(const std::string& name, const std::string& target,
                    const std::optional<std::string>& data) override;
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return backend_; }
  size_t page() const { return page_; }

 private:
  std::shared_ptr<LineWriter> writer_;
  size_t page_;
  std::shared_ptr<webkit::ScriptBackend> backend_;
};
