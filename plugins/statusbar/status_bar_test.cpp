/*
 * Checks the status bar controller against a staged window, root view controller and web view.
 * Tests create the controller on a stage's bridge, drive it through its setters or by posting
 * notifications on the root view, then compare frames, visibility and the background view.
 * Visibility, style and animation change at once, while layout after hide, show or a size change
 * waits one tenth of a second on the virtual main queue. A stage also queues a first did-appear
 * that applies the configuration, so tests of later timing drain the queue first.
 */
#include "plugins/statusbar/status_bar.h"

#include <gtest/gtest.h>

#include "platform/uikit/status_bar_manager.h"
#include "plugins/statusbar/status_bar_fixture.h"
#include "tests/support/virtual_main.h"

using namespace statusbar_testing;
using testing_support::VirtualMain;
using uikit::Rect;

namespace {

// GoogleTest builds a new fixture object for each test, so queued work does not carry over. As a
// member, `main` is made before the stage and controller in a test body and outlives both.
class StatusBarTest : public ::testing::Test {
 protected:
  VirtualMain main;
};

TEST_F(StatusBarTest, WebViewOffsetFollowsBarHeightAndSafeArea) {
  // Without overlay the offset is the whole bar height. With overlay it is 0 or 20 and not the
  // difference of the two inputs: bar 44 gives 20 for inset 40 as well as for inset 24, and bar 20
  // over inset 0 gives 0.
  struct Case {
    bool overlay;
    double barHeight, topInset, offset;
  } cases[] = {
      {true, 47, 47, 0}, {true, 54, 59, 0},   {true, 44, 40, 20},  {true, 44, 24, 20},
      {true, 20, 0, 0},  {false, 20, 20, 20}, {false, 47, 47, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "overlay " << c.overlay << " bar " << c.barHeight << " inset " << c.topInset);
    // The geometry is set before the stage is built, so everything created there already sees the
    // case's bar height and inset.
    DeviceGeometry geometry(c.barHeight, c.topInset);
    Stage stage;
    auto bar = StatusBar::create(stage.bridge, {});
    // A stale frame must not leak into the result.
    stage.web()->setFrame(Rect::make(5, 5, 10, 10));
    // A controller made with the default configuration already overlays, and setting the same
    // value again does no layout. The overlay cases therefore call resizeWebView directly.
    if (c.overlay)
      bar->resizeWebView();
    else
      bar->setOverlaysWebView(false);
    // The offset is taken off the height too, so the bottom edge stays at 844: offset 20 gives y
    // 20 and height 824.
    EXPECT_EQ(stage.web()->frame(), Rect::make(0, c.offset, 390, 844 - c.offset));
    EXPECT_EQ(stage.root->view()->frame(), Rect::make(0, 0, 390, 844));
  }
}

TEST_F(StatusBarTest, BackgroundViewIsCreatedOnceAndReattached) {
  Stage stage;
  auto bar = StatusBar::create(stage.bridge, {});
  auto parent = stage.web()->superview();

  bar->setOverlaysWebView(false);
  auto first = bar->backgroundView;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->superview(), parent);
  EXPECT_EQ(first->frame(), Rect::make(0, 0, 390, 47));
  EXPECT_EQ(first->backgroundColor(), uikit::Color::black());
  EXPECT_EQ(first->autoresizingMask(), 34u);
  EXPECT_FALSE(first->isHidden());

  // Going back to overlay detaches the background view but keeps the object, so its colour and
  // identity survive until it is needed again.
  bar->setOverlaysWebView(true);
  EXPECT_EQ(bar->backgroundView, first);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));

  bar->setOverlaysWebView(false);
  EXPECT_EQ(bar->backgroundView, first);
  EXPECT_EQ(first->superview(), parent);
  // Comparing pointers over the parent's children catches a view that was inserted a second time
  // instead of being moved.
  size_t copies = 0;
  for (const auto& v : parent->subviews()) copies += v == first;
  EXPECT_EQ(copies, 1u);
}

TEST_F(StatusBarTest, BackgroundViewStartsHiddenWhileTheBarIsHidden) {
  Stage stage;
  auto bar = StatusBar::create(stage.bridge, {});
  // The bar is hidden before the first layout, so the background view has to pick up the hidden
  // state when it is created and not from a later hide call.
  stage.root->visible = false;
  bar->setOverlaysWebView(false);
  ASSERT_NE(bar->backgroundView, nullptr);
  EXPECT_TRUE(bar->backgroundView->isHidden());
  EXPECT_EQ(bar->backgroundView->frame(), Rect{});
  // A hidden bar has no height to make room for.
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));
}

