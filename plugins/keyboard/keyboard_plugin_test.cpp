#include "plugins/keyboard/keyboard_plugin.h"

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/runtime/class_runtime.h"
#include "plugins/keyboard/keyboard_test_fixture.h"
#include "tests/support/test_support.h"

namespace keyboard_test {
namespace {

using testing_support::LogCapture;

// Builds the exact script text a body or yarel layout must send; the tests compare whole strings,
// so spacing counts too. With "500" the script sets '500px'; with "-1" the test height > -1 fails
// and the inline height is cleared.
std::string heightScript(const std::string& element, const std::string& height) {
  return "(function() { var el = " + element + "; var height = " + height +
         "; if (el) { el.style.height = height > -1 ? height + 'px' : null; } })()";
}

// The DOM event and the stored padding carry the whole number 291, while the plugin event keeps
// 291.5.
TEST_F(KeyboardFixture, FractionalHeightIsTruncatedForTheDomOnly) {
  start();
  post(uikit::kKeyboardWillShowNotification, 291.5, 0.25);
  ASSERT_NE(bridge->last("dom", "keyboardWillShow"), nullptr);
  EXPECT_EQ(bridge->last("dom", "keyboardWillShow")->domData, "{ 'keyboardHeight': 291 }");
  ASSERT_NE(bridge->last("event", "keyboardWillShow"), nullptr);
  EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", 291.5}}));
  // The DOM event goes first.
  EXPECT_EQ(bridge->page.front().kind, "dom");
  EXPECT_EQ(plugin->paddingBottom(), 291);

  // Native mode shrinks the web view once the animation plus 0.2 s is over.
  main.advance(0.44);
  // The update is due at 0.25 + 0.2 = 0.45 s, so at 0.44 the frame is still full and at 0.46 it
  // has shrunk by the truncated 291, to 553.
  EXPECT_EQ(webFrame().height(), 844);
  main.advance(0.02);
  EXPECT_EQ(webFrame(), uikit::Rect::make(0, 0, 390, 844 - 291));

  post(uikit::kKeyboardDidShowNotification, 291.5);
  EXPECT_EQ(bridge->last("dom", "keyboardDidShow")->domData, "{ 'keyboardHeight': 291 }");
  EXPECT_EQ(bridge->last("event", "keyboardDidShow")->eventData, (ScriptObject{{"keyboardHeight", 291.5}}));
}

TEST_F(KeyboardFixture, IPadQuickTypeBarCountsAsNoKeyboard) {
  auto pad = uikit::DeviceProfile::pad();
  pad.screenSize = {768, 1024};
  struct Case {
    double overlap;
    double reported;
    bool quickType;
  } cases[] = {{55, 0, true}, {300, 300, false}};
  // One plugin serves both cases, so whatever a case leaves behind has to be cleared inside the
  // loop.
  start(pad);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlap);
    // A new capture for each case: the 300 case expects the QuickType lines to be absent, and the
    // lines logged for 55 must not count against it.
    LogCapture logs;
    // An overlap stored by the previous case would be reused by this will-show in place of its own
    // measurement.
    KeyboardPlugin::resetProcessState();
    bridge->page.clear();
    post(uikit::kKeyboardWillShowNotification, c.overlap);
    ASSERT_NE(bridge->last("event", "keyboardWillShow"), nullptr);
    EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", c.reported}}));
    EXPECT_EQ(plugin->paddingBottom(), static_cast<int>(c.reported));
    EXPECT_EQ(logs.contains("KeyboardPlugin: Ignoring QuickType Bar (55.0) -> treat as 0."), c.quickType);
    post(uikit::kKeyboardDidShowNotification, c.overlap);
    EXPECT_EQ(bridge->last("event", "keyboardDidShow")->eventData, (ScriptObject{{"keyboardHeight", c.reported}}));
    EXPECT_EQ(logs.contains("KeyboardPlugin: (didShow) Ignoring QuickType Bar (55.0) -> report 0."), c.quickType);
  }
}

