/*
 * Runs script calls against a real plugin and Browser, with a fake bridge, a recording sink for
 * the answers and a virtual main queue. A call goes in through invoke, its main-queue work waits
 * for a drain, and its answer is looked up by the call's id. Checks made before a drain therefore
 * show what happens on the calling thread, and checks after it show what the queued block did.
 */
#include "plugins/browser/trv_browser_plugin.h"

#include <gtest/gtest.h>

#include "tests/support/fake_bridge.h"
#include "tests/support/virtual_main.h"

namespace {

using testing_support::makeCall;
using uikit::ModalPresentationStyle;

// The members are public because the lambdas in one test's table reach them through a
// BrowserPluginTest reference, which protected access would not allow from the derived test class.
class BrowserPluginTest : public ::testing::Test {
 public:
  // Each call gets a fresh id, so answer can't pick up an earlier call's result. The check inside
  // covers only that the method is known, not that the call succeeded.
  PluginCallRef invoke(const std::string& method, ScriptObject options = ScriptObject::object()) {
    auto call = makeCall(sink, ++nextId, "Browser", method, std::move(options));
    EXPECT_TRUE(plugin->invoke(method, call));
    return call;
  }
  std::optional<CallAnswer> answer(const PluginCallRef& call) { return sink->answerFor(call->callbackId()); }
  void expectRejected(const PluginCallRef& call, const std::string& message) {
    auto a = answer(call);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->success);
    EXPECT_EQ(a->message, message);
    EXPECT_FALSE(a->code);
    EXPECT_FALSE(a->data);
  }
  void expectResolved(const PluginCallRef& call) {
    auto a = answer(call);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->success) << a->message;
    EXPECT_FALSE(a->data);
  }
  std::shared_ptr<uikit::SafariViewController> presented() {
    return std::dynamic_pointer_cast<uikit::SafariViewController>(bridge->root->presentedViewController());
  }
  // Opens a sheet and waits for it to be up.
  void openSheet(ScriptObject options = {{"url", "https://example.com"}}) {
    auto call = invoke("open", std::move(options));
    main.drain();
    expectResolved(call);
    ASSERT_TRUE(presented());
  }

  testing_support::VirtualMain main;
  std::shared_ptr<testing_support::RecordingSink> sink = std::make_shared<testing_support::RecordingSink>();
  // The plugin is given a weak_ptr, so resetting this pointer is enough to make the bridge go
  // away.
  std::shared_ptr<testing_support::FakeBridge> bridge = std::make_shared<testing_support::FakeBridge>();
  std::shared_ptr<TRVBrowserPlugin> plugin = std::make_shared<TRVBrowserPlugin>(bridge, "TRVBrowserPlugin", "Browser");
  int nextId = 0;
};

TEST_F(BrowserPluginTest, OwnsItsBrowserFromConstruction) { ASSERT_TRUE(plugin->implementation); }

TEST_F(BrowserPluginTest, OpenRejectsWhatIsNotAUrlAtOnce) {
  ScriptObject cases[] = {ScriptObject::object(), {{"url", 5}},       {{"url", "not a url"}},
                          {{"url", ""}},          {{"url", nullptr}}, {{"url", {{"href", "https://example.com"}}}}};
  for (const auto& options : cases) {
    SCOPED_TRACE(options.dump());
    // No drain before the check: a bad URL is answered on the calling thread, before the Browser
    // is asked to prepare anything.
    auto call = invoke("open", options);
    expectRejected(call, "Must provide a valid URL to open");
  }
  main.drain();
  EXPECT_FALSE(bridge->root->presentedViewController());
}

