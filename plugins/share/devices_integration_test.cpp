// The browser sheet, the share sheet and haptics driven through the headless
// host's calls and controls.
#include <gtest/gtest.h>

#include "tests/support/headless_app.h"

namespace {

using testing_support::HeadlessApp;

// A message without an "event" key reads as an empty name, so plain answers do not match a named
// event.
bool isEvent(const ScriptObject& m, const std::string& name) { return m.value("event", "") == name; }

ScriptObject inspect(HeadlessApp& app) { return app.control({{"control", "inspect"}})["result"]; }

// A line may already have gone past while waiting for a control's reply.
std::optional<ScriptObject> await(HeadlessApp& app, const std::function<bool(const ScriptObject&)>& match) {
  return app.take(match);
}

std::function<bool(const ScriptObject&)> event(const std::string& name) {
  return [name](const ScriptObject& m) { return isEvent(m, name); };
}

// Matches on the id together with "resolve" or "reject", so a message that merely carries the same
// id is passed over. A message with no id compares as an empty value, which equals no number.
std::function<bool(const ScriptObject&)> answerTo(int id) {
  return [id](const ScriptObject& m) {
    return m.value("id", ScriptObject()) == id && (m.contains("resolve") || m.contains("reject"));
  };
}

TEST(DevicesIntegrationTest, BrowserSheetFromOpenToDone) {
  HeadlessApp app;
  // Both listeners are in place before the sheet opens, so the events awaited further down have
  // somewhere to go.
  app.call(1, "Browser", "addListener", {{"eventName", "browserPageLoaded"}});
  app.call(2, "Browser", "addListener", {{"eventName", "browserFinished"}});

  auto open = app.call(3, "Browser", "open",
                       {{"url", "https://example.com/a"},
                        {"toolbarColor", "#336699"},
                        {"presentationStyle", "popover"},
                        {"width", 320}});
  ASSERT_TRUE(open.contains("resolve")) << open.dump();
  auto sheet = inspect(app)["presentations"].at(0);
  EXPECT_EQ(sheet["class"], "SFSafariViewController");
  EXPECT_EQ(sheet["url"], "https://example.com/a");
  // The six-digit colour comes back with an alpha byte added: "#336699" turns into "#336699FF",
  // fully opaque.
  EXPECT_EQ(sheet["barTintColor"], "#336699FF");
  // The "popover" style asked for above is reported as 7.
  EXPECT_EQ(sheet["modalPresentationStyle"], 7);
  // The call gave a width of 320 but no height, and the size stays 0 by 0: one dimension alone is
  // not applied.
  EXPECT_EQ(sheet["preferredContentSize"], (ScriptObject{{"width", 0.0}, {"height", 0.0}}));
  EXPECT_EQ(sheet["popover"]["sourceView"], "WKWebView");
  EXPECT_EQ(sheet["popover"]["permittedArrowDirections"], 0);
  EXPECT_EQ(sheet["popover"]["hasDelegate"], true);

  // The first sheet is still up, so a second open is rejected instead of replacing it.
  auto second = app.call(4, "Browser", "open", {{"url", "https://example.com/b"}});
  EXPECT_EQ(second["reject"]["message"], "Unable to display URL");

  // The load is reported as failed on purpose: browserPageLoaded is expected even when success is
  // false.
  EXPECT_EQ(app.control({{"control", "browserLoaded"}, {"success", false}}).value("ok", false), true);
  ASSERT_TRUE(await(app, event("browserPageLoaded")));

  EXPECT_EQ(app.control({{"control", "browserDone"}}).value("ok", false), true);
  ASSERT_TRUE(await(app, event("browserFinished")));
  EXPECT_EQ(inspect(app)["presentations"], ScriptObject::array());

  // The sheet left the chain when it finished, so an explicit close has nothing to act on and is
  // rejected.
  auto close = app.call(5, "Browser", "close");
  EXPECT_EQ(close["reject"]["message"], "No active window to close!");
}

TEST(DevicesIntegrationTest, PopoverDismissalAndSwipeFinishTheBrowser) {
  HeadlessApp app;
  app.call(1, "Browser", "addListener", {{"eventName", "browserFinished"}});
  // Both ways of dismissing must end in browserFinished. Each pass opens a new sheet, which works
  // only if the previous one has really gone, since an open over a live sheet is rejected.
  for (const char* control : {"dismissPopover", "swipeDismiss"}) {
    SCOPED_TRACE(control);
    auto open = app.call(2, "Browser", "open", {{"url", "https://example.com"}, {"presentationStyle", "popover"}});
    ASSERT_TRUE(open.contains("resolve")) << open.dump();
    EXPECT_EQ(app.control({{"control", control}})["dismissed"], "SFSafariViewController");
    ASSERT_TRUE(await(app, event("browserFinished")));
  }
  // No presentationStyle this time, which gives a full-screen sheet. The swipe must report an
  // error and leave the sheet up, and the close that follows proves it: it would be rejected if
  // nothing were showing.
  auto open = app.call(3, "Browser", "open", {{"url", "https://example.com"}});
  ASSERT_TRUE(open.contains("resolve"));
  EXPECT_TRUE(app.control({{"control", "swipeDismiss"}}).contains("error")) << "full screen cannot be swiped";
  auto close = app.call(4, "Browser", "close");
  EXPECT_TRUE(close.contains("resolve")) << close.dump();
}

TEST(DevicesIntegrationTest, ShareSheetOverTheBrowserAndItsOutcomes) {
  HeadlessApp app;
  ASSERT_TRUE(app.call(1, "Browser", "open", {{"url", "https://example.com"}}).contains("resolve"));

  // Sent without waiting, because this call gets its answer only when the sheet ends. The calls
  // and controls below run while id 2 is still open.
  app.send({{"id", 2},
            {"plugin", "Share"},
            {"method", "share"},
            {"options", {{"text", "Hi"}, {"title", "Greetings"}, {"files", {1, "no url", "file:///tmp/a.txt"}}}}});
  // Element 0 is the browser and element 1 the share sheet presented on top of it.
  auto chain = inspect(app)["presentations"];
  ASSERT_EQ(chain.size(), 2u) << chain.dump();
  EXPECT_EQ(chain[1]["class"], "UIActivityViewController");
  // Of the three files, the number 1 and "no url" are dropped without failing the call. One text
  // and one file URL remain.
  EXPECT_EQ(chain[1]["items"], (ScriptObject{{{"text", "Hi"}}, {{"url", "file:///tmp/a.txt"}}}));
  EXPECT_EQ(chain[1]["subject"], "Greetings");

  // This call is answered at once while id 2 stays pending, so the refusal must not settle the
  // first share.
  auto busy = app.call(3, "Share", "share", {{"text", "again"}});
  EXPECT_EQ(busy["reject"]["message"], "Can't share while sharing is in progress");

  EXPECT_TRUE(app.control({{"control", "shareComplete"}}).value("ok", false));
  auto done = await(app, answerTo(2));
  ASSERT_TRUE(done);
  // The control named no activity, and the page then gets an empty string, not a missing key.
  EXPECT_EQ((*done)["resolve"], (ScriptObject{{"activityType", ""}}));

  // Accepted because the completed sheet is no longer in the chain; a sheet left behind would give
  // the "in progress" rejection again.
  app.send({{"id", 4}, {"plugin", "Share"}, {"method", "share"}, {"options", {{"url", "https://example.com"}}}});
  EXPECT_TRUE(app.control({{"control", "shareCancel"}}).value("ok", false));
  auto cancelled = await(app, answerTo(4));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["reject"]["message"], "Share canceled");

