/*
 * Checks the typed reads of a call's options and the rule that a call settles once. The tests
 * build calls on a RecordingSink, which keeps the answers it is given, and then look at those. A
 * breach is tested according to the build: by a death test where contractBreach aborts, or through
 * the captured log where it returns. Since dropping an unanswered call is a breach too, tests
 * about other things resolve their call before it goes.
 */
#include "plugin/plugin_call.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/log.h"

namespace {

class RecordingSink : public CallSink {
 public:
  void deliver(const PluginCall&, const CallAnswer& answer) override { answers.push_back(answer); }
  bool accepting() const override { return open; }
  std::vector<CallAnswer> answers;
  // Plays the host that is still listening; the call's destructor asks for it through accepting().
  bool open = true;
};

// The call holds the sink weakly, so a test must keep its own shared pointer for as long as
// answers are to be recorded.
PluginCallRef makeCall(const std::shared_ptr<RecordingSink>& sink, ScriptObject options) {
  return std::make_shared<PluginCall>(1, "Test", "method", std::move(options), sink);
}

// One value of every type against every typed read.
TEST(PluginCallReads, EveryTypeAgainstEveryRead) {
  auto sink = std::make_shared<RecordingSink>();
  auto call = makeCall(sink, ScriptObject{{"text", "hi"},
                                          {"int", 5},
                                          {"intFloat", 5.0},
                                          {"fraction", 5.5},
                                          {"negative", -3},
                                          {"huge", 1e300},
                                          {"unsignedBig", 18446744073709551615ULL},
                                          {"bool", true},
                                          {"null", nullptr},
                                          {"list", {1, 2}},
                                          {"record", {{"a", 1}}}});
  // One row per key: which reads give a value, and what getInt gives. A null value and a missing
  // key both fail every typed read.
  struct Row {
    const char* key;
    bool isString, isBool, isNumber, isObject, isArray;
    std::optional<int64_t> integer;
  };
  const Row rows[] = {
      {"text", true, false, false, false, false, std::nullopt},
      {"int", false, false, true, false, false, 5},
      {"intFloat", false, false, true, false, false, 5},
      {"fraction", false, false, true, false, false, std::nullopt},
      {"negative", false, false, true, false, false, -3},
      {"huge", false, false, true, false, false, std::nullopt},
      {"unsignedBig", false, false, true, false, false, std::nullopt},
      {"bool", false, true, false, false, false, std::nullopt},
      {"null", false, false, false, false, false, std::nullopt},
      {"list", false, false, false, false, true, std::nullopt},
      {"record", false, false, false, true, false, std::nullopt},
      {"missing", false, false, false, false, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(call->getString(row.key).has_value(), row.isString);
    EXPECT_EQ(call->getBool(row.key).has_value(), row.isBool);
    EXPECT_EQ(call->getDouble(row.key).has_value(), row.isNumber);
    EXPECT_EQ(call->getObject(row.key).has_value(), row.isObject);
    EXPECT_EQ(call->getArray(row.key).has_value(), row.isArray);
    EXPECT_EQ(call->getInt(row.key), row.integer);
    // Defaults stand in exactly when the typed read is absent.
    EXPECT_EQ(call->getString(row.key, "dflt"), row.isString ? "hi" : "dflt");
    // The default is false and the one boolean in the record is true, so the result equals isBool
    // in every row.
    EXPECT_EQ(call->getBool(row.key, false), row.isBool);
    // No number in the record is -1.0, so getting it back means the default was used.
    EXPECT_EQ(call->getDouble(row.key, -1.0) == -1.0, !row.isNumber);
  }
  // Without an answer the call's destructor would report a breach, as the sink is still open.
  call->resolve();
}

TEST(PluginCallReads, NonObjectOptionsReadAsEmpty) {
  auto sink = std::make_shared<RecordingSink>();
  auto call = makeCall(sink, ScriptObject::array({1, 2}));
  EXPECT_TRUE(call->options().is_object());
  EXPECT_FALSE(call->getString("0"));
  call->resolve();
}

TEST(PluginCallSettle, ResolveRejectAndUnimplementedShapes) {
  auto sink = std::make_shared<RecordingSink>();
  // The {} makes null options, which the constructor turns into an empty object. Each temporary
  // call here dies at the end of its statement, already settled, so none of them is a breach.
  makeCall(sink, {})->resolve();
  makeCall(sink, {})->resolve(ScriptObject{{"a", 1}});
  makeCall(sink, {})->reject("bad", "CODE", foundation::Error{"d", 3, "why"}, ScriptObject{{"k", "v"}});
  makeCall(sink, {})->unimplemented();
  ASSERT_EQ(sink->answers.size(), 4u);
  EXPECT_TRUE(sink->answers[0].success);
  EXPECT_FALSE(sink->answers[0].data);
  EXPECT_EQ(*sink->answers[1].data, (ScriptObject{{"a", 1}}));
  EXPECT_FALSE(sink->answers[2].success);
  EXPECT_EQ(sink->answers[2].message, "bad");
  EXPECT_EQ(sink->answers[2].code, "CODE");
  EXPECT_EQ(sink->answers[2].error->description(), "why");
  EXPECT_EQ(sink->answers[3].code, kNotImplementedCode);
}

TEST(PluginCallSettle, KeepAliveAnswersManyTimesUntilReleased) {
  auto sink = std::make_shared<RecordingSink>();
  auto call = makeCall(sink, {});
  call->setKeepAlive(true);
  call->resolve(ScriptObject{{"data", "a"}});
  call->resolve(ScriptObject{{"data", "b"}});
  EXPECT_FALSE(call->isSettled());
  call->setKeepAlive(false);
  // Keep-alive is off by now, so this third answer is delivered and also settles the call.
  call->resolve(ScriptObject{{"data", ""}});
  EXPECT_TRUE(call->isSettled());
  EXPECT_EQ(sink->answers.size(), 3u);
}

#ifndef HYBRID_NO_CONTRACT_CHECKS
using PluginCallDeathTest = ::testing::Test;

TEST(PluginCallDeathTest, SecondSettleIsABreach) {
  // The block runs in a child process, which abort() ends; the text is matched against that
  // process's error output.
  EXPECT_DEATH(
      {
        auto sink = std::make_shared<RecordingSink>();
        auto call = makeCall(sink, {});
        call->resolve();
        call->reject("again");
      },
      "answered after it settled");
}

TEST(PluginCallDeathTest, DroppedUnsettledCallIsABreach) {
  // The temporary call dies at the end of its statement while `sink` is still alive and open,
  // which is what makes the drop a breach.
  EXPECT_DEATH(
      {
        auto sink = std::make_shared<RecordingSink>();
        makeCall(sink, {});
      },
      "dropped without an answer");
}
#else
// Released builds log a breach and go on: the page keeps the first answer.
class PluginCallReleaseBreach : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::setLogSink([this](const std::string& line) { log += line; }, true);
  }
  // The function set in SetUp captures this fixture, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { foundation::setLogSink(nullptr, false); }
  std::string log;
};

TEST_F(PluginCallReleaseBreach, SecondSettleIsLoggedAndDropped) {
  auto sink = std::make_shared<RecordingSink>();
  auto call = makeCall(sink, {});
  call->resolve();
  call->reject("again");
  EXPECT_NE(log.find("answered after it settled"), std::string::npos) << log;
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_TRUE(call->isSettled());
}

TEST_F(PluginCallReleaseBreach, DroppedUnsettledCallIsLogged) {
  auto sink = std::make_shared<RecordingSink>();
  makeCall(sink, {});
  EXPECT_NE(log.find("dropped without an answer"), std::string::npos) << log;
  EXPECT_TRUE(sink->answers.empty());
}
#endif

TEST(PluginCallSettle, DroppingIsFineOnceTheHostStoppedListening) {
  auto sink = std::make_shared<RecordingSink>();
  sink->open = false;
  makeCall(sink, {});
  // With a null sink the weak pointer locks to nothing, which counts as nobody listening.
  makeCall(nullptr, {});
  SUCCEED();
}

}  // namespace
