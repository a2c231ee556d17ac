// One message from the desktop host's page, through the same route the web
// view uses (origin and token check, host requests by their typed table,
// plugin calls spliced and validated), without a window. Every host request
// is answered exactly once, every accepted call is well formed, and every
// message back to the page serialises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/bridge_host.h"
#include "host/desktop/host_requests.h"
#include "host/desktop/page_policy.h"
#include "platform/foundation/log.h"
#include "plugin/message_codec.h"

namespace {

class Context : public HostRequestContext {
 public:
  void log(const std::string&) override {}
  void console(const ConsoleEntry& entry) override {
    fuzzing::check(consoleLine(entry).find('\n') == std::string::npos, "a console entry spans lines");
  }
  void focus(bool) override {}
  void tourDone(bool) override {}
  void exit(int code) override { fuzzing::check(code >= 0 && code <= 255, "an exit status out of range"); }
  void ready() override {}
  void delayReady() override {}
  bool press(const std::string&) override { return false; }
  ScriptObject control(const ScriptObject& line) override {
    fuzzing::check(line.is_object(), "a control that is not an object");
    return ScriptObject::object();
  }
  size_t refusedMessages() override { return 0; }
  void probe(std::vector<std::pair<double, double>> points, HostReply reply) override {
    fuzzing::check(points.size() <= 64, "too many probe points");
    reply(ScriptObject::array());
  }
  std::optional<std::string> clipboard() override { return std::nullopt; }
  std::string sandbox() override { return "/"; }
  void report(const ScriptObject& report) override {
    fuzzing::check(report.is_object(), "a report that is not an object");
  }
  void windowState(bool, bool) override {}
  void showWindow(bool) override {}
};

class Sink : public PageMessageSink {
 public:
  explicit Sink(bool testRun) : requests(context, HostRun{.tour = testRun, .tests = testRun}) {}
  Context context;
  HostRequests requests;
  void refused(const std::string&) override {}
  void hostRequest(const std::string& kind, const ScriptObject& payload, const ScriptObject& hostId) override {
    int answers = 0;
    requests.handle(kind, payload, [&](std::expected<ScriptObject, std::string> result) {
      ++answers;
      send(hostReplyMessage(hostId, result));
    });
    fuzzing::check(answers == 1, "a host request not answered exactly once");
  }
  void call(ScriptObject message) override {
    fuzzing::check(!BridgeHost::validateCall(message).has_value(), "an invalid call passed");
    auto tagged = tagCallId(7, message["id"]);
    auto back = untagCallId(tagged);
    fuzzing::check(back && back->first == 7 && back->second == message["id"], "a call id does not survive its tag");
  }
  void send(const ScriptObject& message) override {
    fuzzing::check(parseMessage(serializeMessage(message)).has_value(), "a message to the page does not parse back");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    foundation::setLogSink([](const std::string&) {}, true);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  // The first byte picks an ordinary run or, when odd ("1"), a test run
  // with the test-only requests.
  Sink sink(data[0] & 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  routePageMessage(text, {}, "app://localhost/index.html", "t", sink);
  return 0;
}
