/*
 * Tests the share plugin against a fake bridge, with a virtual main queue that moves only when a
 * test drains it. A test invokes a method, drains to let the sheet appear, ends the sheet with a
 * chosen outcome, then looks up the call's answer by id. Checking before and after a drain
 * separates what is answered at once from what waits for the queue. The sheet is found by walking
 * the root controller's presented chain, just as the plugin does.
 */
#include "plugins/share/share_plugin.h"

#include <gtest/gtest.h>

#include "platform/uikit/activity_view_controller.h"
#include "platform/uikit/safari_view_controller.h"
#include "platform/uikit/screen.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/virtual_main.h"

namespace {

using testing_support::makeCall;

class SharePluginTest : public ::testing::Test {
 public:
  // The profile is set through a static call and outlasts the fixture, so it is put back on both
  // sides; otherwise the pad tests would change what later tests see.
  SharePluginTest() { uikit::Device::setProfile(uikit::DeviceProfile::phone()); }
  ~SharePluginTest() override { uikit::Device::setProfile(uikit::DeviceProfile::phone()); }

  PluginCallRef invoke(const std::string& method, ScriptObject options = ScriptObject::object()) {
    // Ids count up from 1 so that answer() can tell several open calls apart. The queue is not
    // drained here, which lets tests look at the state before the sheet is shown.
    auto call = makeCall(sink, ++nextId, "Share", method, std::move(options));
    EXPECT_TRUE(plugin->invoke(method, call));
    return call;
  }
  // Empty while the call is still open, which tests use to show that nothing has been answered
  // yet.
  std::optional<CallAnswer> answer(const PluginCallRef& call) { return sink->answerFor(call->callbackId()); }
  void expectRejected(const PluginCallRef& call, const std::string& message) {
    auto a = answer(call);
    // Leaves only this helper when there is no answer; the calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->success);
    EXPECT_EQ(a->message, message);
    EXPECT_FALSE(a->code);
  }
  // The share sheet at the end of the root's chain.
  std::shared_ptr<uikit::ActivityViewController> sheet() {
    std::shared_ptr<uikit::ViewController> last;
    for (auto c = bridge->root->presentedViewController(); c; c = c->presentedViewController()) last = c;
    // Null when nothing is presented, and also when the topmost controller is something else, such
    // as a browser.
    return std::dynamic_pointer_cast<uikit::ActivityViewController>(last);
  }
  std::vector<std::string> itemTexts(const uikit::ActivityViewController& s) {
    std::vector<std::string> out;
    for (const auto& item : s.activityItems()) {
      // Tags each item with its kind, so a URL passed along as plain text would not compare equal.
      if (const auto* text = std::get_if<std::string>(&item))
        out.push_back("text:" + *text);
      else
        out.push_back("url:" + std::get<foundation::URL>(item).absoluteString());
    }
    return out;
  }

  // Declared first so that it is destroyed after the plugin, bridge and sink.
  testing_support::VirtualMain main;
  std::shared_ptr<testing_support::RecordingSink> sink = std::make_shared<testing_support::RecordingSink>();
  // The plugin takes the bridge as a weak pointer, so this member is what keeps it alive. It must
  // also stay above `plugin`, whose initializer uses it.
  std::shared_ptr<testing_support::FakeBridge> bridge = std::make_shared<testing_support::FakeBridge>();
  std::shared_ptr<SharePlugin> plugin = std::make_shared<SharePlugin>(bridge, "SharePlugin", "Share");
  int nextId = 0;
};

TEST_F(SharePluginTest, CanShare) {
  auto call = invoke("canShare");
  auto a = answer(call);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, (ScriptObject{{"value", true}}));
}

