/*
 * Drives a BridgeHost from the message side and reads what it sends back from a recording
 * connection. A call passes through three steps: handleCall takes the message, flushCalls waits
 * for the call queue, and draining the virtual main queue runs work the plugin put off. The
 * fixture's call() does all three at once. Tests about open calls take the steps singly, so they
 * can look at the host while an answer is still due. Answers are matched by their id, while events
 * and errors are picked out by their own key.
 */
#include "host/bridge_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "plugin/message_codec.h"
#include "tests/support/recording_connection.h"
#include "tests/support/virtual_main.h"

namespace {

using testing_support::RecordingConnection;

// Offers one method for each way a call can go: answered at once, answered after an event, ended
// by an exception, or answered later from the main queue. The tests choose the path by the method
// name alone.
class EchoPlugin : public PluginBase {
 public:
  using PluginBase::PluginBase;
  std::string getIdentifier() const override { return "EchoPlugin"; }
  std::string getJsName() const override { return "Echo"; }
  // The listener methods that the tests call on "Echo" are not in this list, and invoke() has no
  // branch for them: they are handled outside this class.
  std::vector<PluginMethodEntry> getPluginMethods() const override {
    return {{"echo", kReturnPromise},
            {"emit", kReturnPromise},
            {"boom", kReturnPromise},
            {"later", kReturnPromise},
            {"count", kReturnPromise}};
  }
  bool invoke(const std::string& method, const PluginCallRef& call) override {
    if (method == "echo") {
      call->resolve(call->options());
    } else if (method == "emit") {
      // Without options this sends an unretained "tick" event, which is what the listener tests
      // rely on. The event goes out before the call is resolved.
      emitEvent(call->getString("name", "tick"), ScriptObject{{"n", 1}}, call->getBool("retain", false));
      call->resolve();
    } else if (method == "count") {
      // What the host counts as open while this method runs.
      auto host = std::dynamic_pointer_cast<BridgeHost>(bridge());
      // The cast gives null if the bridge is gone or is not a BridgeHost, and the answer is then
      // 0. The call being answered is still open here, so it counts itself.
      call->resolve(ScriptObject{{"open", host ? host->outstandingCalls() : size_t(0)}});
    } else if (method == "boom") {
      // Leaves the call unsettled. The host has to turn the exception into a rejection, which the
      // routing test reads as "Internal error: kaput".
      throw std::runtime_error("kaput");
    } else if (method == "later") {
      // Scheduled work holds the plugin weakly and answers even when it is gone.
      std::weak_ptr<PluginBase> weak = weak_from_this();
      // The task holds its own reference to the call, so the call can still be settled after
      // invoke() has returned and even after the plugin is destroyed.
      dispatch::mainQueue().async([weak, call] {
        if (auto self = weak.lock())
          call->resolve(ScriptObject{{"alive", true}});
        else
          call->reject("gone");
      });
    } else {
      // Tells the host that no branch took the call. Nothing has settled it at this point.
      return false;
    }
    return true;
  }
};

class BridgeHostTest : public ::testing::Test {
 protected:
  // The host must exist before the plugin, whose constructor takes it. The connection is a member
  // with an initializer, so it is ready before this runs.
  void SetUp() override {
    bridge = BridgeHost::create(nullptr, nullptr, connection, AppConfiguration());
    bridge->installPlugin(std::make_shared<EchoPlugin>(bridge, "EchoPlugin", "Echo"));
  }
  // Runs one call to its end. After flushCalls the method has run, and after the drain any answer
  // it left to the main queue has been given too, so a test can check the connection straight
  // away.
  void call(ScriptObject id, const std::string& plugin, const std::string& method, ScriptObject options = {}) {
    ScriptObject m = {{"id", id}, {"plugin", plugin}, {"method", method}};
    // A null value, which is also the default, leaves the "options" key out of the message
    // altogether instead of sending null.
    if (!options.is_null()) m["options"] = options;
    bridge->handleCall(m);
    bridge->flushCalls();
    main.drain();
  }
  // Finds the oldest message with this id, or null if there is none. When a test uses an id twice
  // this keeps returning the first answer, so such a test must look at the last message instead.
  ScriptObject answerFor(const ScriptObject& id) {
    for (auto& m : connection->snapshot())
      if (m.contains("id") && m["id"] == id) return m;
    return nullptr;
  }