// The first will-show stores 400, and the next one reports that rather than its own 500. The
// did-hide sets the store back to 0, after which 500 is measured afresh.
TEST_F(KeyboardFixture, IPadSecondWillShowReusesTheStoredOverlap) {
  start(uikit::DeviceProfile::pad());
  post(uikit::kKeyboardWillShowNotification, 400);
  EXPECT_EQ(KeyboardPlugin::iPadKeyboardHeight(), 400);
  post(uikit::kKeyboardWillShowNotification, 500);
  EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", 400.0}}));
  post(uikit::kKeyboardDidHideNotification, 0);
  EXPECT_EQ(KeyboardPlugin::iPadKeyboardHeight(), 0);
  post(uikit::kKeyboardWillShowNotification, 500);
  EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", 500.0}}));
}

TEST_F(KeyboardFixture, AGivenProcessStateKeepsTheOverlapApartFromTheShared) {
  start(uikit::DeviceProfile::pad());
  plugin.reset();
  auto own = std::make_shared<KeyboardProcessState>();
  plugin = std::make_shared<KeyboardPlugin>(bridge, "KeyboardPlugin", "Keyboard");
  plugin->setProcessState(own);
  plugin->load();
  post(uikit::kKeyboardWillShowNotification, 400);
  EXPECT_EQ(own->iPadKeyboardHeight(), 400);
  EXPECT_EQ(KeyboardPlugin::iPadKeyboardHeight(), 0);
  // The will-hide waits in the given state, and is cancelled there.
  post(uikit::kKeyboardWillHideNotification, 0);
  own->cancelPendingWillHides();
  main.drain();
  EXPECT_EQ(bridge->count("event", "keyboardWillHide"), 0u);
}

TEST_F(KeyboardFixture, IPadOverlapIsMeasuredFromTheWebViewOnScreen) {
  // The web view starts below a 24-point band and ends 100 points above
  // the bottom of the screen: a 400-point keyboard covers 300 of it.
  start(uikit::DeviceProfile::pad());
  // The web view ends at 24 + 1242 = 1266, and a 400-point keyboard on the 1366-point screen
  // starts at 966, which leaves an overlap of 300.
  bridge->view->setFrame(uikit::Rect::make(0, 24, 1024, 1366 - 24 - 100));
  post(uikit::kKeyboardWillShowNotification, 400);
  EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", 300.0}}));
  // A keyboard that does not reach the web view covers nothing.
  post(uikit::kKeyboardDidHideNotification, 0);
  // The did-hide just before is needed, or the stored 300 would be reported again. This keyboard
  // starts at 1286, 20 points below the web view's end, and the result is held at 0 instead of
  // going to -20.
  post(uikit::kKeyboardWillShowNotification, 80);
  EXPECT_EQ(bridge->last("event", "keyboardWillShow")->eventData, (ScriptObject{{"keyboardHeight", 0.0}}));
}

TEST_F(KeyboardFixture, WillHideEventsWaitForTheNextTurnAndAWillShowCancelsThem) {
  start();
  post(uikit::kKeyboardWillShowNotification, 300);
  // Lets the first shrink run, so the web view stands at 844 - 300 = 544 before the hide and a
  // collapse would be visible.
  main.advance(1);
  ASSERT_EQ(webFrame().height(), 544);

  // Hide then show within the same turn: the page sees no hide, and the
  // 0.01 s collapse is replaced by the show's own update.
  post(uikit::kKeyboardWillHideNotification, 300);
  EXPECT_EQ(bridge->count("dom", "keyboardWillHide"), 0u);
  post(uikit::kKeyboardWillShowNotification, 250, 0.25);
  // Goes past the 0.01 s collapse but stays short of the show's own update at 0.45 s, so an
  // unchanged 544 proves that the collapse was dropped and not merely overwritten.
  main.advance(0.02);
  EXPECT_EQ(bridge->count("dom", "keyboardWillHide"), 0u);
  EXPECT_EQ(bridge->count("event", "keyboardWillHide"), 0u);
  EXPECT_EQ(webFrame().height(), 544);
  main.advance(1);
  EXPECT_EQ(webFrame().height(), 844 - 250);

  // A hide left alone arrives on the next turn, DOM event first, and the
  // web view grows back after 0.01 s.
  bridge->page.clear();
  post(uikit::kKeyboardWillHideNotification, 250);
  // Nothing is sent from inside the notification itself; this is the gap in which a will-show can
  // still cancel the hide.
  EXPECT_TRUE(bridge->page.empty());
  main.drain();
  ASSERT_EQ(bridge->page.size(), 2u);
  EXPECT_EQ(bridge->page[0].kind, "dom");
  EXPECT_EQ(bridge->page[0].name, "keyboardWillHide");
  EXPECT_EQ(bridge->page[0].domData, std::nullopt);
  EXPECT_EQ(bridge->page[1].kind, "event");
  EXPECT_EQ(bridge->page[1].eventData, std::nullopt);
  main.advance(0.011);
  EXPECT_EQ(webFrame().height(), 844);
}