TEST_F(SharePluginTest, NothingToShareIsRejectedAtOnce) {
  // Wrong types count as absent: a number for "url", false for "text", and a bare string where
  // "files" expects a list. None of them gives an item, and neither does a title alone.
  ScriptObject cases[] = {
      ScriptObject::object(),
      {{"title", "Only a title"}},
      {{"url", "not a url"}},
      {{"url", 5}, {"text", false}},
      {{"files", {1, "not a url", nullptr}}},
      {{"files", "file:///tmp/a.txt"}},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options.dump());
    auto call = invoke("share", options);
    // Checked with no drain after invoke(), so the rejection has to happen inside the call itself.
    expectRejected(call, "Must provide at least url, text or files");
  }
  // Runs anything that might have been queued, to show that no sheet follows a rejection.
  main.drain();
  EXPECT_FALSE(bridge->root->presentedViewController());
}

TEST_F(SharePluginTest, CollectsTextThenUrlThenValidFilesWithTheTitleAsSubject) {
  // The options are given as files, URL, text, the reverse of the expected items, so the order
  // must come from the plugin. The files keep their own order, b before a, with the two bad
  // entries left out.
  invoke("share", {{"files", {"file:///tmp/b.txt", 1, "not a url", "file:///tmp/a.txt"}},
                   {"url", "https://example.com/x"},
                   {"text", "Hello"},
                   {"title", "Subject"}});
  main.drain();
  auto s = sheet();
  ASSERT_TRUE(s);
  EXPECT_EQ(itemTexts(*s), (std::vector<std::string>{"text:Hello", "url:https://example.com/x", "url:file:///tmp/b.txt",
                                                     "url:file:///tmp/a.txt"}));
  EXPECT_EQ(s->subject(), "Subject");
  EXPECT_FALSE(s->popoverPresentationController()) << "no popover on a phone";
  // Ends the sheet so that no call is left open when the fixture goes away.
  s->finish(std::nullopt, false, std::nullopt);
  main.drain();
}

TEST_F(SharePluginTest, FilesWithANumberAndNonUrlTextShareExactlyOneItem) {
  invoke("share", {{"files", {42, "no url here", "file:///var/mobile/a.pdf"}}});
  main.drain();
  auto s = sheet();
  ASSERT_TRUE(s);
  EXPECT_EQ(itemTexts(*s), std::vector<std::string>{"url:file:///var/mobile/a.pdf"});
  // No title was given, so the subject must be unset and not an empty string.
  EXPECT_FALSE(s->subject());
  s->finish(std::nullopt, false, std::nullopt);
  main.drain();
}

