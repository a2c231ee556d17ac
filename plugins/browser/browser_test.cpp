/*
 * Drives a Browser directly, without the plugin or a bridge, by calling its delegate methods as a
 * sheet would. The fixture records the raised events in order, and its virtual main queue holds
 * blocks until it is drained, so a test can look at the state before and after the popover
 * delegate is set. Since one sheet is allowed at a time, tests that prepare repeatedly must return
 * the browser to idle between rounds.
 */
#include "plugins/browser/browser.h"

#include <gtest/gtest.h>

#include "tests/support/virtual_main.h"

namespace {

using uikit::ModalPresentationStyle;

foundation::URL url(const std::string& text) { return foundation::URL::parse(text).value(); }

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() {
    browser->setBrowserEventDidOccur([this](BrowserEvent e) { events.push_back(e); });
  }
  std::shared_ptr<uikit::SafariViewController> sheet() {
    return std::dynamic_pointer_cast<uikit::SafariViewController>(browser->viewController());
  }

  testing_support::VirtualMain main;
  std::shared_ptr<Browser> browser = std::make_shared<Browser>();
  std::vector<BrowserEvent> events;
};

TEST(BrowserEventTest, RawValues) {
  EXPECT_EQ(browserEventFromRawValue(0), BrowserEvent::loaded);
  EXPECT_EQ(browserEventFromRawValue(1), BrowserEvent::finished);
  EXPECT_EQ(browserEventFromRawValue(2), std::nullopt);
  EXPECT_EQ(browserEventFromRawValue(-1), std::nullopt);
}

// The rejected entries include text with no scheme at all and a scheme that merely starts with
// https, so a prefix match would fail here.
TEST_F(BrowserTest, AcceptsOnlyHttpAndHttpsInAnyCase) {
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://example.com", true},       {"HTTPS://example.com/a", true}, {"http://example.com", true},
      {"HtTp://example.com", true},        {"file:///tmp/a.html", false},   {"ftp://example.com/f", false},
      {"mailto:a@example.com", false},     {"myapp://open", false},         {"example.com/page", false},
      {"https-evil://example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(browser->prepare(url(c.url), std::nullopt, ModalPresentationStyle::fullScreen), c.accepted);
    EXPECT_EQ(browser->viewController() != nullptr, c.accepted);
    // After an accepted URL the slot is full, and without this the next prepare would be refused
    // for that reason and not for its scheme.
    browser->cleanup();
  }
}

TEST_F(BrowserTest, PreparesOneSheetAtATime) {
  auto tint = uikit::Color::rgba(1, 0, 0);
  ASSERT_TRUE(browser->prepare(url("https://a.example"), tint, ModalPresentationStyle::fullScreen));
  auto first = sheet();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->url().absoluteString(), "https://a.example");
  EXPECT_EQ(first->preferredBarTintColor(), tint);
  EXPECT_EQ(first->modalPresentationStyle(), ModalPresentationStyle::fullScreen);
  EXPECT_EQ(first->delegate().get(), browser.get());

  // A valid URL is used so that only the occupied slot can explain the refusal.
  EXPECT_FALSE(browser->prepare(url("https://b.example"), std::nullopt, ModalPresentationStyle::fullScreen));
  EXPECT_EQ(sheet(), first);

  browser->cleanup();
  EXPECT_FALSE(browser->viewController());
  EXPECT_TRUE(events.empty()) << "cleanup raises nothing";
  browser->cleanup();  // idle: nothing happens
  EXPECT_TRUE(browser->prepare(url("https://b.example"), std::nullopt, ModalPresentationStyle::fullScreen));
}

TEST_F(BrowserTest, PopoverDelegateOnlyForThePopoverStyleAndOnlyOnTheMainQueue) {
  ASSERT_TRUE(browser->prepare(url("https://a.example"), std::nullopt, ModalPresentationStyle::popover));
  auto popover = sheet()->popoverPresentationController();
  ASSERT_TRUE(popover);
  EXPECT_FALSE(popover->delegate()) << "set by a main-queue block";
  main.drain();
  EXPECT_EQ(popover->delegate().get(), browser.get());
  browser->cleanup();

  ASSERT_TRUE(browser->prepare(url("https://a.example"), std::nullopt, ModalPresentationStyle::fullScreen));
  main.drain();
  EXPECT_FALSE(sheet()->popoverPresentationController());
  EXPECT_FALSE(sheet()->presentationDelegate());
}

TEST_F(BrowserTest, LoadedKeepsTheSheetAndEachFinishingCallbackReturnsToIdle) {
  using Finish = std::function<void(Browser&, uikit::SafariViewController&)>;
  std::pair<const char*, Finish> finishers[] = {
      {"done", [](Browser& b, uikit::SafariViewController& s) { b.safariViewControllerDidFinish(s); }},
      {"presentation dismissed",
       [](Browser& b, uikit::SafariViewController& s) { b.presentationControllerDidDismiss(s); }},
      {"popover dismissed",
       [](Browser& b, uikit::SafariViewController& s) { b.popoverPresentationControllerDidDismissPopover(s); }},
  };
  for (const auto& [name, finish] : finishers) {
    SCOPED_TRACE(name);
    // The browser and the event list are shared by the three rounds, so the list must start empty
    // for the exact comparison at the end.
    events.clear();
    ASSERT_TRUE(browser->prepare(url("https://a.example"), std::nullopt, ModalPresentationStyle::fullScreen));
    // Held here because finishing drops the browser's own reference, and the second finish still
    // needs a live sheet.
    auto s = sheet();
    browser->safariViewControllerDidCompleteInitialLoad(*s, false);
    EXPECT_EQ(sheet(), s) << "a load, even a failed one, changes nothing";
    finish(*browser, *s);
    EXPECT_FALSE(browser->viewController());
    finish(*browser, *s);  // nothing suppresses a second one
    EXPECT_EQ(events,
              (std::vector<BrowserEvent>{BrowserEvent::loaded, BrowserEvent::finished, BrowserEvent::finished}));
  }
}

TEST_F(BrowserTest, HandlerSeesTheSheetBeforeItIsClearedAndIsOptional) {
  bool sawSheet = false;
  // viewController takes the browser's mutex, so this would deadlock if the handler ran under the
  // lock.
  browser->setBrowserEventDidOccur([&](BrowserEvent) { sawSheet = browser->viewController() != nullptr; });
  ASSERT_TRUE(browser->prepare(url("https://a.example"), std::nullopt, ModalPresentationStyle::fullScreen));
  // The temporary pointer from sheet lives until the full expression ends, so the reference stays
  // valid although the browser lets go of the sheet meanwhile.
  browser->safariViewControllerDidFinish(*sheet());
  EXPECT_TRUE(sawSheet);

  // An empty std::function throws when called, so passing here shows that raise tests it first.
  browser->setBrowserEventDidOccur(nullptr);
  ASSERT_TRUE(browser->prepare(url("https://a.example"), std::nullopt, ModalPresentationStyle::fullScreen));
  browser->presentationControllerDidDismiss(*sheet());
  EXPECT_FALSE(browser->viewController());
}

}  // namespace
