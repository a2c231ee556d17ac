// The status bar through `hybrid-app --headless`: page calls, events, the
// device's controls and the geometry they leave behind.
#include <gtest/gtest.h>

#include "tests/support/headless_app.h"

using testing_support::HeadlessApp;
using testing_support::TempDir;

namespace {

ScriptObject rect(double x, double y, double w, double h) {
  return ScriptObject{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// The plugin event `name`, whether it came before or after the call's answer.
std::optional<ScriptObject> event(HeadlessApp& app, const std::string& name) {
  // The empty default lets lines without an "event" key, such as call answers, fail the match
  // instead of throwing.
  auto matches = [&](const ScriptObject& m) { return m.value("event", "") == name; };
  for (auto it = app.skipped.begin(); it != app.skipped.end(); ++it) {
    if (matches(*it)) {
      auto found = *it;
      // Taking the line out means a second wait for the same event finds the next one, not this
      // one again. The copy comes first because erasing invalidates the iterator.
      app.skipped.erase(it);
      return found;
    }
  }
  return app.waitFor(matches);
}

ScriptObject statusBar(HeadlessApp& app, int scene = 0) {
  auto reply = app.control({{"control", "inspectStatusBar"}, {"scene", scene}});
  // Not fatal: on a failed reply the helper returns an empty object, whose missing keys read as
  // null, so the caller's comparisons fail instead of crashing.
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return reply.value("statusBar", ScriptObject::object());
}

// Subscribes to a plugin event; the tests do this before they trigger the change. The assertion
// ends only this helper, not the test that called it.
void listen(HeadlessApp& app, const std::string& eventName, int id) {
  auto answer = app.call(id, "StatusBar", "addListener", {{"eventName", eventName}});
  ASSERT_TRUE(answer.contains("resolve")) << answer.dump();
}

// Walks one scene through overlay, hide, show, resize and tap on a 390 x 844 screen with a
// 47-point bar. The virtual clock moves only when told to, so the state before and after each
// delayed layout can both be checked.
TEST(StatusBarHeadless, PageAndDeviceDriveTheBar) {
  HeadlessApp app;
  listen(app, "statusBarOverlayChanged", 1);
  listen(app, "statusBarVisibilityChanged", 2);

  auto answer = app.call(3, "StatusBar", "setOverlaysWebView", {{"overlay", false}});
  EXPECT_EQ(answer["resolve"], nullptr);
  auto changed = event(app, "statusBarOverlayChanged");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["data"],
            (ScriptObject{
                {"visible", true}, {"style", "DEFAULT"}, {"color", "#000000"}, {"overlays", false}, {"height", 47.0}}));
  auto bar = statusBar(app);
  EXPECT_EQ(bar["backgroundView"]["attached"], true);
  EXPECT_EQ(bar["backgroundView"]["frame"], rect(0, 0, 390, 47));
  // The band takes the top 47 of 844 points, which leaves 797 for the web view.
  EXPECT_EQ(bar["webViewFrame"], rect(0, 47, 390, 797));

  app.call(4, "StatusBar", "hide", {{"animation", "SLIDE"}});
  auto hidden = event(app, "statusBarVisibilityChanged");
  ASSERT_TRUE(hidden);
  EXPECT_EQ((*hidden)["data"]["visible"], false);
  bar = statusBar(app);
  EXPECT_EQ(bar["visible"], false);
  EXPECT_EQ(bar["animation"], "slide");
  // Visibility and animation change at once, but the frame follows only after
  // StatusBar::kLayoutDelay, 0.1 seconds, so the old frame must still be in place here.
  EXPECT_EQ(bar["webViewFrame"], rect(0, 47, 390, 797));
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  bar = statusBar(app);
  // With the bar gone the web view gets the whole screen back, although overlaying is still off.
  EXPECT_EQ(bar["webViewFrame"], rect(0, 0, 390, 844));
  EXPECT_EQ(bar["backgroundView"]["attached"], false);
  EXPECT_EQ(bar["backgroundView"]["hidden"], true);

  app.call(5, "StatusBar", "show");
  ASSERT_TRUE(event(app, "statusBarVisibilityChanged"));
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  bar = statusBar(app);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 47, 390, 797));
  EXPECT_EQ(bar["backgroundView"]["hidden"], false);