TEST_F(SharePluginTest, TheSheetsOutcomeSettlesTheCall) {
  // `resolved` and `rejected` are alternatives: a row with `resolved` expects success, the others
  // the given message. The error row also has completed set to true, to show that the error wins.
  struct Case {
    const char* name;
    std::optional<std::string> type;
    bool completed;
    std::optional<foundation::Error> error;
    std::optional<ScriptObject> resolved;
    const char* rejected;
  } cases[] = {
      {"activity", "com.apple.UIKit.activity.Mail", true, std::nullopt,
       ScriptObject{{"activityType", "com.apple.UIKit.activity.Mail"}}, nullptr},
      {"activity without a type", std::nullopt, true, std::nullopt, ScriptObject{{"activityType", ""}}, nullptr},
      {"cancel", std::nullopt, false, std::nullopt, std::nullopt, "Share canceled"},
      {"error", "com.apple.UIKit.activity.Mail", true, foundation::Error{"NSCocoaErrorDomain", 3072, "Broken"},
       std::nullopt, "Error sharing item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pass needs the sheet of the one before to be gone, or this share would be refused as
    // already in progress.
    auto call = invoke("share", {{"text", "Hello"}});
    main.drain();
    ASSERT_TRUE(sheet());
    EXPECT_FALSE(answer(call)) << "open until the sheet finishes";
    ASSERT_TRUE(sheet()->finish(c.type, c.completed, c.error));
    main.drain();
    auto a = answer(call);
    ASSERT_TRUE(a);
    if (c.resolved) {
      EXPECT_TRUE(a->success);
      EXPECT_EQ(a->data, c.resolved);
    } else {
      EXPECT_FALSE(a->success);
      EXPECT_EQ(a->message, c.rejected);
      // In the cancel row this compares against an empty value, so a cancel must not carry an
      // error.
      EXPECT_EQ(a->error, c.error);
    }
    EXPECT_FALSE(bridge->root->presentedViewController()) << "the sheet dismisses itself";
  }
}

TEST_F(SharePluginTest, SecondShareWhileUpIsRefusedAndTheFirstStillSettles) {
  auto first = invoke("share", {{"text", "one"}});
  main.drain();
  auto firstSheet = sheet();
  ASSERT_TRUE(firstSheet);
  auto second = invoke("share", {{"text", "two"}});
  EXPECT_FALSE(answer(second)) << "the busy check runs on the main queue";
  main.drain();
  expectRejected(second, "Can't share while sharing is in progress");
  // The same object as before: the refused call neither replaced the first sheet nor stacked
  // another on it.
  EXPECT_EQ(sheet(), firstSheet);
  firstSheet->finish("x", true, std::nullopt);
  main.drain();
  EXPECT_EQ(answer(first)->data, (ScriptObject{{"activityType", "x"}}));
}

TEST_F(SharePluginTest, PresentedOnTopOfWhatTheRootPresents) {
  auto browser = std::make_shared<uikit::SafariViewController>(*foundation::URL::parse("https://example.com"));
  bridge->root->present(browser, true, nullptr);
  auto call = invoke("share", {{"text", "Hello"}});
  main.drain();
  auto s = sheet();
  ASSERT_TRUE(s);
  // The chain is root, browser, sheet. The sheet hangs on the browser, and the root still presents
  // the browser directly.
  EXPECT_EQ(s->presentingViewController(), browser);
  EXPECT_EQ(bridge->root->presentedViewController(), browser);

  // Closing the browser takes the sheet with it: the call is still answered.
  bridge->root->dismiss(true, nullptr);
  main.drain();
  // A sheet taken down from below reports neither completion nor error, so the call ends like a
  // cancel by the user.
  expectRejected(call, "Share canceled");
}

TEST_F(SharePluginTest, OnPadTheSheetIsACentredPopoverWithoutArrow) {
  uikit::Device::setProfile(uikit::DeviceProfile::pad());
  bridge->root->view()->setFrame(uikit::Rect::make(0, 0, 1024, 1366));
  invoke("share", {{"text", "Hello"}});
  main.drain();
  auto s = sheet();
  ASSERT_TRUE(s);
  auto popover = s->popoverPresentationController();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->sourceView(), bridge->root->view());
  // Half of 1024 and half of 1366, with no size: a point in the middle of the view.
  EXPECT_EQ(popover->sourceRect(), uikit::Rect::make(512, 683, 0, 0));
  EXPECT_EQ(popover->permittedArrowDirections(), uikit::arrowNone);
  s->finish(std::nullopt, false, std::nullopt);
  main.drain();
}

TEST_F(SharePluginTest, AnsweredWhenThereIsNothingToPresentOn) {
  // Run for both profiles because the pad sheet has a popover to anchor, and that step must cope
  // with having no presenter.
  for (bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "pad" : "phone");
    uikit::Device::setProfile(pad ? uikit::DeviceProfile::pad() : uikit::DeviceProfile::phone());
    auto call = invoke("share", {{"text", "Hello"}});
    // Dropped after invoke() but before the drain, so the call has passed the input check and the
    // queued block is what finds no root.
    bridge->root.reset();
    main.drain();
    expectRejected(call, "Unable to display share sheet");
    // The old bridge has lost its root, so the next pass needs a new one, and a new plugin too,
    // since the old plugin points at the old bridge.
    bridge = std::make_shared<testing_support::FakeBridge>();
    plugin = std::make_shared<SharePlugin>(bridge, "SharePlugin", "Share");
  }
  auto call = invoke("share", {{"text", "Hello"}});
  // The bridge and its root are intact here, so the rejection can come only from the plugin being
  // gone when the queued block runs.
  plugin.reset();
  main.drain();
  expectRejected(call, "Unable to display share sheet");
}

}  // namespace