// Every scene's plugin hears the one keyboard: a will-show cancels the
// pending will-hide of every page, not only that of the newest plugin.
TEST_F(KeyboardFixture, AWillShowCancelsThePendingWillHideOfEveryScene) {
  start();
  auto otherScene = std::dynamic_pointer_cast<uikit::WindowScene>(
      uikit::Application::shared().connectScene(uikit::kWindowSceneSessionRoleApplication, true, {}));
  auto otherWindow = uikit::Window::create(otherScene);
  otherWindow->setRootViewController(std::make_shared<uikit::ViewController>());
  // Each page gets its own bridge, so the events can be counted per page.
  auto otherBridge = std::make_shared<FakeBridge>();
  otherBridge->view = std::make_shared<webkit::WebView>(otherWindow->bounds());
  otherWindow->rootViewController()->view()->addSubview(otherBridge->view);
  auto other = std::make_shared<KeyboardPlugin>(otherBridge, "KeyboardPlugin", "Keyboard");
  other->load();
  main.drain();
  const FakeBridge* pages[] = {bridge.get(), otherBridge.get()};

  post(uikit::kKeyboardWillShowNotification, 300);
  main.advance(1);
  post(uikit::kKeyboardWillHideNotification, 300);
  // Both plugins have a will-hide pending at this point, and this one notification has to cancel
  // the two of them.
  post(uikit::kKeyboardWillShowNotification, 250);
  main.advance(1);
  for (size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i]->count("dom", "keyboardWillHide"), 0u);
    EXPECT_EQ(pages[i]->count("event", "keyboardWillHide"), 0u);
  }

  // A hide left alone reaches every page.
  post(uikit::kKeyboardWillHideNotification, 250);
  main.drain();
  for (size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(i);
    // Exactly one also shows that the hide cancelled earlier was not delivered late.
    EXPECT_EQ(pages[i]->count("dom", "keyboardWillHide"), 1u);
    EXPECT_EQ(pages[i]->count("event", "keyboardWillHide"), 1u);
  }
}

TEST_F(KeyboardFixture, FrameUpdatesCoalesce) {
  start();
  post(uikit::kKeyboardWillShowNotification, 300, 0.25);  // due at 0.45
  main.advance(0.3);
  post(uikit::kKeyboardWillShowNotification, 200, 0.25);  // due at 0.75, replaces the first
  // The time is now 0.5 s, past the first update's 0.45 s, so a full frame means that update was
  // replaced. The next step reaches 0.8 s, past 0.75, and gives 844 - 200 = 644.
  main.advance(0.2);
  EXPECT_EQ(webFrame().height(), 844);
  main.advance(0.3);
  EXPECT_EQ(webFrame().height(), 644);

  // The same truncated height schedules nothing new.
  bridge->view->setFrame(uikit::Rect::make(0, 0, 390, 844));
  // 200.7 truncates to 200, which equals the padding already held. The frame was put back to 844
  // by hand so that a needless update would show as 644.
  post(uikit::kKeyboardWillShowNotification, 200.7, 0.25);
  main.advance(1);
  EXPECT_EQ(webFrame().height(), 844);
}