  // Resizes the view without turning the device, so the bar keeps its 47 points: after the delay
  // the web view is 390 - 47 = 343 high. Until then the old frame stays.
  EXPECT_EQ(app.control({{"control", "viewTransition"}, {"width", 844}, {"height", 390}})["ok"], true);
  EXPECT_EQ(statusBar(app)["webViewFrame"], rect(0, 47, 390, 797));
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  bar = statusBar(app);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 47, 844, 343));
  EXPECT_EQ(bar["backgroundView"]["frame"], rect(0, 0, 844, 47));

  app.control({{"control", "statusBarTap"}});
  bool tapped = false;
  // Looks only through lines already read, so the page event has to be written before the
  // control's reply.
  for (const auto& line : app.skipped)
    tapped = tapped || (line.value("domEvent", "") == "statusTap" && line.value("target", "") == "window");
  EXPECT_TRUE(tapped);

  // The string "false" is not taken for a boolean: the call is rejected, not coerced.
  answer = app.call(6, "StatusBar", "setOverlaysWebView", {{"overlay", "false"}});
  EXPECT_TRUE(answer.contains("reject")) << answer.dump();
  EXPECT_EQ(app.control({{"control", "viewTransition"}, {"width", -1}, {"height", 2}}).contains("error"), true);
}

// Covers the configured start, then a page call that overrides it, then an appearance that undoes
// the override.
TEST(StatusBarHeadless, SettingsApplyAtAppearanceAndGeometryIsAdjustable) {
  TempDir dir;
  dir.write("config.json", R"({"plugins": {"StatusBar":
      {"overlaysWebView": false, "backgroundColor": "#FFFFFF", "style": "LIGHT"}}})");
  HeadlessApp app({"--clock", "virtual", "--config", dir.file("config.json")});
  auto bar = statusBar(app);
  // "LIGHT" names the page colour behind the bar, so the bar's own content is dark. getInfo below
  // turns the style back into "LIGHT".
  EXPECT_EQ(bar["style"], "darkContent");
  EXPECT_EQ(bar["backgroundView"]["color"], "#FFFFFF");
  EXPECT_EQ(bar["backgroundView"]["attached"], true);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 47, 390, 797));
  auto info = app.call(1, "StatusBar", "getInfo");
  EXPECT_EQ(info["resolve"],
            (ScriptObject{
                {"visible", true}, {"style", "LIGHT"}, {"color", "#FFFFFF"}, {"overlays", false}, {"height", 47.0}}));

  // A 44-point bar with the 40-point inset: the overlaying page starts 20 down.
  auto geometry = app.control({{"control", "statusBarGeometry"}, {"height", 44}, {"topInset", 40}});
  EXPECT_EQ(geometry["ok"], true) << geometry.dump();
  app.call(2, "StatusBar", "setOverlaysWebView", {{"overlay", true}});
  bar = statusBar(app);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 20, 390, 824));
  // The web view's safe area is what of the 40-point inset it still lies under.
  EXPECT_EQ(bar["webViewSafeAreaTop"], 20.0);
  // An overlaying web view leaves no band to fill, so the background view is taken off.
  EXPECT_EQ(bar["backgroundView"]["attached"], false);

  // Every appearance puts the settings back.
  app.control({{"control", "viewDidAppear"}});
  bar = statusBar(app);
  EXPECT_EQ(bar["overlaysWebView"], false);
  // The configured non-overlay mode is back, and the web view starts below the 44-point bar, not
  // at the 40-point inset: 844 - 44 = 800.
  EXPECT_EQ(bar["webViewFrame"], rect(0, 44, 390, 800));
}

// The web view's top inset is what of the bar (and of a sensor housing) it
// lies under: it follows the overlay, the bar's visibility and the turn.
TEST(StatusBarHeadless, TheWebViewsSafeAreaFollowsItsFrame) {
  // `bar` is both the bar's height and the top inset while it shows over the web view; `hiddenTop`
  // is the inset left once the bar is hidden. The phone keeps 47 for its sensor housing, the pad
  // drops from 24 to 0.
  struct Case {
    const char* device;
    double bar, hiddenTop;
  };
  for (const auto& c : {Case{"phone", 47, 47}, Case{"pad", 24, 0}}) {
    SCOPED_TRACE(c.device);
    // A new process for each device, so neither case inherits the other's overlay or visibility.
    HeadlessApp app({"--clock", "virtual", "--device", c.device});
    auto advance = [&] { app.control({{"control", "advanceClock"}, {"seconds", 0.1}}); };
    EXPECT_EQ(statusBar(app)["webViewSafeAreaTop"], c.bar);
    app.call(1, "StatusBar", "setOverlaysWebView", {{"overlay", false}});
    EXPECT_EQ(statusBar(app)["webViewFrame"]["y"], c.bar);
    // The frame now begins where the bar ends, so none of the web view lies under it.
    EXPECT_EQ(statusBar(app)["webViewSafeAreaTop"], 0.0);
    app.call(2, "StatusBar", "setOverlaysWebView", {{"overlay", true}});
    EXPECT_EQ(statusBar(app)["webViewSafeAreaTop"], c.bar);
    app.call(3, "StatusBar", "hide");
    // Hiding changes the frame and inset only after the layout delay; the overlay calls above need
    // no such wait.
    advance();
    EXPECT_EQ(statusBar(app)["webViewSafeAreaTop"], c.hiddenTop);
    app.call(4, "StatusBar", "show");
    advance();
    EXPECT_EQ(statusBar(app)["webViewSafeAreaTop"], c.bar);
  }
}