TEST_F(BrowserPluginTest, OpenAcceptsOnlyWebSchemes) {
  // The last entry parses as a URL without a scheme, so it gets past the plugin's own check and is
  // refused by prepare, hence a different message from the one for "not a url" above.
  struct Case {
    const char* url;
    bool shown;
  } cases[] = {{"HTTPS://example.com", true}, {"http://example.com", true},    {"file:///tmp/a.html", false},
               {"ftp://example.com", false},  {"mailto:a@example.com", false}, {"myapp://x", false},
               {"example.com", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto call = invoke("open", {{"url", c.url}});
    main.drain();
    if (c.shown) {
      expectResolved(call);
      ASSERT_TRUE(presented());
      EXPECT_EQ(presented()->url().absoluteString(), c.url);
      auto close = invoke("close");
      main.drain();
      expectResolved(close);
    } else {
      expectRejected(call, "Unable to display URL");
      EXPECT_FALSE(bridge->root->presentedViewController());
    }
  }
}

TEST_F(BrowserPluginTest, OpenResolvesOnlyAfterThePresentationCompletes) {
  auto call = invoke("open", {{"url", "https://example.com"}});
  EXPECT_FALSE(answer(call)) << "nothing is presented yet";
  main.queue().drain();
  expectResolved(call);
  EXPECT_TRUE(presented());
}

TEST_F(BrowserPluginTest, SecondOpenWhileUpIsRefusedAndLeavesTheFirst) {
  openSheet();
  auto first = presented();
  auto second = invoke("open", {{"url", "https://other.example"}});
  // Answered before any drain, because prepare refuses on the calling thread while the slot is
  // taken.
  expectRejected(second, "Unable to display URL");
  main.drain();
  EXPECT_EQ(presented(), first);
}

TEST_F(BrowserPluginTest, StyleTintAndPopoverSize) {
  struct Case {
    const char* name;
    ScriptObject options;
    ModalPresentationStyle style;
    uikit::Size size;
    std::optional<uikit::Color> tint;
  } cases[] = {
      {"no style", {}, ModalPresentationStyle::fullScreen, {}, std::nullopt},
      {"capital P", {{"presentationStyle", "Popover"}}, ModalPresentationStyle::fullScreen, {}, std::nullopt},
      {"number", {{"presentationStyle", 7}}, ModalPresentationStyle::fullScreen, {}, std::nullopt},
      {"size ignored off popover",
       {{"width", 300}, {"height", 400}},
       ModalPresentationStyle::fullScreen,
       {},
       std::nullopt},
      {"popover sized",
       {{"presentationStyle", "popover"}, {"width", 300}, {"height", 400}},
       ModalPresentationStyle::popover,
       {300, 400},
       std::nullopt},
      {"popover width only",
       {{"presentationStyle", "popover"}, {"width", 300}},
       ModalPresentationStyle::popover,
       {},
       std::nullopt},
      {"popover height only",
       {{"presentationStyle", "popover"}, {"height", 400}},
       ModalPresentationStyle::popover,
       {},
       std::nullopt},
      {"popover fractional width",
       {{"presentationStyle", "popover"}, {"width", 300.5}, {"height", 400}},
       ModalPresentationStyle::popover,
       {},
       std::nullopt},
      {"tint",
       {{"toolbarColor", "#FF000080"}},
       ModalPresentationStyle::fullScreen,
       {},
       uikit::Color::rgba(1, 0, 0, 128.0 / 255)},
      {"not a colour", {{"toolbarColor", "red"}}, ModalPresentationStyle::fullScreen, {}, std::nullopt},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.options["url"] = "https://example.com";
    openSheet(c.options);
    auto sheet = presented();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), c.style);
    EXPECT_EQ(sheet->preferredContentSize(), c.size);
    EXPECT_EQ(sheet->preferredBarTintColor(), c.tint);
    // Null for the full-screen rows, so these checks run for the popover rows alone.
    if (auto popover = sheet->popoverPresentationController()) {
      EXPECT_EQ(popover->sourceView(), bridge->web) << "centred over the web view";
      // An empty anchor at the midpoint of a 390 by 844 area: 390/2 = 195 and 844/2 = 422.
      EXPECT_EQ(popover->sourceRect(), uikit::Rect::make(195, 422, 0, 0));
      EXPECT_EQ(popover->permittedArrowDirections(), uikit::arrowNone);
      EXPECT_EQ(popover->delegate().get(), plugin->implementation.get());
    }
    auto close = invoke("close");
    main.drain();
    expectResolved(close);
  }
}

TEST_F(BrowserPluginTest, CloseWhenNothingIsOpen) {
  auto call = invoke("close");
  EXPECT_FALSE(answer(call)) << "answered on the main queue";
  main.drain();
  expectRejected(call, "No active window to close!");
}

TEST_F(BrowserPluginTest, CloseDismissesWithoutFinishedAndAllowsANewOpen) {
  openSheet();
  auto call = invoke("close");
  main.drain();
  expectResolved(call);
  EXPECT_FALSE(bridge->root->presentedViewController());
  EXPECT_FALSE(plugin->implementation->viewController());
  EXPECT_TRUE(bridge->events.empty()) << "close emits nothing";
  // Passes only if close emptied the slot, since prepare refuses a second sheet.
  openSheet();
}

