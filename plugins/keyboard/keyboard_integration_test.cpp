// The keyboard through `hybrid-app --headless`: controls play the system's
// keyboard notifications, the page sees events and scripts, and inspection
// shows the layout.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/headless_app.h"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;

// Runs the app as a whole and talks to it in JSON messages. The clock is virtual, so delayed
// layout happens only when a test sends advanceClock.
class KeyboardHeadless : public ::testing::Test {
 protected:
  // The settings are pasted into the configuration unchanged, so they must be valid JSON text. A
  // second launch in the same test overwrites the file of the first.
  std::unique_ptr<HeadlessApp> launch(const std::string& keyboardSettings, bool scrolling = true) {
    config.write("config.json", std::string(R"({"scrollingEnabled": )") + (scrolling ? "true" : "false") +
                                    R"(, "plugins": {"Keyboard": )" + keyboardSettings + "}}");
    return std::make_unique<HeadlessApp>(
        std::vector<std::string>{"--clock", "virtual", "--config", config.file("config.json")});
  }
  // Takes a fresh snapshot on each call; one fetched earlier does not follow later changes.
  static ScriptObject keyboard(HeadlessApp& app) {
    auto reply = app.control({{"control", "inspect"}});
    return reply["result"]["keyboard"];
  }
  TempDir config;
};

// The page event carries the height cut to a whole number, 291, while the listener gets 291.5. The
// body's height is worked out from the whole number: 800 - 291 = 509.
TEST_F(KeyboardHeadless, ShowAndHideReachThePageAndResizeTheBody) {
  auto app = launch(R"({"resize": "body"})");
  auto listen = app->call(1, "Keyboard", "addListener", {{"eventName", "keyboardWillShow"}});
  ASSERT_TRUE(listen.contains("resolve"));
  // Sets the screen height that the expected 509 is derived from, so it must come before the
  // keyboard is shown.
  app->send({{"control", "setDevice"}, {"height", 800}});

  app->send({{"control", "keyboardWillShow"}, {"height", 291.5}, {"duration", 0.25}});
  auto dom = app->waitFor([](const ScriptObject& m) { return m.value("domEvent", "") == "keyboardWillShow"; });
  ASSERT_TRUE(dom.has_value());
  EXPECT_EQ((*dom)["data"], "{ 'keyboardHeight': 291 }");
  auto event = app->waitFor([](const ScriptObject& m) { return m.value("event", "") == "keyboardWillShow"; });
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["data"]["keyboardHeight"], 291.5);

  // The layout is due 0.25 + 0.2 = 0.45 s after the will-show, so half a second is enough to reach
  // it.
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  auto state = keyboard(*app);
  EXPECT_EQ(state["paddingBottom"], 291);
  EXPECT_EQ(state["resizeMode"], "body");
  ASSERT_EQ(state["heightScripts"].size(), 1u);
  EXPECT_NE(state["heightScripts"][0].get<std::string>().find("var height = 509;"), std::string::npos);
  EXPECT_EQ(state["editing"], true);
  EXPECT_EQ(state["accessoryView"], nullptr);
  EXPECT_EQ(state["appearance"], "default");

  // "hide" ends editing; the system hides the keyboard and the body's
  // height is cleared.
  auto hidden = app->call(2, "Keyboard", "hide");
  EXPECT_EQ(hidden["resolve"], nullptr);
  app->control({{"control", "advanceClock"}, {"seconds", 1}});
  state = keyboard(*app);
  EXPECT_EQ(state["editing"], false);
  EXPECT_EQ(state["paddingBottom"], 0);
  ASSERT_EQ(state["heightScripts"].size(), 2u);
  // A padding of 0 is sent as height -1, which makes the script remove the element's own height.
  EXPECT_NE(state["heightScripts"][1].get<std::string>().find("var height = -1;"), std::string::npos);
}

