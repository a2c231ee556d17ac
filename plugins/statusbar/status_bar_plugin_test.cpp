/*
 * Drives the plugin through invoke, over the fixture's bridge and a main queue that moves only
 * when a test says so. invoke leaves tasks waiting, drain runs those that are ready and advance
 * moves the clock for delayed ones, so a test can look at the state on either side of the queue
 * hop. Draining inside load also delivers the root view's first did-appear, which applies the
 * settings. Answers and events pile up in the bridge, so tests count them or look at the last.
 */
#include "plugins/statusbar/status_bar_plugin.h"

#include <gtest/gtest.h>

#include "plugins/statusbar/status_bar_fixture.h"
#include "tests/support/virtual_main.h"

using namespace statusbar_testing;
using testing_support::VirtualMain;
using uikit::Rect;

namespace {

class StatusBarPluginTest : public ::testing::Test {
 protected:
  // Declared before the stage, whose constructor queues the first did-appear; it is also destroyed
  // after the stage and the plugin.
  VirtualMain main;
  Stage stage;
  std::shared_ptr<StatusBarPlugin> plugin;

  // Loads the plugin and, unless told otherwise, lets the root view appear.
  void load(ScriptObject settings = ScriptObject::object(), bool appear = true) {
    // Must come before plugin->load(), which reads the settings once.
    stage.bridge->settings = PluginSettings(std::move(settings));
    plugin = std::make_shared<StatusBarPlugin>(stage.bridge, "StatusBarPlugin", "StatusBar");
    plugin->load();
    // The controller's observers exist by now, so the did-appear queued by the stage reaches them.
    if (appear) main.drain();
  }
  // Invokes `method`; the answers given so far follow in bridge->answers.
  void invoke(const std::string& method, ScriptObject options = ScriptObject::object()) {
    auto call =
        std::make_shared<PluginCall>(ScriptObject(++nextId_), "StatusBar", method, std::move(options), stage.bridge);
    // False would mean that the method is not in the plugin's table.
    ASSERT_TRUE(plugin->invoke(method, call));
  }
  CallAnswer run(const std::string& method, ScriptObject options = ScriptObject::object()) {
    // Comparing counts shows that the call was answered exactly once, whether at once or from the
    // queue.
    size_t before = stage.bridge->answers.size();
    invoke(method, std::move(options));
    main.drain();
    EXPECT_EQ(stage.bridge->answers.size(), before + 1);
    return stage.bridge->answers.empty() ? CallAnswer{} : stage.bridge->answers.back();
  }
  ScriptObject info() {
    auto answer = run("getInfo");
    EXPECT_TRUE(answer.success);
    return answer.data.value_or(ScriptObject());
  }
  std::vector<PluginEvent>& events() { return stage.bridge->events; }

 private:
  // Gives each call its own id within a test.
  int nextId_ = 0;
};

TEST_F(StatusBarPluginTest, StyleRoundTripsThroughGetInfo) {
  load();
  struct Case {
    const char* style;
    const char* reported;
  } cases[] = {{"DARK", "DARK"},   {"lightcontent", "DARK"}, {"darkcontent", "LIGHT"},
               {"light", "LIGHT"}, {"Sepia", "DEFAULT"},     {"dark", "DARK"}};
  // Both vocabularies, in either case, come back as the page-colour names, and unknown text as
  // "DEFAULT".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    auto answer = run("setStyle", {{"style", c.style}});
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.data, ScriptObject::object());
    EXPECT_EQ(info()["style"], c.reported);
  }
  // Missing or non-text style: resolved, and the last style stays.
  for (auto options : {ScriptObject::object(), ScriptObject{{"style", 3}}}) {
    SCOPED_TRACE(options.dump());
    auto answer = run("setStyle", options);
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.data, ScriptObject::object());
    // "dark" was the last case in the table above, so "DARK" here means that nothing was
    // overwritten. Changing the order of the cases would break this check.
    EXPECT_EQ(info()["style"], "DARK");
  }
}