// The swipe and popover entries detach the sheet first, as the user's gesture has already removed
// it when the delegate is told. The plugin still asks the root to dismiss, and browserFinished
// comes from that request's completion even with nothing left to remove. Those two entries find
// the delegate on the popover controller, which is why each round opens a popover.
TEST_F(BrowserPluginTest, UserClosingTheSheetGivesBrowserFinishedAfterTheDismissal) {
  using Close = std::function<void(uikit::ViewController & root, uikit::SafariViewController&)>;
  std::pair<const char*, Close> closers[] = {
      {"done", [](uikit::ViewController&, uikit::SafariViewController& s) { s.tapDone(); }},
      {"swipe",
       [](uikit::ViewController& root, uikit::SafariViewController& s) {
         root.detachPresented();
         s.popoverPresentationController()->delegate()->presentationControllerDidDismiss(s);
       }},
      {"popover",
       [](uikit::ViewController& root, uikit::SafariViewController& s) {
         root.detachPresented();
         s.popoverPresentationController()->delegate()->popoverPresentationControllerDidDismissPopover(s);
       }},
  };
  for (const auto& [name, closeSheet] : closers) {
    SCOPED_TRACE(name);
    // The bridge serves all three rounds, so old events must go for events[0] to be this round's.
    bridge->events.clear();
    openSheet({{"url", "https://example.com"}, {"presentationStyle", "popover"}});
    auto sheet = presented();
    closeSheet(*bridge->root, *sheet);
    EXPECT_TRUE(bridge->events.empty()) << "only once the dismissal request completes";
    main.drain();
    EXPECT_EQ(bridge->eventNames(), std::vector<std::string>{"browserFinished"});
    EXPECT_FALSE(bridge->events[0].data);
    EXPECT_FALSE(bridge->events[0].retained);
    EXPECT_FALSE(bridge->root->presentedViewController());
    EXPECT_FALSE(plugin->implementation->viewController());
  }
}

TEST_F(BrowserPluginTest, InitialLoadGivesPageLoadedWhetherOrNotItSucceeded) {
  openSheet();
  // The success flag isn't passed on, so a failed and a successful load look the same to the page.
  presented()->completeInitialLoad(false);
  presented()->completeInitialLoad(true);
  EXPECT_EQ(bridge->eventNames(), (std::vector<std::string>{"browserPageLoaded", "browserPageLoaded"}));
  EXPECT_TRUE(plugin->implementation->viewController()) << "still open";
}

TEST_F(BrowserPluginTest, EveryCallIsAnsweredWhenThePresentationCannotHappen) {
  struct Case {
    const char* name;
    std::function<void(BrowserPluginTest&)> breakIt;
  } cases[] = {
      {"bridge gone", [](BrowserPluginTest& t) { t.bridge.reset(); }},
      {"root gone", [](BrowserPluginTest& t) { t.bridge->root.reset(); }},
      {"root busy",
       [](BrowserPluginTest& t) {
         // A root that already presents something refuses the sheet without running the
         // completion, so the plugin has to notice by comparing the presenting controller.
         t.bridge->root->present(std::make_shared<uikit::ViewController>(), false, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry damages the bridge or its root, so every round starts with a new bridge and
    // plugin.
    bridge = std::make_shared<testing_support::FakeBridge>();
    plugin = std::make_shared<TRVBrowserPlugin>(bridge, "TRVBrowserPlugin", "Browser");
    // Called before the break, so prepare has already taken the slot when the queued block finds
    // that it can't present; the last check shows the slot was given back.
    auto open = invoke("open", {{"url", "https://example.com"}});
    c.breakIt(*this);
    main.drain();
    expectRejected(open, "Unable to display URL");
    EXPECT_FALSE(plugin->implementation->viewController()) << "ready for a new open";
  }
}

TEST_F(BrowserPluginTest, CloseIsAnsweredWhenTheBridgeOrPluginHasGone) {
  openSheet();
  // The bridge stays but has no root, so close takes the branch that forgets the sheet and
  // rejects.
  bridge->root.reset();
  auto close = invoke("close");
  main.drain();
  expectRejected(close, "No active window to close!");

  auto again = invoke("close");
  // Dropped while the block is queued; the block owns the call but not the plugin, so it can still
  // answer.
  plugin.reset();
  main.drain();
  expectRejected(again, "No active window to close!");
}

TEST_F(BrowserPluginTest, OpenIsAnsweredWhenThePluginGoesBeforeThePresentation) {
  auto open = invoke("open", {{"url", "https://example.com"}});
  // prepare has succeeded by now, but the Browser goes with the plugin, so there is no slot left
  // to clear and only the answer is owed.
  plugin.reset();
  main.drain();
  expectRejected(open, "Unable to display URL");
  EXPECT_FALSE(bridge->root->presentedViewController());
}

}  // namespace