// The style in the configuration may be in lower case because load() raises it to upper case. The
// setStyle method compares the text as given, hence "DARK" here.
TEST_F(KeyboardHeadless, MethodsChangeWhatTheKeyboardShows) {
  auto app = launch(R"({"style": "light"})", false);
  auto state = keyboard(*app);
  EXPECT_EQ(state["appearance"], "light");
  EXPECT_EQ(state["resizeMode"], "native");
  EXPECT_EQ(state["scroll"]["enabled"], false);

  EXPECT_TRUE(app->call(1, "Keyboard", "setAccessoryBarVisible", {{"isVisible", true}}).contains("resolve"));
  EXPECT_TRUE(app->call(2, "Keyboard", "setStyle", {{"style", "DARK"}}).contains("resolve"));
  EXPECT_TRUE(app->call(3, "Keyboard", "setResizeMode", {{"mode", "yarel"}}).contains("resolve"));
  EXPECT_EQ(app->call(4, "Keyboard", "getResizeMode")["resolve"], (ScriptObject{{"mode", "yarel"}}));
  auto show = app->call(5, "Keyboard", "show");
  ASSERT_TRUE(show.contains("reject"));
  EXPECT_EQ(show["reject"]["code"], "UNIMPLEMENTED");

  // With scrolling off, the web view's own scrolling is put back to the top.
  auto scrolled = app->control({{"control", "scrollWebView"}, {"y", 80}, {"programmatic", true}});
  // While scrolling is disabled the plugin is the scroll view's delegate and sets the offset back
  // to 0 on each scroll.
  EXPECT_EQ(scrolled["contentOffset"]["y"], 0);
  EXPECT_TRUE(app->call(6, "Keyboard", "setScroll", {{"isDisabled", false}}).contains("resolve"));
  scrolled = app->control({{"control", "scrollWebView"}, {"y", 80}});
  // Enabling scrolling also takes the delegate away, so the offset of 80 now stays.
  EXPECT_EQ(scrolled["contentOffset"]["y"], 80);

  state = keyboard(*app);
  // The bar was suppressed when the plugin loaded; making it visible puts the saved provider back,
  // and the view's class name shows up again.
  EXPECT_EQ(state["accessoryView"], "WKFormAccessoryView");
  EXPECT_EQ(state["appearance"], "dark");
  EXPECT_EQ(state["resizeMode"], "yarel");
  EXPECT_EQ(state["scroll"]["enabled"], true);
  EXPECT_EQ(state["scroll"]["delegate"], false);
}

TEST_F(KeyboardHeadless, BackdropTakesThePageBodyColour) {
  auto app = launch(R"({"autoBackdropColor": "dom"})");
  // The answer has to be in place before the will-show, which is what makes the plugin query the
  // page.
  app->control({{"control", "scriptResult"}, {"match", "getComputedStyle"}, {"result", "rgba(10, 20, 30, 0.5)"}});
  app->control({{"control", "keyboardWillShow"}, {"frame", {{"x", 0}, {"y", 544}, {"width", 390}, {"height", 300}}}});
  // The paint is queued on the main queue after the script's answer, so the test syncs before it
  // reads the colour.
  app->control({{"control", "sync"}});
  auto colour = keyboard(*app)["windowBackgroundColor"];
  ASSERT_TRUE(colour.is_object());
  EXPECT_NEAR(colour["red"].get<double>(), 10 / 255.0, 1e-9);
  EXPECT_NEAR(colour["alpha"].get<double>(), 0.5, 1e-9);
  // Native mode: the web view is shortened by the keyboard after the delay.
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  EXPECT_EQ(keyboard(*app)["webViewFrame"]["height"], 844 - 300);
}

