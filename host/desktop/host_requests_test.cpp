/*
 * Drives HostRequests against a recording fake, with no window or page. ask() builds the set for
 * one run, sends a single request and returns the last reply with a count of replies, so a test
 * can check both the answer and that it came once. The fake notes calls in a list, which shows
 * whether a request got past its check. The cases cover refusals and their texts, payload checks
 * of test-only kinds, accepted requests with the call they cause, and the kinds a run registers.
 */
#include "host/desktop/host_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class FakeContext : public HostRequestContext {
 public:
  // Calls in the order they came. control, refusedMessages, clipboard, sandbox and showWindow
  // leave no entry, so an empty list proves nothing about those.
  std::vector<std::string> calls;
  void log(const std::string& line) override { calls.push_back("log " + line); }
  void console(const ConsoleEntry& e) override { calls.push_back("console " + consoleLine(e)); }
  void focus(bool editable) override { calls.push_back(std::string("focus ") + (editable ? "1" : "0")); }
  void tourDone(bool ok) override { calls.push_back(std::string("tourDone ") + (ok ? "1" : "0")); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  void ready() override { calls.push_back("ready"); }
  void delayReady() override { calls.push_back("delayReady"); }
  bool press(const std::string& label) override {
    calls.push_back("press " + label);
    return true;
  }
  ScriptObject control(const ScriptObject&) override { return {{"ok", true}}; }
  size_t refusedMessages() override { return 0; }
  // Replies before returning, which ask() depends on; the interface also allows a later reply.
  void probe(std::vector<std::pair<double, double>> points, HostReply reply) override {
    calls.push_back("probe " + std::to_string(points.size()));
    reply(ScriptObject::array());
  }
  std::optional<std::string> clipboard() override { return std::nullopt; }
  std::string sandbox() override { return "/s"; }
  void report(const ScriptObject&) override { calls.push_back("report"); }
  void showWindow(bool) override {}
  void windowState(bool visible, bool focused) override {
    calls.push_back("window " + std::to_string(visible) + std::to_string(focused));
  }
};

// `last` starts out as a success, so has_value() alone can't tell an accepted request from one
// that got no reply; check `count` too.
struct Answer {
  int count = 0;
  std::expected<ScriptObject, std::string> last = ScriptObject(nullptr);
};

constexpr HostRun kAppRun{};
constexpr HostRun kTourRun{.tour = true};
constexpr HostRun kTestRun{.tests = true};

// The callback holds `answer` by reference, so the reply must come before handle() returns. A fake
// that kept the reply for later would write to a dead local.
Answer ask(FakeContext& context, HostRun run, const std::string& kind, const ScriptObject& payload) {
  Answer answer;
  HostRequests(context, run).handle(kind, payload, [&](std::expected<ScriptObject, std::string> r) {
    ++answer.count;
    answer.last = std::move(r);
  });
  return answer;
}

// Runs as a tour so that `press` is registered and its payload check is reached, while `control`
// stays unknown even with a payload of the right type. The exit cases sit just outside the range
// (-1 and 256) or have the wrong form.
TEST(HostRequests, WrongTypedPayloadsAreRefusedWithAClearMessageAndDoNothing) {
  struct Case {
    const char* kind;
    ScriptObject payload;
    const char* message;
  } cases[] = {
      {"focus", {{"editable", "yes"}}, "host request focus takes { editable: boolean }"},
      {"focus", nullptr, "host request focus takes { editable: boolean }"},
      {"tourDone", {{"ok", "x"}}, "host request tourDone takes { ok: boolean }"},
      {"exit", 256, "Host.exit takes an integer from 0 to 255, not 256"},
      {"exit", -1, "Host.exit takes an integer from 0 to 255, not -1"},
      {"exit", 1.5, "Host.exit takes an integer from 0 to 255, not 1.5"},
      {"exit", "3", "Host.exit takes an integer from 0 to 255, not \"3\""},
      {"exit", true, "Host.exit takes an integer from 0 to 255, not true"},
      {"console",
       {{"level", "shout"}, {"message", "x"}},
       "host request console takes { level, message, source? } texts"},
      {"console", {{"level", "log"}, {"message", 5}}, "host request console takes { level, message, source? } texts"},
      {"console",
       {{"level", "log"}, {"message", "m"}, {"source", 1}},
       "host request console takes { level, message, source? } texts"},
      {"press", 5, "host request press takes a button label"},
      {"ready", {{"now", true}}, "host request ready takes nothing"},
      {"nope", nullptr, "unknown host request nope"},
      {"control", {{"control", "inspect"}}, "unknown host request control"},  // not in an e2e run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload.dump());
    FakeContext context;
    auto answer = ask(context, kTourRun, c.kind, c.payload);
    EXPECT_EQ(answer.count, 1);
    // Must stop the test here: error() on an expected that holds a value is undefined.
    ASSERT_FALSE(answer.last.has_value());
    EXPECT_EQ(answer.last.error(), c.message);
    EXPECT_TRUE(context.calls.empty());
  }
}

