// A headless app process driven over JSON lines, for integration tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

// The page's record type, as the plugin contract names it; helpers for every
// layer's tests see only the platform, so they spell it out.
using ScriptObject = nlohmann::ordered_json;

namespace testing_support {

// A running `hybrid-app --headless` with pipes on its stdin and stdout.
class HeadlessApp {
 public:
  // Extra flags are appended; a fresh sandbox is used unless one is given.
  // A launcher (such as {"prlimit", "--fsize=65536", "--"}) runs the host
  // under it, found on PATH.
  explicit HeadlessApp(std::vector<std::string> flags = {"--clock", "virtual"}, std::vector<std::string> launcher = {});
  ~HeadlessApp();

  void send(const ScriptObject& message);
  void sendRaw(const std::string& line);
  // Writes bytes as they are, without a line break; false once the pipe is gone.
  bool writeRaw(std::string_view bytes);
  // Next line of output as JSON, or absent after `timeout`.
  std::optional<ScriptObject> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until a line satisfies `match`; the lines skipped are kept in `skipped`.
  std::optional<ScriptObject> waitFor(const std::function<bool(const ScriptObject&)>& match,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Like waitFor, but first takes a matching line from `skipped` (one that
  // went past while waiting for something else).
  std::optional<ScriptObject> take(const std::function<bool(const ScriptObject&)>& match,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a call with `id` and waits for its answer.
  ScriptObject call(const ScriptObject& id, const std::string& plugin, const std::string& method,
                    const ScriptObject& options = ScriptObject::object());
  // Sends a control line and waits for its reply.
  ScriptObject control(ScriptObject message);
  // Closes stdin and waits for the exit status (-1 when a signal ended it).
  int finish();
  // Closes our end of the host's stdout: its next writes find no reader.
  void closeOutput();
  const std::string& sandbox() const { return sandbox_; }
  int pid() const { return pid_; }
  std::vector<ScriptObject> skipped;

 private:
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::unique_ptr<TempDir> ownSandbox_;
  std::string sandbox_;
  int nextControlId_ = 1;
};

}  // namespace testing_support
