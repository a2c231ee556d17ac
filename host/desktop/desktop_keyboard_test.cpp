/*
 * Drives DesktopKeyboard on a virtual main queue and compares the notifications it causes with the
 * expected order, frames and durations. The fixture observes the four keyboard notifications and
 * appends each to a list, while a counter records how often the keyboard asks the page to blur.
 * Time moves only when a test advances it, so the debounce and the slide can be stepped through or
 * cut short exactly.
 */
#include "host/desktop/desktop_keyboard.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"
#include "platform/webkit/web_view.h"
#include "tests/support/virtual_main.h"

namespace {

struct Posted {
  std::string name;
  double height = 0, y = 0, duration = 0, time = 0;
};

class DesktopKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
    for (const char* name : {uikit::kKeyboardWillShowNotification, uikit::kKeyboardDidShowNotification,
                             uikit::kKeyboardWillHideNotification, uikit::kKeyboardDidHideNotification}) {
      foundation::NotificationCenter::defaultCenter().addObserver(
          static_cast<const void*>(this), name, nullptr, [this](const foundation::Notification& n) {
            Posted p{n.name};
            // Both the at() lookup and any_cast throw when a value is missing or of another type,
            // so a notification with an incomplete payload fails the test.
            auto frame = std::any_cast<uikit::Rect>(n.userInfo.at(uikit::kKeyboardFrameEndUserInfoKey));
            p.height = frame.height();
            p.y = frame.minY();
            p.duration = std::any_cast<double>(n.userInfo.at(uikit::kKeyboardAnimationDurationUserInfoKey));
            p.time = main.clock().now();
            posted.push_back(p);
          });
    }
  }
  void TearDown() override {
    // The keyboard and the view go first, then the queue is drained while the fixture's observer
    // is still registered, so tasks left over run against a live fixture. The profile is put back
    // because it is shared by the whole process.
    keyboard.reset();
    web.reset();
    main.drain();
    foundation::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
  }
  void makeKeyboard() {
    // Takes its size from the current profile, so a test that wants another device sets the
    // profile first. A second call replaces both the view and the keyboard.
    web = std::make_shared<webkit::WebView>(uikit::Screen::main().bounds());
    keyboard = std::make_unique<DesktopKeyboard>([this] { return web; }, [this] { ++blurs; });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : posted) out.push_back(p.name);
    return out;
  }

  testing_support::VirtualMain main;
  std::shared_ptr<webkit::WebView> web;
  std::unique_ptr<DesktopKeyboard> keyboard;
  std::vector<Posted> posted;
  int blurs = 0;
};

TEST_F(DesktopKeyboardTest, FocusBringsThePanelUpWithTheDevicesFrameAndDuration) {
  struct Case {
    const char* device;
    uikit::DeviceProfile profile;
    double height;
  };
  for (const auto& c :
       {Case{"phone", uikit::DeviceProfile::phone(), 291}, Case{"pad", uikit::DeviceProfile::pad(), 320}}) {
    SCOPED_TRACE(c.device);
    posted.clear();
    uikit::Device::setProfile(c.profile);
    makeKeyboard();
    keyboard->pageFocusChanged(true);
    ASSERT_EQ(names(), std::vector<std::string>{uikit::kKeyboardWillShowNotification});
    EXPECT_TRUE(web->isEditing());
    double screenHeight = uikit::Screen::main().bounds().height();
    EXPECT_EQ(posted[0].height, c.height);
    // The panel sits on the bottom edge: its top is the screen height less its own height.
    EXPECT_EQ(posted[0].y, screenHeight - c.height);
    EXPECT_EQ(posted[0].duration, 0.25);
    main.advance(0.25);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].name, uikit::kKeyboardDidShowNotification);
    EXPECT_EQ(posted[1].height, c.height);

    keyboard->pageFocusChanged(false);
    // The first step ends the debounce and brings will-hide; the second lets the slide finish and
    // brings did-hide.
    main.advance(DesktopKeyboard::kBlurDebounce);
    main.advance(0.25);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[2].name, uikit::kKeyboardWillHideNotification);
    EXPECT_EQ(posted[3].name, uikit::kKeyboardDidHideNotification);
    EXPECT_FALSE(keyboard->isShown());
    EXPECT_FALSE(uikit::Keyboard::isVisible());
    EXPECT_EQ(blurs, 0) << "the page took the focus away itself";
  }
}

TEST_F(DesktopKeyboardTest, MovingBetweenFieldsKeepsThePanelUp) {
  makeKeyboard();
  keyboard->pageFocusChanged(true);
  main.advance(0.5);
  keyboard->pageFocusChanged(false);
  // Half the debounce is 0.075 s, so the hide is still pending when focus returns and is
  // cancelled. The second focus finds the keyboard up and posts nothing.
  main.advance(DesktopKeyboard::kBlurDebounce / 2);
  keyboard->pageFocusChanged(true);
  main.advance(1);
  EXPECT_EQ(names(),
            (std::vector<std::string>{uikit::kKeyboardWillShowNotification, uikit::kKeyboardDidShowNotification}));
  EXPECT_TRUE(keyboard->isShown());
}

TEST_F(DesktopKeyboardTest, HideDuringTheSlideDropsTheDidShow) {
  makeKeyboard();
  keyboard->pageFocusChanged(true);
  keyboard->pageFocusChanged(false);
  // The hide fires at 0.15 s, before the did-show due at 0.25 s. By then the generation has moved
  // on, so that task posts nothing.
  main.advance(1);
  EXPECT_EQ(names(),
            (std::vector<std::string>{uikit::kKeyboardWillShowNotification, uikit::kKeyboardWillHideNotification,
                                      uikit::kKeyboardDidHideNotification}));
}

TEST_F(DesktopKeyboardTest, NativeHideTakesFocusOffThePageField) {
  makeKeyboard();
  keyboard->pageFocusChanged(true);
  main.advance(0.5);
  // The Keyboard plugin's "hide" ends editing on the web view.
  EXPECT_TRUE(web->endEditing(true));
  main.advance(0.5);
  // This time the keyboard did not start the hide itself, so it must ask the page to blur, and
  // only once.
  EXPECT_EQ(blurs, 1);
  EXPECT_FALSE(keyboard->isShown());
  // The page then reports the blur; nothing more is posted.
  keyboard->pageFocusChanged(false);
  main.advance(1);
  // The four are will-show, did-show, will-hide and did-hide; a late blur must not add a second
  // pair.
  EXPECT_EQ(posted.size(), 4u);
  // And a new focus brings it up again.
  keyboard->pageFocusChanged(true);
  EXPECT_EQ(posted.back().name, uikit::kKeyboardWillShowNotification);
}

TEST_F(DesktopKeyboardTest, FocusLeavingWhileDownPostsNothing) {
  makeKeyboard();
  // With the keyboard down no hide is even scheduled, so advancing the clock finds nothing to run.
  keyboard->pageFocusChanged(false);
  main.advance(1);
  EXPECT_TRUE(posted.empty());
}

}  // namespace
