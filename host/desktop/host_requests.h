// The requests a page makes of the desktop host itself
// (Travine.Host.request(kind, payload), Host.exit, Host.ready, the console):
// one table of typed handlers. Every payload is checked against its type and
// a wrong one is answered with a clear rejection. A run registers only the
// requests it takes: those for tests exist only when the host runs the e2e
// pages. Free of GTK, so tests and fuzzing drive it without a window; the
// desktop host supplies the context and owns the registered set.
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
  // "log", "info", "warn", "error", "debug", "exception", "rejection",
  // "resource", "module"; "awaited": a rejected call that an await took and
  // nothing handled (not printed; an unattended run weighs it at idle).
  std::string level;
  std::string message;
  std::string source;  // "url:line:column", or empty
};

// What the handlers act on. Main thread.
class HostRequestContext {
 public:
  virtual ~HostRequestContext() = default;
  virtual void log(const std::string& line) = 0;
  virtual void console(const ConsoleEntry& entry) = 0;
  virtual void focus(bool editable) = 0;
  virtual void tourDone(bool ok) = 0;
  virtual void exit(int code) = 0;
  virtual void ready() = 0;
  // The page will say when it is ready: no screenshot when it is merely idle.
  virtual void delayReady() = 0;
  // The tour's and the tests'.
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

// What the host runs for, which decides the requests it takes.
struct HostRun {
  bool tour = false;   // the demo's self-tour: it presses sheet buttons
  bool tests = false;  // the e2e test pages (--e2e): every test-only request too
};

struct HostRequestEntry;

// The requests one run takes, over the context that serves them. Main thread.
class HostRequests {
 public:
  HostRequests(HostRequestContext& context, HostRun run);
  // Answers `reply` exactly once (now, or later for requests that wait); a
  // kind this run did not register is an unknown request.
  void handle(std::string_view kind, const ScriptObject& payload, HostReply reply) const;
  // The registered kinds, in table order.
  std::vector<std::string> kinds() const;

 private:
  HostRequestContext& context_;
  std::vector<const HostRequestEntry*> registered_;
};

// One line of the page's console for the terminal: "page error url:1:2: text",
// with newlines shown as "\n" so one entry is one line.
std::string consoleLine(const ConsoleEntry& entry);