TEST_F(KeyboardFixture, ElementModesSetAndClearTheCssHeight) {
  struct Case {
    const char* mode;
    const char* element;
  } cases[] = {{"body", "document.body"}, {"yarel", "document.querySelector('yrl-app')"}};
  auto profile = uikit::DeviceProfile::phone();
  profile.screenSize = {390, 800};
  start(profile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    call("setResizeMode", {{"mode", c.mode}});
    // The script counts below must cover this case alone.
    bridge->scripts.clear();
    post(uikit::kKeyboardWillShowNotification, 300);
    main.advance(1);
    ASSERT_EQ(bridge->scripts.size(), 1u);
    // The height is what the keyboard leaves of the window: 800 - 300 = 500.
    EXPECT_EQ(bridge->scripts[0], heightScript(c.element, "500"));
    // Besides clearing the height, the hide makes 300 count as a change again; without it the next
    // case would post an unchanged height and schedule no script.
    post(uikit::kKeyboardWillHideNotification, 300);
    main.advance(1);
    ASSERT_EQ(bridge->scripts.size(), 2u);
    EXPECT_EQ(bridge->scripts[1], heightScript(c.element, "-1"));
    // The web view's frame is left alone.
    EXPECT_EQ(webFrame().height(), 800);
  }
}

TEST_F(KeyboardFixture, NoneModeAndMissingWindowLeaveTheLayout) {
  start();
  call("setResizeMode", {{"mode", "none"}});
  post(uikit::kKeyboardWillShowNotification, 300);
  main.advance(1);
  EXPECT_EQ(webFrame().height(), 844);
  EXPECT_TRUE(bridge->scripts.empty());

  // Neither a window of the web view's own nor a key window: no size to lay
  // out against.
  call("setResizeMode", {{"mode", "native"}});
  // Both steps are needed: a web view in a window uses that window, and one in no window falls
  // back to the key window.
  uikit::Application::shared().setKeyWindow(nullptr);
  bridge->view->removeFromSuperview();
  // The height differs from the earlier 300 on purpose: an unchanged height schedules no update,
  // and the missing window would never be put to the test. The padding is still recorded as 200
  // although no layout follows.
  post(uikit::kKeyboardWillShowNotification, 200);
  main.advance(1);
  EXPECT_EQ(webFrame().height(), 844);
  EXPECT_EQ(plugin->paddingBottom(), 200);
}

// The page is laid out against its own web view's window, key or not.
TEST_F(KeyboardFixture, LayoutUsesTheWebViewsOwnWindow) {
  start();
  auto other = uikit::Window::create(
      std::dynamic_pointer_cast<uikit::WindowScene>(uikit::Application::shared().connectedScenes().front()));
  // Were the layout done against this key window, the frame would come out 100 points wide instead
  // of 390 by 544.
  other->setFrame(uikit::Rect::make(0, 0, 100, 100));
  other->makeKeyAndVisible();
  post(uikit::kKeyboardWillShowNotification, 300);
  main.advance(1);
  EXPECT_EQ(webFrame(), uikit::Rect::make(0, 0, 390, 544));
}

// Leaving native mode while the web view is short, or the keyboard going,
// gives the web view its full frame back.
TEST_F(KeyboardFixture, FullFrameComesBackAfterNativeMode) {
  struct Case {
    const char* mode;
    bool clearsHeight;  // a body or yarel height script clears the CSS height
  };
  for (const Case& c : {Case{"none", false}, Case{"body", true}, Case{"yarel", true}, Case{"native", false}}) {
    SCOPED_TRACE(c.mode);
    start();
    post(uikit::kKeyboardWillShowNotification, 300);
    main.advance(1);
    ASSERT_EQ(webFrame().height(), 544);
    // Changing the mode does not touch the frame, so the later hide has to restore what native
    // mode shortened, even when the new mode itself leaves frames alone.
    call("setResizeMode", {{"mode", c.mode}});
    // The layout is not redone until the keyboard changes.
    EXPECT_EQ(webFrame().height(), 544);
    post(uikit::kKeyboardWillHideNotification, 300);
    main.advance(1);
    EXPECT_EQ(webFrame(), uikit::Rect::make(0, 0, 390, 844));
    // The emptiness test guards back(), since none and native may send no script at all. For body
    // and yarel the last script must clear the CSS height, in addition to the frame being
    // restored.
    EXPECT_EQ(!bridge->scripts.empty() && bridge->scripts.back().find("var height = -1;") != std::string::npos,
              c.clearsHeight);
    // Scripts, plugin and application state are all dropped, so the next start() begins with a
    // full frame and an earlier case's script cannot satisfy the check above.
    bridge->scripts.clear();
    plugin.reset();
    uikit::Application::shared().reset();
  }
}