TEST_F(StatusBarPluginTest, BackgroundColorAppliesOnlyValidColorText) {
  load();
  auto answer = run("setBackgroundColor", {{"color", "#FF0000"}});
  EXPECT_TRUE(answer.success);
  EXPECT_EQ(answer.data, std::nullopt);
  EXPECT_EQ(info()["color"], "#FF0000");
  run("setBackgroundColor", {{"color", "#00ff0080"}});
  // Lower-case digits are accepted and come back in upper case. Alpha 80 survives the trip through
  // a fraction: 128/255 times 255 rounds to 128 again.
  EXPECT_EQ(info()["color"], "#00FF0080");

  for (auto options : {ScriptObject::object(), ScriptObject{{"color", 5}}, ScriptObject{{"color", "red"}},
                       ScriptObject{{"color", "#FFF"}}}) {
    SCOPED_TRACE(options.dump());
    invoke("setBackgroundColor", options);
    // Rejected inside the call, with nothing queued. The short "#FFF" form counts as invalid too.
    EXPECT_FALSE(main.queue().hasReadyWork());
    ASSERT_FALSE(stage.bridge->answers.empty());
    EXPECT_FALSE(stage.bridge->answers.back().success);
    EXPECT_EQ(info()["color"], "#00FF0080");
  }
  // Colour changes are not announced, unlike visibility and overlay changes.
  EXPECT_TRUE(events().empty());
}

TEST_F(StatusBarPluginTest, HideResolvesAtOnceAndReportsTheNewVisibility) {
  load();
  // Set to something other than the default, so that the fade seen after the drain must come from
  // the missing argument.
  stage.root->animation = StatusBarAnimation::none;
  invoke("hide");
  ASSERT_EQ(stage.bridge->answers.size(), 1u);
  EXPECT_TRUE(stage.bridge->answers[0].success);
  // The page has its answer while the bar is still visible and no event has gone out.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(stage.root->visible);

  main.drain();
  EXPECT_FALSE(stage.root->visible);
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::fade);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "statusBarVisibilityChanged");
  EXPECT_FALSE(events()[0].retain);
  // The height is read live, and a hidden bar has none, so it is 0 and not 47.
  EXPECT_EQ(events()[0].data,
            (ScriptObject{
                {"visible", false}, {"style", "DEFAULT"}, {"color", "#000000"}, {"overlays", true}, {"height", 0.0}}));
}

TEST_F(StatusBarPluginTest, ShowWhileVisibleStillReports) {
  load();
  run("show", {{"animation", "SLIDE"}});
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::slide);
  // The controller returns early for a visible bar, so no layout is scheduled, though the
  // animation was stored and the event still goes out.
  EXPECT_EQ(main.queue().delayedCount(), 0u);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "statusBarVisibilityChanged");
  EXPECT_EQ(events()[0].data->at("visible"), true);
  EXPECT_EQ(events()[0].data->at("height"), 47.0);
}

TEST_F(StatusBarPluginTest, OverlayChangesAreReportedEvenWhenUnchanged) {
  load();
  auto answer = run("setOverlaysWebView", {{"overlay", false}});
  EXPECT_TRUE(answer.success);
  ASSERT_NE(plugin->statusBar->backgroundView, nullptr);
  EXPECT_EQ(plugin->statusBar->backgroundView->superview(), stage.web()->superview());
  // The overlay change lays out in the same task, so the frame is already right without moving the
  // clock.
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "statusBarOverlayChanged");
  EXPECT_EQ(events()[0].data->at("overlays"), false);

  // The controller ignores the repeat, but the plugin reports after any call, so a second event
  // follows.
  run("setOverlaysWebView", {{"overlay", false}});
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].data->at("overlays"), false);
}

TEST_F(StatusBarPluginTest, OverlayWithoutABooleanSchedulesNothing) {
  load();
  for (auto options : {ScriptObject{{"overlay", "false"}}, ScriptObject::object(), ScriptObject{{"overlay", 0}}}) {
    SCOPED_TRACE(options.dump());
    invoke("setOverlaysWebView", options);
    EXPECT_FALSE(main.queue().hasReadyWork());
    ASSERT_FALSE(stage.bridge->answers.empty());
    EXPECT_FALSE(stage.bridge->answers.back().success);
  }
  // Draining after the rejections would bring out a task that had slipped through. The overlay
  // flag keeps its initial value and no background view was ever made.
  main.drain();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(plugin->statusBar->isOverlayingWebview);
  EXPECT_EQ(plugin->statusBar->backgroundView, nullptr);
}

TEST_F(StatusBarPluginTest, GetInfoAnswersFromTheMainQueue) {
  load();
  invoke("getInfo");
  // Reading the state takes a queue hop, so unlike the other methods getInfo has no answer yet.
  EXPECT_TRUE(stage.bridge->answers.empty());
  main.drain();
  ASSERT_EQ(stage.bridge->answers.size(), 1u);
  EXPECT_EQ(stage.bridge->answers[0].data,
            (ScriptObject{
                {"visible", true}, {"style", "DEFAULT"}, {"color", "#000000"}, {"overlays", true}, {"height", 47.0}}));
}