TEST_F(StatusBarTest, SameOverlayValueChangesNothing) {
  Stage stage;
  auto bar = StatusBar::create(stage.bridge, {});
  // This odd frame is a marker: a layout pass would replace it, so finding it unchanged proves
  // that none ran.
  stage.web()->setFrame(Rect::make(1, 2, 3, 4));
  bar->setOverlaysWebView(true);
  EXPECT_EQ(stage.web()->frame(), Rect::make(1, 2, 3, 4));
  EXPECT_EQ(bar->backgroundView, nullptr);
}

TEST(StatusBarHex, FormatsComponents) {
  // Components are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 80, 1.7
  // gives FF and -0.2 gives 00. Alpha is left out only when it is 1 after clamping, so 1.4 adds
  // nothing, while 0.999 rounds to FF and is still written.
  struct Case {
    uikit::Color color;
    std::optional<std::string> text;
  } cases[] = {
      {uikit::Color::black(), "#000000"},
      {uikit::Color::rgba(1, 0, 0, 0.5), "#FF000080"},
      {uikit::Color::rgba(1, 0, 0, 0.999), "#FF0000FF"},
      {uikit::Color::rgba(1.7, -0.2, 0.5, 1.4), "#FF0080"},
      {uikit::Color::rgba(0x12 / 255.0, 0xAB / 255.0, 0xEF / 255.0, 0), "#12ABEF00"},
      {uikit::Color::withoutComponents(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(hex(c.color), c.text);
  }
}

TEST(StatusBarNames, StylesAndAnimations) {
  // Style names match in any letter case, and unknown or empty text falls back to the default.
  // DARK selects light content and LIGHT dark content, so `name` is the short form reported back,
  // not the enumerator's own name.
  struct StyleCase {
    const char* text;
    StatusBarStyle style;
    const char* name;
  } styles[] = {
      {"DARK", StatusBarStyle::lightContent, "DARK"},       {"lightContent", StatusBarStyle::lightContent, "DARK"},
      {"Light", StatusBarStyle::darkContent, "LIGHT"},      {"DARKCONTENT", StatusBarStyle::darkContent, "LIGHT"},
      {"default", StatusBarStyle::defaultStyle, "DEFAULT"}, {"Sepia", StatusBarStyle::defaultStyle, "DEFAULT"},
      {"", StatusBarStyle::defaultStyle, "DEFAULT"},
  };
  for (const auto& c : styles) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(styleFromString(c.text), c.style);
    EXPECT_EQ(styleName(styleFromString(c.text)), c.name);
  }
  // A missing style reads the same as the default one.
  EXPECT_EQ(styleName(std::nullopt), "DEFAULT");

  // Unlike styles, animation names must match exactly: "Slide" and "none" end up as fade, just
  // like empty text.
  struct AnimationCase {
    const char* text;
    StatusBarAnimation animation;
  } animations[] = {{"NONE", StatusBarAnimation::none},  {"SLIDE", StatusBarAnimation::slide},
                    {"FADE", StatusBarAnimation::fade},  {"fade", StatusBarAnimation::fade},
                    {"Slide", StatusBarAnimation::fade}, {"none", StatusBarAnimation::fade},
                    {"", StatusBarAnimation::fade}};
  for (const auto& c : animations) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(animationFromString(c.text), c.animation);
  }
}

TEST_F(StatusBarTest, HideAndShowLayOutOneTenthOfASecondLater) {
  Stage stage;
  // Left in the queue, that did-appear would run inside the advances below and lay the views out
  // early, hiding the delay under test.
  main.drain();  // past the first did-appear
  auto bar = StatusBar::create(stage.bridge, {});
  bar->setOverlaysWebView(false);
  auto background = bar->backgroundView;

  bar->hide("SLIDE");
  EXPECT_FALSE(stage.root->visible);
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::slide);
  // The root already reports the bar as hidden, yet the web view keeps its old place: y 47 and
  // height 844 - 47 = 797.
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
  main.advance(0.05);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
  EXPECT_NE(background->superview(), nullptr);
  // The two steps of 0.05 add up to the 0.1 second delay, so the layout falls due exactly here.
  main.advance(0.05);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));
  EXPECT_EQ(background->superview(), nullptr);
  EXPECT_TRUE(background->isHidden());

  // Showing runs the same two stages in reverse: visibility flips at once, and the background view
  // returns with the delayed layout.
  bar->show("NONE");
  EXPECT_TRUE(stage.root->visible);
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::none);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 0, 390, 844));
  main.advance(0.1);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
  EXPECT_EQ(background->superview(), stage.web()->superview());
  EXPECT_FALSE(background->isHidden());
  EXPECT_EQ(background->frame(), Rect::make(0, 0, 390, 47));
}

