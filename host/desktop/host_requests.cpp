/*
 * Dispatches a page's request, looked up by kind, through one constant table whose rows pair a
 * payload check with the handler it guards. The constructor picks the rows a run takes, and
 * handle() searches those alone, runs the check, then rejects or calls the handler with the
 * context. Handlers read the payload unchecked, so a row's check must cover everything its handler
 * touches. A handler answers through the reply it is lent, or moves it on to the context as probe
 * does.
 */
#include "host/desktop/host_requests.h"

#include <array>
#include <cmath>

#include "plugin/message_codec.h"

// Which runs register a request.
enum class HostRequestScope { everyRun, tourOrTests, tests };

struct HostRequestEntry {
  std::string_view kind;
  std::string_view takes;  // for the rejection: what the payload must be
  HostRequestScope scope;
  // Checks the payload's type; the handler then reads it without checks.
  bool (*accepts)(const ScriptObject&);
  void (*handler)(HostRequestContext&, const ScriptObject&, HostReply&);
};

namespace {

using Scope = HostRequestScope;

// The probe row's `takes` text spells this number out by hand, so the two must change together.
constexpr size_t kMaxProbePoints = 64;

bool anything(const ScriptObject&) { return true; }
bool nothing(const ScriptObject& p) { return p.is_null() || (p.is_object() && p.empty()); }
bool text(const ScriptObject& p) { return p.is_string(); }
bool object(const ScriptObject& p) { return p.is_object(); }

bool boolField(const ScriptObject& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_boolean();
}
// Absent passes, but a present null is refused because it is not a string.
bool optionalText(const ScriptObject& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() || it->is_string();
}

// Reads a double so that 7 and 7.0 both pass; 1.5 fails because its floor is 1. The range makes
// the handler's cast to int exact.
bool exitCode(const ScriptObject& p) {
  if (!p.is_number()) return false;
  double v = p.get<double>();
  return std::isfinite(v) && v == std::floor(v) && v >= 0 && v <= 255;
}

bool consoleEntry(const ScriptObject& p) {
  if (!p.is_object()) return false;
  auto level = p.find("level");
  auto message = p.find("message");
  if (level == p.end() || !level->is_string() || message == p.end() || !message->is_string()) return false;
  // Keep the count equal to the list: a larger one would pad it with empty views, and an empty
  // level would then match.
  static constexpr std::array<std::string_view, 10> levels = {
      "log", "info", "warn", "error", "debug", "exception", "rejection", "resource", "module", "awaited"};
  const auto& l = level->get_ref<const std::string&>();
  for (auto known : levels)
    if (l == known) return optionalText(p, "source");
  return false;
}

// The size is tested first, so an oversized list is not walked. An empty list passes, and a point
// [1, 2, 3] fails for having three parts.
bool probePoints(const ScriptObject& p) {
  if (!p.is_array() || p.size() > kMaxProbePoints) return false;
  for (const auto& point : p)
    if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number()) return false;
  return true;
}

void ok(HostReply& reply) { reply(ScriptObject(nullptr)); }

