// Drives `hybrid-app --headless` over JSON lines.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "travine_version.h"

namespace {

using testing_support::HeadlessApp;

TEST(Headless, GetInfoAnswersTheBundleValues) {
  HeadlessApp app;
  auto answer = app.call(1, "App", "getInfo");
  EXPECT_EQ(answer, (ScriptObject{{"id", 1},
                                  {"resolve",
                                   {{"name", "Travine Demo"},
                                    {"id", "com.travine.demo"},
                                    {"build", "42"},
                                    {"version", kTravineVersion}}}}));
  EXPECT_EQ(app.finish(), 0);
}

TEST(Headless, BadLinesGetAnErrorAndTheHostGoesOn) {
  HeadlessApp app;
  const char* lines[] = {
      "not json",
      "[1,2,3]",
      R"({"id":1})",
      R"({"id":{},"plugin":"App","method":"getInfo"})",
      R"({"id":1,"plugin":"App","method":"getInfo","options":"x"})",
      R"({"control":5})",
      R"({"control":"noSuchControl"})",
      R"({"control":"appState","state":"asleep"})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    app.sendRaw(line);
    auto reply = app.next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains("error")) << reply->dump();
  }
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  app.sendRaw(deep);
  auto reply = app.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "message nested too deeply");
  // Unknown plugin and method are rejected, not fatal.
  EXPECT_EQ(app.call(2, "Nope", "x")["reject"]["code"], "UNIMPLEMENTED");
  EXPECT_EQ(app.call("three", "App", "nope")["reject"]["code"], "UNIMPLEMENTED");
  EXPECT_TRUE(app.call(4, "App", "getInfo").contains("resolve"));
  EXPECT_EQ(app.finish(), 0);
}

TEST(Headless, ColdLaunchUrlReachesTheFirstListener) {
  HeadlessApp app;
  auto opened = app.control({{"control", "openUrl"},
                             {"url", "travine://item/7"},
                             {"options", {{"UIApplicationOpenURLOptionsSourceApplicationKey", "com.example.mail"}}}});
  EXPECT_EQ(opened["ok"], true);
  EXPECT_EQ(app.call(1, "App", "getLaunchUrl")["resolve"], (ScriptObject{{"url", "travine://item/7"}}));
  auto listener = app.call(2, "App", "addListener", {{"eventName", "appUrlOpen"}});
  auto event = app.waitFor([](const ScriptObject& m) { return m.contains("event"); });
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["listenerId"], listener["resolve"]["listenerId"]);
  EXPECT_EQ((*event)["data"], (ScriptObject{{"url", "travine://item/7"},
                                            {"iosSourceApplication", "com.example.mail"},
                                            {"iosOpenInPlace", ""}}));
}

TEST(Headless, StateChangesArriveInTheDevicesOrder) {
  HeadlessApp app;
  for (auto e : {"appStateChange", "pause", "resume"}) app.call(e, "App", "addListener", {{"eventName", e}});
  app.control({{"control", "appState"}, {"state", "background"}});
  app.control({{"control", "appState"}, {"state", "active"}});
  std::vector<std::string> seen;
  for (const auto& m : app.skipped) {
    if (!m.contains("event")) continue;
    std::string name = m["event"];
    if (m.contains("data")) name += m["data"]["isActive"].get<bool>() ? ":true" : ":false";
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"appStateChange:false", "pause", "resume", "appStateChange:true"}));
  EXPECT_EQ(app.call(9, "App", "getState")["resolve"], (ScriptObject{{"isActive", true}}));
}

TEST(Headless, ScenesAndInspection) {
  HeadlessApp app;
  EXPECT_EQ(app.control({{"control", "connectScene"}, {"windowScene", false}})["scene"], 1);
  EXPECT_EQ(app.control({{"control", "connectScene"}})["scene"], 2);
  auto model = app.control({{"control", "inspect"}})["result"];
  ASSERT_EQ(model["scenes"].size(), 3u);
  EXPECT_EQ(model["scenes"][0]["windows"].size(), 1u);
  EXPECT_EQ(model["scenes"][1]["windows"].size(), 0u);
  EXPECT_EQ(model["scenes"][2]["windows"][0]["isKey"], true);
  EXPECT_EQ(model["scenes"][2]["windows"][0]["rootViewController"], "WebHostViewController");
  EXPECT_EQ(model["webView"]["frame"], (ScriptObject{{"x", 0.0}, {"y", 0.0}, {"width", 390.0}, {"height", 844.0}}));
  // The second window scene has a page of its own.
  app.send(ScriptObject{{"id", 5}, {"page", 1}, {"plugin", "App"}, {"method", "getState"}});
  auto answer = app.waitFor([](const ScriptObject& m) { return m.value("id", 0) == 5; });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["resolve"]["isActive"], true);
}

TEST(Headless, VirtualClockAdvancesOnlyWhenAsked) {
  HeadlessApp app;
  EXPECT_EQ(app.control({{"control", "advanceClock"}, {"seconds", 1.5}})["clock"], 1.5);
  HeadlessApp real({"--clock", "real"});
  EXPECT_TRUE(real.control({{"control", "advanceClock"}, {"seconds", 1}}).contains("error"));
  EXPECT_EQ(real.call(1, "App", "getState")["resolve"]["isActive"], true);
  EXPECT_EQ(real.finish(), 0);
}

}  // namespace
