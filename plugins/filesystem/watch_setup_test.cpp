// A watch's monitors are made on the background queue, here one the test
// runs by hand: until it runs, the watch has not answered, the calls behind
// it are answered at once, and a stop or the plugin's end that comes first
// leaves the call settled exactly once.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/filesystem/file_api_test_fixture.h"

namespace {

namespace fs = std::filesystem;

class WatchSetUpTest : public FileApiTest {
 protected:
  void SetUp() override {
    FileApiTest::SetUp();
    for (int i = 0; i < 50; ++i) fs::create_directories(container + "/Documents/tree/d" + std::to_string(i) + "/e");
  }
  // A call as the call queue makes it: nothing drained after.
  std::pair<PluginCallRef, std::shared_ptr<WaitingSink>> invoke(const std::string& method,
                                                                 const ScriptObject& options, ScriptObject id) {
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(id, "Filesystem", method, options, sink);
    EXPECT_TRUE(plugin->invoke(method, call));
    return {call, sink};
  }
  const ScriptObject tree{{"path", "tree"}, {"directory", "DOCUMENTS"}, {"recursive", true}};
};

TEST_F(WatchSetUpTest, TheCallsBehindAWatchBeingSetUpAreAnsweredFirst) {
  auto [watch, watchAnswers] = invoke("watch", tree, "w1");
  EXPECT_TRUE(watchAnswers->answers().empty()) << "the monitors were made on the call queue";
  auto [stat, statAnswers] = invoke("stat", {{"path", "tree"}, {"directory", "DOCUMENTS"}}, 2);
  ASSERT_TRUE(stat->isSettled());
  EXPECT_EQ(statAnswers->answers().at(0).data.value_or(ScriptObject())["type"], "directory");
  EXPECT_TRUE(watchAnswers->answers().empty());
  background->drain();
  auto answers = watchAnswers->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].data, (ScriptObject{{"kind", "ready"}, {"path", ""}}));
  // Set up whole: a change deep in the tree is heard.
  write("Documents/tree/d49/e/new.txt", "x");
  auto heard = watchAnswers->waitFor(
      [](const CallAnswer& a) { return a.data && (*a.data)["path"] == "d49/e/new.txt"; });
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [](const CallAnswer& a) { return a.data && (*a.data)["path"] == "d49/e/new.txt"; }));
  EXPECT_TRUE(resolved("stopWatch", {{"id", "w1"}}).is_null());
}

TEST_F(WatchSetUpTest, AStopBeforeTheSetUpEndsTheWatchOnce) {
  auto [watch, watchAnswers] = invoke("watch", tree, "w1");
  auto [stop, stopAnswers] = invoke("stopWatch", {{"id", "w1"}}, 2);
  ASSERT_TRUE(stop->isSettled());
  EXPECT_TRUE(stopAnswers->answers().at(0).success);
  EXPECT_TRUE(watch->isSettled());
  background->drain();
  // Only the stop's last answer: no "ready", nothing after.
  auto answers = watchAnswers->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].success);
  EXPECT_FALSE(answers[0].data.has_value());
  write("Documents/tree/d0/late.txt", "x");
  EXPECT_EQ(watchAnswers->answers().size(), 1u);
  EXPECT_EQ(one("stopWatch", {{"id", "w1"}}).code, "ZR-PLUG-FILE-0005");
}

TEST_F(WatchSetUpTest, APluginGoneBeforeTheSetUpLeavesTheCallSettledOnce) {
  auto [watch, watchAnswers] = invoke("watch", tree, "w1");
  plugin.reset();
  background->drain();
  ASSERT_TRUE(watch->isSettled());
  auto answers = watchAnswers->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].success);
  EXPECT_EQ(answers[0].code, "ZR-PLUG-FILE-0013");
}

}  // namespace