TEST_F(StatusBarTest, ShowWhenShownAndHideWhenHiddenOnlySetTheAnimation) {
  Stage stage;
  main.drain();
  auto bar = StatusBar::create(stage.bridge, {});
  bar->show("SLIDE");
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::slide);
  // An empty delayed queue shows that no layout was scheduled, since the visibility did not
  // change.
  EXPECT_EQ(main.queue().delayedCount(), 0u);

  // Visibility is changed on the root directly, so the hide below finds the bar already hidden.
  stage.root->visible = false;
  bar->hide("NONE");
  EXPECT_EQ(stage.root->animation, StatusBarAnimation::none);
  EXPECT_FALSE(stage.root->visible);
  EXPECT_EQ(main.queue().delayedCount(), 0u);
}

TEST_F(StatusBarTest, SizeTransitionRelaysOutLater) {
  Stage stage;
  main.drain();  // past the first did-appear
  auto bar = StatusBar::create(stage.bridge, {});
  bar->setOverlaysWebView(false);
  // The window turns to 844 by 390 before the notification, but the old sizes must hold until the
  // delay has passed.
  stage.window->setFrame(Rect::make(0, 0, 844, 390));
  stage.root->post(ViewWillTransitionNotification);
  EXPECT_EQ(bar->backgroundView->frame(), Rect::make(0, 0, 390, 47));
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
  main.advance(0.1);
  EXPECT_EQ(bar->backgroundView->frame(), Rect::make(0, 0, 844, 47));
  // The new height is 390 - 47 = 343, as the bar height stays 47 in this geometry.
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 844, 343));
  EXPECT_EQ(stage.root->view()->frame(), Rect::make(0, 0, 844, 390));
}

TEST_F(StatusBarTest, ConfigurationAppliesAtEveryDidAppearNotAtCreation) {
  Stage stage;
  StatusBarConfig config{false, uikit::Color::white(), StatusBarStyle::darkContent};
  auto bar = StatusBar::create(stage.bridge, config);
  // Creation only registers for notifications: the root keeps its default style and the controller
  // still overlays although the configuration says otherwise.
  EXPECT_EQ(stage.root->style, StatusBarStyle::defaultStyle);
  EXPECT_TRUE(bar->isOverlayingWebview);
  EXPECT_EQ(bar->backgroundView, nullptr);

  main.drain();  // the window's first did-appear
  EXPECT_EQ(stage.root->style, StatusBarStyle::darkContent);
  ASSERT_NE(bar->backgroundView, nullptr);
  EXPECT_EQ(bar->backgroundView->backgroundColor(), uikit::Color::white());
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));

  // These three runtime changes each differ from the configuration, so the next did-appear has
  // something to undo in every setting.
  bar->setStyle(StatusBarStyle::lightContent);
  bar->setBackgroundColor(uikit::Color::rgba(1, 0, 0));
  bar->setOverlaysWebView(true);
  // A further appearance applies the configuration again, and it wins over values set in between.
  stage.root->viewDidAppear(false);
  EXPECT_EQ(stage.root->style, StatusBarStyle::darkContent);
  EXPECT_EQ(bar->backgroundView->backgroundColor(), uikit::Color::white());
  EXPECT_EQ(bar->getInfo().color, "#FFFFFF");
  EXPECT_FALSE(bar->isOverlayingWebview);
  EXPECT_EQ(stage.web()->frame(), Rect::make(0, 47, 390, 797));
}