TEST_F(StatusBarPluginTest, SettingsApplyAtDidAppearNotAtLoad) {
  // The last argument skips the drain and leaves the did-appear waiting, so what loading alone
  // does can be seen.
  load({{"overlaysWebView", false}, {"backgroundColor", "#FFFFFF"}, {"style", "LIGHT"}}, false);
  EXPECT_EQ(stage.root->style, StatusBarStyle::defaultStyle);
  EXPECT_EQ(plugin->statusBar->backgroundView, nullptr);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));

  main.drain();
  EXPECT_EQ(stage.root->style, StatusBarStyle::darkContent);
  ASSERT_NE(plugin->statusBar->backgroundView, nullptr);
  EXPECT_EQ(plugin->statusBar->backgroundView->backgroundColor(), uikit::Color::white());
  // The full 844-point page now starts under the bar: 844 less 47 is 797.
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
}

TEST(StatusBarPluginConfig, SettingsBecomeTheConfiguration) {
  struct Case {
    ScriptObject settings;
    bool overlays;
    uikit::Color color;
    StatusBarStyle style;
  } cases[] = {
      {ScriptObject::object(), true, uikit::Color::black(), StatusBarStyle::defaultStyle},
      {{{"backgroundColor", "nope"}, {"style", "dark"}}, true, uikit::Color::black(), StatusBarStyle::lightContent},
      {{{"overlaysWebView", "false"}, {"backgroundColor", "#FF000080"}},
       true,
       uikit::Color::rgba(1, 0, 0, 128 / 255.0),
       StatusBarStyle::defaultStyle},
      {{{"overlaysWebView", false}, {"style", 1}}, false, uikit::Color::black(), StatusBarStyle::defaultStyle},
  };
  // Wrong types fall back silently: overlay as the text "false" stays true, and a style of 1 stays
  // the default. "nope" as a colour gives black without spoiling the valid style next to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto config = StatusBarPlugin::configFrom(PluginSettings(c.settings));
    EXPECT_EQ(config.overlaysWebView, c.overlays);
    // Compared as text, so tiny floating-point differences in the channels do not matter.
    EXPECT_EQ(hex(config.backgroundColor), hex(c.color));
    EXPECT_EQ(config.style, c.style);
  }
}

TEST_F(StatusBarPluginTest, WithoutABridgeOnlyGetInfoFails) {
  // Built by hand because the load helper passes a bridge. The calls still answer into
  // stage.bridge, which is their sink whatever bridge the plugin has.
  plugin = std::make_shared<StatusBarPlugin>(std::weak_ptr<BridgeHandle>(), "StatusBarPlugin", "StatusBar");
  plugin->load();
  EXPECT_EQ(plugin->statusBar, nullptr);
  EXPECT_TRUE(run("setStyle", {{"style", "DARK"}}).success);
  EXPECT_TRUE(run("show").success);
  EXPECT_TRUE(run("hide").success);
  EXPECT_TRUE(run("setOverlaysWebView", {{"overlay", false}}).success);
  EXPECT_TRUE(run("setBackgroundColor", {{"color", "#FFFFFF"}}).success);
  auto answer = run("getInfo");
  // A query has nothing to return without a controller, so it fails, while the changes above
  // resolve and do nothing.
  EXPECT_FALSE(answer.success);
  EXPECT_FALSE(answer.message.empty());
  EXPECT_TRUE(events().empty());
  // The stage has a bridge of its own, so an unchanged root shows that none of the calls reached
  // it by another way.
  EXPECT_EQ(stage.root->style, StatusBarStyle::defaultStyle);
  EXPECT_TRUE(stage.root->visible);
}

TEST_F(StatusBarPluginTest, TasksOfAGonePluginDoNothing) {
  load();
  invoke("hide");
  invoke("setOverlaysWebView", {{"overlay", false}});
  // Drops the last strong reference, since the queued tasks hold weak ones; the controller goes
  // with the plugin.
  plugin.reset();
  main.drain();
  // Well past the 0.1-second layout delay, so a delayed step that had been scheduled after all
  // would show in the frame.
  main.advance(1);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(stage.root->visible);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));
}

}  // namespace