  testing_support::VirtualMain main;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  std::shared_ptr<BridgeHost> bridge;
};

// Plugins are addressed by their script name "Echo", not by the identifier "EchoPlugin". Ids may
// be numbers or texts and must come back with the same type.
TEST_F(BridgeHostTest, RoutesByTableNameAndRejectsTheUnknown) {
  call(1, "Echo", "echo", {{"a", 1}});
  call("two", "Nope", "echo");
  call(3, "Echo", "missing");
  call(4, "Echo", "boom");
  // Compares the whole message, so an extra field in the answer would fail as well.
  EXPECT_EQ(answerFor(1), (ScriptObject{{"id", 1}, {"resolve", {{"a", 1}}}}));
  EXPECT_EQ(answerFor("two")["reject"]["code"], kNotImplementedCode);
  EXPECT_EQ(answerFor(3)["reject"]["message"], "\"Echo.missing()\" is not implemented");
  EXPECT_EQ(answerFor(4)["reject"]["message"], "Internal error: kaput");
}

// Checks the shape alone: plugin "A" is not installed, yet its messages count as valid. The id
// must be a number or a text, and options may be absent, null or an object.
TEST_F(BridgeHostTest, ValidatesMessageShape) {
  struct Row {
    const char* json;
    bool valid;
  };
  const Row rows[] = {
      {R"({"id":1,"plugin":"A","method":"m"})", true},
      {R"({"id":"x","plugin":"A","method":"m","options":{}})", true},
      {R"({"id":1,"plugin":"A","method":"m","options":null})", true},
      {R"({"plugin":"A","method":"m"})", false},
      {R"({"id":true,"plugin":"A","method":"m"})", false},
      {R"({"id":1,"plugin":2,"method":"m"})", false},
      {R"({"id":1,"plugin":"A"})", false},
      {R"({"id":1,"plugin":"A","method":"m","options":[1]})", false},
      {R"([1,2])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    // validateCall returns a value only when it objects, so an empty result means the message is
    // valid.
    EXPECT_EQ(!BridgeHost::validateCall(ScriptObject::parse(row.json)).has_value(), row.valid);
  }
}

// Both events are sent while nobody listens. Only the one marked to be retained may be kept for a
// listener that comes later.
TEST_F(BridgeHostTest, RetainedEventReachesTheFirstLaterListenerOnly) {
  call(1, "Echo", "emit", {{"name", "kept"}, {"retain", true}});
  call(2, "Echo", "emit", {{"name", "lost"}, {"retain", false}});
  EXPECT_EQ(bridge->retainedCount("Echo", "kept"), 1u);
  call(3, "Echo", "addListener", {{"eventName", "kept"}});
  call(4, "Echo", "addListener", {{"eventName", "lost"}});
  // The first "kept" listener, call 3, has already used up the retained event, so this one must
  // get nothing and the total stays at one.
  call(5, "Echo", "addListener", {{"eventName", "kept"}});
  auto events = connection->with("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "kept");
  EXPECT_EQ(events[0]["listenerId"], answerFor(3)["resolve"]["listenerId"]);
  EXPECT_EQ(events[0]["data"], (ScriptObject{{"n", 1}}));
  EXPECT_EQ(bridge->retainedCount("Echo", "kept"), 0u);
}

// The recorded events add up over the test: two listeners give 2, the one left after a removal
// makes it 3, and with no listeners it stays at 3.
TEST_F(BridgeHostTest, EventsReachEveryCurrentListenerUntilRemoved) {
  call(1, "Echo", "addListener", {{"eventName", "tick"}});
  call(2, "Echo", "addListener", {{"eventName", "tick"}});
  call(3, "Echo", "emit");
  EXPECT_EQ(connection->with("event").size(), 2u);
  // The listener's id is made up by the host and known only from the answer to addListener, so it
  // is read from there.
  call(4, "Echo", "removeListener", {{"listenerId", answerFor(1)["resolve"]["listenerId"]}});
  call(5, "Echo", "emit");
  EXPECT_EQ(connection->with("event").size(), 3u);
  call(6, "Echo", "removeAllListeners");
  call(7, "Echo", "emit");
  EXPECT_EQ(connection->with("event").size(), 3u);
  call(8, "Echo", "addListener", {});
  EXPECT_EQ(answerFor(8)["reject"]["message"], "Must provide an eventName");
}

TEST_F(BridgeHostTest, AnOpenCallsIdIsNotReusedUntilItSettles) {
  // Does not use call(), which would drain the main queue and settle the call at once. It has to
  // stay open for the rest of the test.
  bridge->handleCall(ScriptObject{{"id", 1}, {"plugin", "Echo"}, {"method", "later"}});
  bridge->flushCalls();
  // While call 1 waits for the main queue, a second call 1 of any kind is
  // refused without an answer carrying that id.
  for (const char* method : {"echo", "addListener", "missing"}) {
    SCOPED_TRACE(method);
    bridge->handleCall(
        ScriptObject{{"id", 1}, {"plugin", "Echo"}, {"method", method}, {"options", {{"eventName", "e"}}}});
    bridge->flushCalls();
  }
  EXPECT_TRUE(connection->with("id").empty());
  auto errors = connection->with("error");
  // One error for each of the three methods: a plugin method, a listener method and an unknown
  // one. The id check must therefore come before all of these paths part.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0]["error"], "call id 1 is already in use by an open call");
  main.drain();
  auto answers = connection->with("id");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["resolve"], (ScriptObject{{"alive", true}}));
  // Settled, the id is free again.
  call(1, "Echo", "echo", {{"b", 2}});
  // Takes the last message because the first answer with id 1 is still recorded in front of it.
  EXPECT_EQ(connection->with("id").back(), (ScriptObject{{"id", 1}, {"resolve", {{"b", 2}}}}));
}

// A call is open from the moment it is invoked until it settles, whether it
// is answered within its method or later.
TEST_F(BridgeHostTest, OutstandingCallsCountEveryOpenCall) {
  call(1, "Echo", "count");
  EXPECT_EQ(answerFor(1)["resolve"]["open"], 1);
  EXPECT_EQ(bridge->outstandingCalls(), 0u);
  bridge->handleCall(ScriptObject{{"id", 2}, {"plugin", "Echo"}, {"method", "later"}});
  bridge->flushCalls();
  EXPECT_EQ(bridge->outstandingCalls(), 1u);
  // Call 2 waits for the main queue while call 3 runs.
  call(3, "Echo", "count");
  // Counts call 2, still waiting, and call 3 itself. The drain inside call() comes after the count
  // was taken and then settles call 2, so nothing is open at the end.
  EXPECT_EQ(answerFor(3)["resolve"]["open"], 2);
  EXPECT_EQ(answerFor(2)["resolve"], (ScriptObject{{"alive", true}}));
  EXPECT_EQ(bridge->outstandingCalls(), 0u);
}

// Calls that came while the call queue was busy run together, in order; what
// the earlier ones answered goes out before the last one runs, which may take
// long.
TEST_F(BridgeHostTest, CallsQueuedTogetherRunInOrderAndEarlierAnswersGoOutBeforeTheLast) {
  std::vector<size_t> answersOutAtIdle;  // call queue only
  std::promise<void> allAnswered;
  // Notes how many answers are out each time the queue goes idle. The promise may be fulfilled
  // only once, as a second set_value would throw, so the count lets only the first sighting of 3
  // through.
  bridge->callQueue().setIdleHandler([&] {
    answersOutAtIdle.push_back(connection->with("id").size());
    if (answersOutAtIdle.back() == 3 && std::count(answersOutAtIdle.begin(), answersOutAtIdle.end(), 3u) == 1)
      allAnswered.set_value();
  });
  std::promise<void> release;
  auto held = release.get_future().share();
  // Blocks the call queue until release is set, so that the three calls below pile up behind it
  // and are taken together.
  bridge->callQueue().async([held] { held.wait(); });
  for (int id = 1; id <= 3; ++id)
    bridge->handleCall(ScriptObject{{"id", id}, {"plugin", "Echo"}, {"method", "echo"}, {"options", {{"n", id}}}});
  release.set_value();
  // Nothing more is queued until the calls have run.
  allAnswered.get_future().wait();
  bridge->flushCalls();
  // The handler may still be running after a task; a task behind that run
  // reads the record once the handler is gone.
  bridge->callQueue().setIdleHandler(nullptr);
  std::vector<size_t> seen;
  // Copies the record on the queue that writes it, so the test thread does not read the vector
  // while the handler may be changing it.
  dispatch::syncOn(bridge->callQueue(), [&] { seen = answersOutAtIdle; });
  auto answers = connection->with("id");
  ASSERT_EQ(answers.size(), 3u);
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answers[size_t(id - 1)], (ScriptObject{{"id", id}, {"resolve", {{"n", id}}}}));
  }
  // An idle moment with exactly two answers out shows that calls 1 and 2 were sent before call 3
  // was answered. If all answers went out together, the record would jump straight to 3.
  EXPECT_NE(std::find(seen.begin(), seen.end(), 2u), seen.end());
}

