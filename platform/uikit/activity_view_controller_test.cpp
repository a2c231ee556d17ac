/*
 * Checks when and how often the share sheet reports its outcome, and that its style follows the
 * device. The fixture presents a sheet whose handler appends to outcomes, and draining the virtual
 * main queue lets pending presentations and dismissals complete, so each test can look at the
 * state before and after that point.
 */
#include "platform/uikit/activity_view_controller.h"

#include <gtest/gtest.h>

#include "platform/uikit/screen.h"
#include "tests/support/virtual_main.h"

namespace {

struct Outcome {
  std::optional<std::string> type;
  bool completed;
  bool error;
};

class ActivityViewControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<uikit::ActivityViewController> presentSheet() {
    auto sheet = std::make_shared<uikit::ActivityViewController>(std::vector<uikit::ActivityItem>{"hi"},
                                                                 std::vector<std::string>{});
    // The handler captures the fixture, so outcomes must outlive any sheet that has yet to report.
    sheet->setCompletionWithItemsHandler([this](const std::optional<std::string>& type, bool completed,
                                                const std::vector<std::any>&,
                                                const std::optional<foundation::Error>& error) {
      outcomes.push_back({type, completed, error.has_value()});
    });
    root->present(sheet, true, nullptr);
    main.drain();
    return sheet;
  }

  testing_support::VirtualMain main;
  std::shared_ptr<uikit::ViewController> root = std::make_shared<uikit::ViewController>();
  std::vector<Outcome> outcomes;
};

TEST_F(ActivityViewControllerTest, OutcomeRunsOnceAfterTheSheetIsDismissed) {
  auto sheet = presentSheet();
  ASSERT_TRUE(sheet->finish("mail", true, std::nullopt));
  EXPECT_TRUE(outcomes.empty()) << "after the dismissal";
  // Refused although the handler has not run yet: the first finish() claims the outcome at once,
  // not when the dismissal ends.
  EXPECT_FALSE(sheet->finish(std::nullopt, false, std::nullopt));
  main.drain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].type, "mail");
  EXPECT_TRUE(outcomes[0].completed);
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_FALSE(sheet->hasCompletionHandler()) << "released once run";
}

TEST_F(ActivityViewControllerTest, TakenAwayWithoutAnOutcomeCountsAsCancelled) {
  using Remove = std::function<void(uikit::ViewController&)>;
  std::pair<const char*, Remove> removals[] = {
      {"presenter dismissed", [](uikit::ViewController& r) { r.dismiss(true, nullptr); }},
      {"swiped away", [](uikit::ViewController& r) { r.detachPresented(); }},
  };
  for (const auto& [name, remove] : removals) {
    SCOPED_TRACE(name);
    // Both removals share one fixture, so the first pass's outcome must go before the second is
    // counted.
    outcomes.clear();
    // Only a weak reference is kept; the returned shared_ptr dies with this statement, so a sheet
    // still alive at the end of the pass would mean something else holds it.
    std::weak_ptr<uikit::ActivityViewController> weak = presentSheet();
    remove(*root);
    main.drain();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].completed);
    EXPECT_FALSE(outcomes[0].type);
    EXPECT_FALSE(outcomes[0].error);
    EXPECT_TRUE(weak.expired()) << "released after it disappeared";
  }
}

TEST_F(ActivityViewControllerTest, PopoverOnPadOnly) {
  uikit::Device::setProfile(uikit::DeviceProfile::pad());
  uikit::ActivityViewController onPad({"x"}, {});
  // Switching back before the checks shows that onPad keeps the style picked at construction, and
  // leaves the global profile on phone for later tests.
  uikit::Device::setProfile(uikit::DeviceProfile::phone());
  uikit::ActivityViewController onPhone({"x"}, {});
  EXPECT_TRUE(onPad.popoverPresentationController());
  EXPECT_FALSE(onPhone.popoverPresentationController());
}

}  // namespace