TEST_F(StatusBarTest, TapBecomesWindowStatusTap) {
  Stage stage;
  auto bar = StatusBar::create(stage.bridge, {});
  stage.root->post(StatusBarTappedNotification);
  // Exactly one event proves that the tap is forwarded once, and it carries no data.
  ASSERT_EQ(stage.bridge->pageEvents.size(), 1u);
  EXPECT_EQ(stage.bridge->pageEvents[0].name, "statusTap");
  EXPECT_EQ(stage.bridge->pageEvents[0].target, "window");
  EXPECT_EQ(stage.bridge->pageEvents[0].data, std::nullopt);
}

TEST_F(StatusBarTest, EachControllerHearsOnlyItsOwnRootView) {
  Stage a("a"), b("b");
  // Both controllers get the same non-default configuration, so if the first one reacted to the
  // other's notifications, its style and overlay state would visibly change.
  StatusBarConfig config{false, uikit::Color::white(), StatusBarStyle::lightContent};
  auto barA = StatusBar::create(a.bridge, config);
  auto barB = StatusBar::create(b.bridge, config);
  // Only the second root appears. The queue is not drained, so the first stage's own did-appear
  // cannot blur the result.
  b.root->viewDidAppear(false);
  b.root->post(StatusBarTappedNotification);
  EXPECT_TRUE(barA->isOverlayingWebview);
  EXPECT_EQ(a.root->style, StatusBarStyle::defaultStyle);
  EXPECT_TRUE(a.bridge->pageEvents.empty());
  EXPECT_FALSE(barB->isOverlayingWebview);
  EXPECT_EQ(b.bridge->pageEvents.size(), 1u);
}

TEST_F(StatusBarTest, GoneControllerAndGoneBridgeDoNothing) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  {
    Stage stage;
    size_t before = center.observerCount();
    auto bar = StatusBar::create(stage.bridge, {});
    // Each controller adds three observers to the shared center, and destroying it must take all
    // three away again.
    EXPECT_EQ(center.observerCount(), before + 3);
    // Both this hide and the transition below leave delayed layouts pending when the controller is
    // destroyed.
    bar->hide("FADE");
    stage.root->post(ViewWillTransitionNotification);
    stage.web()->setFrame(Rect::make(1, 2, 3, 4));
    bar.reset();
    EXPECT_EQ(center.observerCount(), before);
    // One second is well past the delay, so the pending work comes due here and must find its
    // controller gone; the marker frame shows whether it touched the web view.
    main.advance(1);
    EXPECT_EQ(stage.web()->frame(), Rect::make(1, 2, 3, 4));
  }

  // The temporary stage dies at the end of this statement and leaves the bridge held only from
  // here. Resetting it below ends the bridge, provided that the controller keeps no owning
  // reference.
  auto bridge = Stage().bridge;
  auto bar = StatusBar::create(bridge, {});
  bridge.reset();
  bar->setOverlaysWebView(false);
  bar->show("SLIDE");
  // With no bridge left the answers are fallbacks: default style, not visible, height 0. Overlay
  // and colour still come from the controller, so the value set above shows.
  auto info = bar->getInfo();
  EXPECT_EQ(info.style, "DEFAULT");
  EXPECT_EQ(info.visible, false);
  EXPECT_EQ(info.height, 0.0);
  EXPECT_EQ(info.overlays, false);
  EXPECT_EQ(info.color, "#000000");
  ASSERT_NE(bar->backgroundView, nullptr);
  EXPECT_TRUE(bar->backgroundView->isHidden());
  EXPECT_EQ(main.queue().delayedCount(), 0u);
}

// This test has no fixture, so it makes its own virtual main queue, before the stage that posts to
// it.
TEST(StatusBarManager, FrameSpansKeyWindowUnlessItsRootHidesTheBar) {
  VirtualMain main;
  DeviceGeometry geometry(54, 59);
  Stage stage;
  auto manager = stage.scene->statusBarManager();
  // Asking the scene twice must give the same manager.
  EXPECT_EQ(manager, stage.scene->statusBarManager());
  EXPECT_EQ(manager->statusBarFrame(), Rect::make(0, 0, 390, 54));
  stage.window->setFrame(Rect::make(0, 0, 600, 400));
  // The width follows the window, while the height stays the 54 of the geometry.
  EXPECT_EQ(manager->statusBarFrame(), Rect::make(0, 0, 600, 54));
  stage.root->visible = false;
  EXPECT_TRUE(manager->isStatusBarHidden());
  EXPECT_EQ(manager->statusBarFrame(), Rect{});
}

}  // namespace