// The queued task finds the plugin gone and rejects the call, but with no bridge left the
// rejection must not reach the connection. The snapshot is checked whole, so an error or event
// would fail too.
TEST_F(BridgeHostTest, ScheduledWorkSeesAGonePlugin) {
  bridge->handleCall(ScriptObject{{"id", 1}, {"plugin", "Echo"}, {"method", "later"}});
  bridge->flushCalls();
  // The bridge (and with it the plugin) goes away before the main queue runs.
  bridge.reset();
  main.drain();
  EXPECT_TRUE(connection->snapshot().empty());
}

}  // namespace

// The answer written in place is the message the bridge would build.
TEST(SerializeAnswer, MatchesTheBuiltAnswerMessage) {
  struct Case {
    const char* name;
    ScriptObject id;
    CallAnswer answer;
  };
  // The cases mix whole, fractional and text ids with quotes, line breaks and nulls, which are the
  // places where a hand-written serializer could differ from the general one.
  const std::vector<Case> cases = {
      {"resolve without data", 1, CallAnswer{}},
      {"resolve with data", "a\"b", CallAnswer{true, ScriptObject{{"z", 1}, {"a", {1.5, "x\n"}}}, "", {}, {}}},
      {"reject with message", 7, CallAnswer{false, std::nullopt, "no \"such\" file", {}, {}}},
      {"reject with code and data", 2.5,
       CallAnswer{false, ScriptObject{{"k", nullptr}}, "failed", std::string("ZR-PLUG-FILE-0008"), {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with some text to show that the function appends and keeps what the buffer already
    // holds.
    std::string out = "x";
    serializeAnswerAppend(c.id, c.answer, out);
    EXPECT_EQ(out, "x" + serializeMessage(answerMessage(c.id, c.answer)));
  }
}