  app.send({{"id", 5}, {"plugin", "Share"}, {"method", "share"}, {"options", {{"text", "x"}}}});
  EXPECT_TRUE(app.control({{"control", "shareFail"}, {"message", "disk full"}}).value("ok", false));
  auto failed = await(app, answerTo(5));
  ASSERT_TRUE(failed);
  // The "disk full" text given to the control does not become the message, which is the plugin's
  // fixed wording.
  EXPECT_EQ((*failed)["reject"]["message"], "Error sharing item");

  EXPECT_EQ(inspect(app)["presentations"].size(), 1u) << "the browser sheet stays";
  // A title only labels the sheet and does not count as something to share.
  EXPECT_EQ(app.call(6, "Share", "share", {{"title", "only"}})["reject"]["message"],
            "Must provide at least url, text or files");
}

TEST(DevicesIntegrationTest, HapticsArePlayedAndInspected) {
  HeadlessApp app;
  ASSERT_TRUE(app.call(1, "Haptics", "impact", {{"style", "MEDIUM"}}).contains("resolve"));
  ASSERT_TRUE(app.call(2, "Haptics", "vibrate", {{"duration", 1500}}).contains("resolve"));
  // Switched off between the two vibrate calls, so the third entry shows the fallback: an alert
  // sound in place of a continuous haptic.
  app.control({{"control", "setHaptics"}, {"supportsHaptics", false}});
  ASSERT_TRUE(app.call(3, "Haptics", "vibrate").contains("resolve"));
  auto played = inspect(app)["haptics"]["played"];
  ASSERT_EQ(played.size(), 3u) << played.dump();
  EXPECT_EQ(played[0]["kind"], "impact");
  EXPECT_EQ(played[0]["style"], 1);
  EXPECT_EQ(played[1]["kind"], "continuous");
  // The option is in milliseconds and the player takes seconds: 1500 becomes 1.5.
  EXPECT_EQ(played[1]["duration"], 1.5);
  EXPECT_EQ(played[2]["kind"], "alertSound");
  EXPECT_EQ(played[2]["soundId"], 4095);
}

}  // namespace