// Unlike a plain view transition, rotating changes the device itself: in landscape this phone has
// no bar, so its height reads 0 and the web view fills 844 x 390.
TEST(StatusBarHeadless, TurningTheDeviceLaysTheBarAndTheWebViewOutAgain) {
  HeadlessApp app({"--clock", "virtual"});
  auto turned = app.control({{"control", "rotate"}, {"orientation", "landscape"}});
  ASSERT_EQ(turned["ok"], true) << turned.dump();
  EXPECT_EQ(turned["width"], 844.0);
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  auto bar = statusBar(app);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 0, 844, 390));
  EXPECT_EQ(bar["webViewSafeAreaTop"], 0.0);
  auto info = app.call(1, "StatusBar", "getInfo");
  EXPECT_EQ(info["resolve"]["height"], 0.0);
  auto device = app.control({{"control", "inspect"}})["result"]["device"];
  EXPECT_EQ(device["orientation"], "landscape");
  EXPECT_EQ(device["keyboardHeight"], 209.0);
  // The 47-point inset has moved from the top edge to the left one, which is why the web view's
  // top inset above is 0.
  EXPECT_EQ(device["safeAreaInsets"]["left"], 47.0);

  app.control({{"control", "rotate"}, {"orientation", "portrait"}});
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  EXPECT_EQ(statusBar(app)["webViewFrame"], rect(0, 0, 390, 844));
  EXPECT_EQ(app.call(2, "StatusBar", "getInfo")["resolve"]["height"], 47.0);
}

// On the desktop-window device, showing the bar is accepted and still reported, but the bar stays
// invisible with height 0 and the web view keeps the full 1024 x 768.
TEST(StatusBarHeadless, AWindowDeviceHasNoBarToShow) {
  HeadlessApp app({"--clock", "virtual", "--device", "window"});
  listen(app, "statusBarVisibilityChanged", 1);
  auto info = app.call(2, "StatusBar", "getInfo")["resolve"];
  EXPECT_EQ(info["visible"], false);
  EXPECT_EQ(info["height"], 0.0);
  app.call(3, "StatusBar", "show");
  auto shown = event(app, "statusBarVisibilityChanged");
  ASSERT_TRUE(shown.has_value());
  // The event carries the resulting state, not the requested one.
  EXPECT_EQ((*shown)["data"]["visible"], false);
  app.control({{"control", "advanceClock"}, {"seconds", 0.1}});
  auto bar = statusBar(app);
  EXPECT_EQ(bar["webViewFrame"], rect(0, 0, 1024, 768));
  EXPECT_EQ(bar["webViewSafeAreaTop"], 0.0);
  auto turned = app.control({{"control", "rotate"}, {"orientation", "landscape"}});
  EXPECT_EQ(turned["error"], "a desktop window does not turn; resize it") << turned.dump();
}

// Each scene has its own controller, so one scene's page calls and appearances must not reach
// another's. The call names no scene and lands in scene 0.
TEST(StatusBarHeadless, ScenesKeepTheirOwnBars) {
  HeadlessApp app;
  auto connected = app.control({{"control", "connectScene"}});
  ASSERT_EQ(connected["scene"], 1) << connected.dump();
  app.call(1, "StatusBar", "setOverlaysWebView", {{"overlay", false}});
  EXPECT_EQ(statusBar(app, 0)["overlaysWebView"], false);

  // The second scene's root view appearing leaves the first scene's bar alone.
  app.control({{"control", "viewDidAppear"}, {"scene", 1}});
  EXPECT_EQ(statusBar(app, 0)["overlaysWebView"], false);
  EXPECT_EQ(statusBar(app, 1)["overlaysWebView"], true);
  app.control({{"control", "viewDidAppear"}, {"scene", 0}});
  // No settings file is given here, so the appearance restores the default, overlaying, over the
  // page's earlier false.
  EXPECT_EQ(statusBar(app, 0)["overlaysWebView"], true);
}

}  // namespace