// Texts compared exactly, as the page and the configuration give them.
TEST_F(KeyboardFixture, CaseRules) {
  struct Case {
    const char* name;
    ScriptObject settings;
    const char* method;  // null: only load
    ScriptObject options;
    // Captures this and reads plugin and bridge when called, so it sees the ones the loop has
    // rebuilt for the case and not those present when the table was made.
    std::function<void()> check;
  };
  std::vector<Case> cases = {
      {"setResizeMode NATIVE is none",
       ScriptObject::object(),
       "setResizeMode",
       {{"mode", "NATIVE"}},
       [this] {
         // A mode that matches no name exactly becomes none here, whereas an unmatched "resize"
         // setting at load becomes native, as the "Body" case shows.
         EXPECT_EQ(plugin->keyboardResizes(), KeyboardResize::none);
         EXPECT_EQ(call("getResizeMode").data, (ScriptObject{{"mode", "none"}}));
       }},
      {"setStyle dark is the default appearance",
       ScriptObject::object(),
       "setStyle",
       {{"style", "dark"}},
       [this] {
         // The call keeps the text as given, and lower-case "dark" does not select the dark
         // appearance. The setting read at load is upper-cased first, so the same word there gives
         // "DARK" and the dark keyboard.
         EXPECT_EQ(bridge->view->keyboardAppearance(), uikit::KeyboardAppearance::defaultAppearance);
         EXPECT_EQ(plugin->keyboardStyle(), "dark");
       }},
      {"setStyle without a style is light", ScriptObject::object(), "setStyle", ScriptObject::object(),
       [this] { EXPECT_EQ(bridge->view->keyboardAppearance(), uikit::KeyboardAppearance::light); }},
      {"setting style dark is dark",
       {{"style", "dark"}},
       nullptr,
       nullptr,
       [this] {
         EXPECT_EQ(bridge->view->keyboardAppearance(), uikit::KeyboardAppearance::dark);
         EXPECT_EQ(plugin->keyboardStyle(), "DARK");
       }},
      {"setting resize Body is native",
       {{"resize", "Body"}},
       nullptr,
       nullptr,
       [this] { EXPECT_EQ(plugin->keyboardResizes(), KeyboardResize::native); }},
      {"setAccessoryBarVisible without options hides the bar", ScriptObject::object(), "setAccessoryBarVisible",
       ScriptObject::object(),
       [this] {
         // A missing "isVisible" counts as false, so the bar is hidden and the call still
         // succeeds.
         EXPECT_EQ(bridge->view->inputAccessoryView(), nullptr);
         EXPECT_TRUE(plugin->hideFormAccessoryBar());
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // The framework runs SetUp once per test, so the loop repeats the pair by hand to give each
    // case a fresh plugin. The settings must be assigned after SetUp and before start(), which
    // loads them.
    TearDown();
    SetUp();
    bridge->settings = c.settings;
    start();
    if (c.method) {
      auto answer = call(c.method, c.options);
      EXPECT_TRUE(answer.success);
      EXPECT_EQ(answer.data, std::nullopt);
    }
    c.check();
    // A null method is replaced by an empty text because std::string must not be built from a null
    // pointer.
    if (std::string(c.method ? c.method : "") == "setAccessoryBarVisible") {
      EXPECT_TRUE(logs.contains("Accessory bar visible change 0"));
    }
  }
}

TEST_F(KeyboardFixture, AccessoryBarComesBackWhenShown) {
  start();
  EXPECT_EQ(bridge->view->inputAccessoryView(), nullptr);  // suppressed at load
  // A second web view's plugin suppresses again; showing must still bring
  // the original bar back.
  auto second = makePlugin();
  // The suppression replaces methods for the whole process and has now been done twice. If the
  // second round had kept the already replaced method as the original, showing would bring back a
  // null bar.
  call("setAccessoryBarVisible", {{"isVisible", true}});
  auto bar = bridge->view->inputAccessoryView();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->className(), "WKFormAccessoryView");
  // The older input class is replaced as well and must be restored too. The optional tells whether
  // the call gave an answer; the bar inside it can still be null, hence two checks.
  auto legacy = runtime::send<std::shared_ptr<uikit::View>>("UIWebBrowserView", "inputAccessoryView", nullptr);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_NE(*legacy, nullptr);
}

TEST_F(KeyboardFixture, ShowIsNotImplementedAndHideEndsEditing) {
  start();
  auto shown = call("show");
  EXPECT_FALSE(shown.success);
  EXPECT_EQ(shown.code, kNotImplementedCode);

  // Editing has to be under way, otherwise the check that hide ends it would pass without hide
  // doing anything.
  bridge->view->beginEditing();
  post(uikit::kKeyboardWillShowNotification, 300);
  auto hidden = call("hide");
  EXPECT_TRUE(hidden.success);
  EXPECT_FALSE(bridge->view->isEditing());
  // The system then hides the keyboard.
  main.advance(1);
  EXPECT_EQ(bridge->count("event", "keyboardWillHide"), 1u);
  EXPECT_EQ(bridge->count("event", "keyboardDidHide"), 1u);
}

TEST_F(KeyboardFixture, ScrollingSwitchesOffAndTheOffsetStaysAtZero) {
  bridge->configuration.scrollingEnabled = false;
  start();
  auto scroll = bridge->view->scrollView();
  EXPECT_TRUE(plugin->disableScroll());
  EXPECT_FALSE(scroll->isScrollEnabled());
  // The plugin has two base classes, so its address as a delegate may differ from its own address;
  // the cast makes the two pointers comparable.
  EXPECT_EQ(scroll->delegate().get(), static_cast<uikit::ScrollViewDelegate*>(plugin.get()));
  // The plugin, as delegate, puts the offset back within this call, without a turn of the queue.
  scroll->setContentOffset({0, 120});  // the web view scrolls a field into view
  EXPECT_EQ(scroll->contentOffset(), (uikit::Point{0, 0}));

  call("setScroll", {{"isDisabled", false}});
  EXPECT_TRUE(scroll->isScrollEnabled());
  EXPECT_EQ(scroll->delegate(), nullptr);
  // The same value again schedules nothing: a change made meanwhile stays.
  scroll->setScrollEnabled(false);
  call("setScroll", {{"isDisabled", false}});
  EXPECT_FALSE(scroll->isScrollEnabled());
}

TEST_F(KeyboardFixture, LoadTakesTheKeyboardFromTheWebView) {
  start();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Observers are looked up by address; the count for each keyboard notification must be 0, which
  // leaves the plugin as the one that reacts to the keyboard.
  const void* view = bridge->view.get();
  for (const char* name : {uikit::kKeyboardWillHideNotification, uikit::kKeyboardWillShowNotification,
                           uikit::kKeyboardWillChangeFrameNotification, uikit::kKeyboardDidChangeFrameNotification})
    EXPECT_EQ(center.observerCount(view, name), 0u) << name;
  post(uikit::kKeyboardWillShowNotification, 300);
  EXPECT_EQ(bridge->view->keyboardAdjustments(), 0);
  EXPECT_EQ(bridge->view->scrollView()->contentInset(), uikit::EdgeInsets{});
}

TEST_F(KeyboardFixture, AGonePluginIgnoresPendingWork) {
  start();
  post(uikit::kKeyboardWillShowNotification, 300);
  post(uikit::kKeyboardWillHideNotification, 300);
  // The queue still holds a will-hide and a frame update. Work that outlives the plugin must find
  // it gone and do nothing, and the later post must find no observer left behind.
  plugin.reset();
  bridge->page.clear();
  main.advance(1);
  post(uikit::kKeyboardWillShowNotification, 300);
  EXPECT_TRUE(bridge->page.empty());
  EXPECT_EQ(webFrame().height(), 844);
}

}  // namespace
}  // namespace keyboard_test