// A value of the wrong type is refused by name, and an explicit null counts as a wrong type rather
// than as missing. The height 1e300 is a number and is accepted; the plugin limits it to the int
// range, and the call that follows shows the app still answers.
TEST_F(KeyboardHeadless, BadControlValuesAreRejected) {
  auto app = launch("{}");
  auto reply = app->control({{"control", "keyboardWillShow"}, {"height", "tall"}});
  EXPECT_EQ(reply["error"], "\"height\" must be a number");
  reply = app->control({{"control", "keyboardDidHide"}, {"frame", 3}});
  EXPECT_EQ(reply["error"], "\"frame\" must be an object");
  reply = app->control({{"control", "keyboardWillHide"}, {"duration", nullptr}});
  EXPECT_EQ(reply["error"], "\"duration\" must be a number");
  reply = app->control({{"control", "keyboardWillShow"}, {"height", 1e300}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(app->call(1, "Keyboard", "getResizeMode")["resolve"], (ScriptObject{{"mode", "native"}}));
}

// Builds the rectangle in the shape that inspection reports, so a whole frame can be compared at
// once.
ScriptObject frameOf(double x, double y, double width, double height) {
  return ScriptObject{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// With two window scenes the newest window is key; each page is still laid
// out against its own web view's window, so both leave the keyboard free.
TEST_F(KeyboardHeadless, EveryPageOfSeveralScenesMakesRoomForTheKeyboard) {
  auto app = launch("{}");
  ASSERT_EQ(app->control({{"control", "connectScene"}})["page"], 1);
  app->control({{"control", "keyboardWillShow"}, {"height", 300}});
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  auto scenes = app->control({{"control", "inspect"}})["result"]["scenes"];
  ASSERT_EQ(scenes.size(), 2u);
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(i);
    // Both pages end at 844 - 300 = 544, although only one of the two windows can be the key
    // window.
    EXPECT_EQ(scenes[i]["windows"][0]["webView"]["frame"], frameOf(0, 0, 390, 544));
  }
  app->control({{"control", "keyboardWillHide"}, {"height", 300}});
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  scenes = app->control({{"control", "inspect"}})["result"]["scenes"];
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scenes[i]["windows"][0]["webView"]["frame"], frameOf(0, 0, 390, 844));
  }
}

// Leaving native mode while the keyboard is up: once it hides, the web view
// has its full frame again; the page sees the same events as ever.
TEST_F(KeyboardHeadless, LeavingNativeModeGivesTheFullFrameBack) {
  // A new app is launched for each mode, so each round starts in native mode with an unshortened
  // web view.
  for (const char* mode : {"none", "body", "yarel"}) {
    SCOPED_TRACE(mode);
    auto app = launch("{}");
    app->call(1, "Keyboard", "addListener", {{"eventName", "keyboardWillHide"}});
    app->control({{"control", "keyboardWillShow"}, {"height", 300}});
    app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
    EXPECT_EQ(keyboard(*app)["webViewFrame"], frameOf(0, 0, 390, 544));
    // Changing the mode only stores it. The frame stays at 544 until the will-hide schedules the
    // next layout, which sees that the frame was shortened and restores it.
    EXPECT_TRUE(app->call(2, "Keyboard", "setResizeMode", {{"mode", mode}}).contains("resolve"));
    app->control({{"control", "keyboardWillHide"}, {"height", 300}});
    app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
    app->control({{"control", "keyboardDidHide"}, {"height", 300}});
    EXPECT_EQ(keyboard(*app)["webViewFrame"], frameOf(0, 0, 390, 844));
    EXPECT_TRUE(app->take([](const ScriptObject& m) { return m.value("event", "") == "keyboardWillHide"; }));
  }
}

// A rotation while the keyboard is up: the status bar lays the web view out
// for the new size, and the keyboard's padding stays free.
TEST_F(KeyboardHeadless, RotationWhileTheKeyboardIsUpKeepsItsPadding) {
  auto app = launch("{}");
  app->control({{"control", "keyboardWillShow"}, {"height", 300}});
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  // Drops the messages collected while the keyboard was being shown, so the check below sees only
  // those that follow the rotation.
  app->skipped.clear();
  EXPECT_EQ(app->control({{"control", "viewTransition"}, {"width", 844}, {"height", 390}})["ok"], true);
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  // The new window is 844 wide and 390 high, and the padding of 300 is still taken off: 390 - 300
  // = 90.
  EXPECT_EQ(keyboard(*app)["webViewFrame"], frameOf(0, 0, 844, 90));
  // No keyboard message comes of the rotation itself.
  for (const auto& m : app->skipped) EXPECT_FALSE(m.contains("domEvent") || m.contains("event")) << m.dump();
  // Rotated back once the keyboard is down: the full frame.
  app->control({{"control", "keyboardWillHide"}, {"height", 300}});
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  // The padding is 0 by now, so the plugin adds no layout of its own after this rotation and the
  // full frame comes from the status bar's layout.
  app->control({{"control", "viewTransition"}, {"width", 390}, {"height", 844}});
  app->control({{"control", "advanceClock"}, {"seconds", 0.5}});
  EXPECT_EQ(keyboard(*app)["webViewFrame"], frameOf(0, 0, 390, 844));
}

}  // namespace