// Lists are spelled with ScriptObject::array() because braced pairs make an object: {{"x", 1}} is
// {"x":1}, which probe refuses for not being a list.
TEST(HostRequestsE2e, TestOnlyRequestsCheckTheirTypesToo) {
  struct Case {
    const char* kind;
    ScriptObject payload;
    bool accepted;
  } cases[] = {
      {"probe", ScriptObject::array({ScriptObject::array({1, 2})}), true},
      {"probe", ScriptObject::array({ScriptObject::array({1, "2"})}), false},
      {"probe", ScriptObject::array({1}), false},
      {"probe", {{"x", 1}}, false},
      {"control", "inspect", false},
      {"control", {{"control", "inspect"}}, true},
      {"report", 5, false},
      {"windowState", {{"visible", true}, {"focused", false}}, true},
      {"windowState", {{"visible", "yes"}, {"focused", true}}, false},
      {"stats", nullptr, true},
      {"sandbox", ScriptObject::object(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload.dump());
    FakeContext context;
    auto answer = ask(context, kTestRun, c.kind, c.payload);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.last.has_value(), c.accepted);
  }
  FakeContext context;
  ScriptObject many = ScriptObject::array();
  // 65 points is one over the limit, and each is well formed, so only the count can cause the
  // refusal.
  for (int i = 0; i < 65; ++i) many.push_back(ScriptObject::array({i, i}));
  EXPECT_FALSE(ask(context, kTestRun, "probe", many).last.has_value());
}

// The 0.0 case shows that a whole number held as a floating value is still a valid exit code. In
// the console case the fake formats with consoleLine(), so the newline in "a\nb" comes back as a
// backslash and an n.
TEST(HostRequests, WellTypedRequestsReachTheHostOnceAndAnswerOnce) {
  struct Case {
    const char* kind;
    ScriptObject payload;
    const char* call;
  } cases[] = {
      {"focus", {{"editable", true}}, "focus 1"},
      {"tourDone", {{"ok", false}}, "tourDone 0"},
      {"exit", 7, "exit 7"},
      {"exit", 0.0, "exit 0"},
      {"ready", nullptr, "ready"},
      {"delayReady", nullptr, "delayReady"},
      {"log", {{"a", 1}}, "log {\"a\":1}"},
      {"console",
       {{"level", "error"}, {"message", "a\nb"}, {"source", "app://localhost/m.mjs:3:4"}},
       "console page error app://localhost/m.mjs:3:4: a\\nb"},
      {"press", "Done", "press Done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FakeContext context;
    auto answer = ask(context, kTourRun, c.kind, c.payload);
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.last.has_value());
    // Comparing the whole list also fails on a second or an unrelated call.
    EXPECT_EQ(context.calls, std::vector<std::string>{c.call});
  }
  // The tour run above took this same payload, so the refusal comes from the run's scope.
  FakeContext plain;
  EXPECT_FALSE(ask(plain, kAppRun, "press", "Done").last.has_value());
}

// kinds() is compared in order, so these lists must follow the rows of the table, with `press`
// between the two groups. A new row needs an entry here as well.
TEST(HostRequests, EachRunRegistersOnlyTheRequestsItTakes) {
  const std::vector<std::string> everyRun = {"log", "console", "focus", "tourDone", "exit", "ready", "delayReady"};
  const std::vector<std::string> testOnly = {"control", "stats",  "probe",       "clipboard",
                                             "sandbox", "report", "windowState", "showWindow"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    HostRun run;
    std::vector<std::string> kinds;
  } cases[] = {
      {"app", kAppRun, everyRun},
      {"tour", kTourRun, join(everyRun, {"press"})},
      {"tests", kTestRun, join(join(everyRun, {"press"}), testOnly)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext context;
    EXPECT_EQ(HostRequests(context, c.run).kinds(), c.kinds);
    // What a run did not register is unknown to it, whatever its payload,
    // and reaches nothing.
    for (const auto& kind : join(join(everyRun, {"press"}), testOnly)) {
      if (std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end()) continue;
      SCOPED_TRACE(kind);
      // The object is a valid payload for `control` and null is one for `stats`, so a refusal here
      // can't be down to the payload's type.
      for (const auto& payload : {ScriptObject(nullptr), ScriptObject(true), ScriptObject{{"control", "inspect"}}}) {
        auto answer = ask(context, c.run, kind, payload);
        EXPECT_EQ(answer.count, 1);
        ASSERT_FALSE(answer.last.has_value());
        EXPECT_EQ(answer.last.error(), "unknown host request " + kind);
      }
    }
    // One context serves all the kinds tried for this run, so a single look at the end covers
    // them.
    EXPECT_TRUE(context.calls.empty());
  }
}

}  // namespace
