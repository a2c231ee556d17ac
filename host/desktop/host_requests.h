// The requests a page makes of the desktop host itself
// (Travine.Host.request(kind, payload), Host.exit, Host.ready, the console):
// one table of typed handlers. Every payload is checked against its type and
// a wrong one is answered with a clear rejection. Free of GTK, so tests and
// fuzzing drive it without a window; the desktop host supplies the context.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/script_object.h"

using HostReply = std::function<void(std::expected<ScriptObject, std::string>)>;

struct ConsoleEntry {
  std::string level;  // "log", "info", "warn", "error", "debug", "exception", "rejection", "resource"
  std::string message;
  std::string source;  // "url:line:column", or empty
};

// What the handlers act on. Main thread.
class HostRequestContext {
 public:
  virtual ~HostRequestContext() = default;
  virtual bool e2e() const = 0;   // the e2e test pages run: test-only requests exist
  virtual bool tour() const = 0;  // the demo's self-tour runs
  virtual void log(const std::string& line) = 0;
  virtual void console(const ConsoleEntry& entry) = 0;
  virtual void focus(bool editable) = 0;
  virtual void tourDone(bool ok) = 0;
  virtual void exit(int code) = 0;
  virtual void ready() = 0;
  // The page will say when it is ready: no screenshot when it is merely idle.
  virtual void delayReady() = 0;
  virtual bool press(const std::string& label) = 0;
  // Test-only.
  virtual ScriptObject control(const ScriptObject& line) = 0;
  virtual size_t refusedMessages() = 0;
  virtual void probe(std::vector<std::pair<double, double>> points, HostReply reply) = 0;
  virtual std::optional<std::string> clipboard() = 0;
  virtual std::string sandbox() = 0;
  virtual void report(const ScriptObject& report) = 0;
  virtual void windowState(bool visible, bool focused) = 0;
  // Hides or shows the real window.
  virtual void showWindow(bool visible) = 0;
};

// Answers `reply` exactly once (now, or later for requests that wait).
void handleHostRequest(HostRequestContext& context, std::string_view kind, const ScriptObject& payload,
                       HostReply reply);
// The request kinds, in table order.
std::vector<std::string> hostRequestKinds();
// One line of the page's console for the terminal: "page error url:1:2: text",
// with newlines shown as "\n" so one entry is one line.
std::string consoleLine(const ConsoleEntry& entry);