// Row order is the order of kinds(). A kind needs a single row, because handle() stops at the
// first match. The lambdas must stay free of captures to convert to function pointers.
constexpr HostRequestEntry kRequests[] = {
    {"log", "any value", Scope::everyRun, anything,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       // A string is logged bare; serializing it would add quotes.
       c.log(p.is_string() ? p.get<std::string>() : serializeMessage(p));
       ok(r);
     }},
    {"console", "{ level, message, source? } texts", Scope::everyRun, consoleEntry,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       c.console(ConsoleEntry{p["level"].get<std::string>(), p["message"].get<std::string>(),
                              p.value("source", std::string())});
       ok(r);
     }},
    {"focus", "{ editable: boolean }", Scope::everyRun,
     [](const ScriptObject& p) { return p.is_object() && boolField(p, "editable"); },
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       c.focus(p["editable"].get<bool>());
       ok(r);
     }},
    {"tourDone", "{ ok: boolean }", Scope::everyRun,
     [](const ScriptObject& p) { return p.is_object() && boolField(p, "ok"); },
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       ok(r);
       c.tourDone(p["ok"].get<bool>());
     }},
    {"exit", "an integer from 0 to 255", Scope::everyRun, exitCode,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       // Answers first: the host ends the run on exit(), so a later reply might not reach the
       // page.
       ok(r);
       c.exit(static_cast<int>(p.get<double>()));
     }},
    {"ready", "nothing", Scope::everyRun, nothing,
     [](HostRequestContext& c, const ScriptObject&, HostReply& r) {
       ok(r);
       c.ready();
     }},
    {"delayReady", "nothing", Scope::everyRun, nothing,
     [](HostRequestContext& c, const ScriptObject&, HostReply& r) {
       c.delayReady();
       ok(r);
     }},
    {"press", "a button label", Scope::tourOrTests, text,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       r(ScriptObject(c.press(p.get<std::string>())));
     }},
    {"control", "a control object", Scope::tests, object,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) { r(c.control(p)); }},
    {"stats", "nothing", Scope::tests, nothing,
     [](HostRequestContext& c, const ScriptObject&, HostReply& r) {
       r(ScriptObject{{"refused", c.refusedMessages()}});
     }},
    {"probe", "a list of at most 64 [x, y] points", Scope::tests, probePoints,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       std::vector<std::pair<double, double>> points;
       // Copied out because the payload is only borrowed, while the reply may come after handle()
       // has returned.
       for (const auto& point : p) points.emplace_back(point[0].get<double>(), point[1].get<double>());
       c.probe(std::move(points), std::move(r));
     }},
    {"clipboard", "nothing", Scope::tests, nothing,
     [](HostRequestContext& c, const ScriptObject&, HostReply& r) {
       auto t = c.clipboard();
       r(t ? ScriptObject(*t) : ScriptObject(nullptr));
     }},
    {"sandbox", "nothing", Scope::tests, nothing,
     [](HostRequestContext& c, const ScriptObject&, HostReply& r) { r(ScriptObject(c.sandbox())); }},
    {"report", "a report object", Scope::tests, object,
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       ok(r);
       c.report(p);
     }},
    {"windowState", "{ visible: boolean, focused: boolean }", Scope::tests,
     [](const ScriptObject& p) { return p.is_object() && boolField(p, "visible") && boolField(p, "focused"); },
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       c.windowState(p["visible"].get<bool>(), p["focused"].get<bool>());
       ok(r);
     }},
    {"showWindow", "a boolean", Scope::tests, [](const ScriptObject& p) { return p.is_boolean(); },
     [](HostRequestContext& c, const ScriptObject& p, HostReply& r) {
       c.showWindow(p.get<bool>());
       ok(r);
     }},
};

// Escapes line breaks and blanks the other characters below 0x20 except tab. The unsigned cast
// matters where char is signed: UTF-8 bytes above 0x7f would be negative there, count as below
// 0x20 and turn into spaces.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace

// Keeps a reference to the context, which must outlive this object. A tests run gets `press` even
// with `tour` false; with both flags false just the everyRun rows remain.
HostRequests::HostRequests(HostRequestContext& context, HostRun run) : context_(context) {
  for (const auto& entry : kRequests) {
    bool takes = entry.scope == Scope::everyRun || (entry.scope == Scope::tourOrTests && (run.tour || run.tests)) ||
                 (entry.scope == Scope::tests && run.tests);
    if (takes) registered_.push_back(&entry);
  }
}

void HostRequests::handle(std::string_view kind, const ScriptObject& payload, HostReply reply) const {
  for (const auto* entry : registered_) {
    if (entry->kind != kind) continue;
    if (!entry->accepts(payload)) {
      // The page's own words for its own end.
      if (kind == "exit")
        return reply(std::unexpected("Host.exit takes an integer from 0 to 255, not " +
                                     oneLine(serializeMessage(payload).substr(0, 64))));
      return reply(std::unexpected("host request " + std::string(kind) + " takes " + std::string(entry->takes)));
    }
    return entry->handler(context_, payload, reply);
  }
  // Reached without a look at the payload. The kind is cut to 64 bytes before escaping, so the
  // name shown is at most 128 bytes.
  reply(std::unexpected("unknown host request " + oneLine(kind.substr(0, 64))));
}

std::vector<std::string> HostRequests::kinds() const {
  std::vector<std::string> out;
  for (const auto* entry : registered_) out.emplace_back(entry->kind);
  return out;
}

// The level goes in unescaped, since consoleEntry() lets just the listed words through from a
// page. Without a source the line reads "page log: text".
std::string consoleLine(const ConsoleEntry& entry) {
  std::string line = "page " + entry.level;
  if (!entry.source.empty()) line += " " + oneLine(entry.source);
  line += ": " + oneLine(entry.message);
  return line;
}
