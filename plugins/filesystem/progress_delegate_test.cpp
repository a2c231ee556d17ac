/*
 * Runs each delegate callback on the test's thread, then on a second thread inside a death test,
 * and expects the abort message to name that callback.
 */
#include "plugins/filesystem/progress_delegate.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// The delegate's state is the delegate queue's alone: a callback from any
// other thread than the first one's aborts.
TEST(ProgressDelegateDeathTest, ACallbackFromASecondThreadAborts) {
  // This style runs the test binary afresh for the child instead of only forking, which matters
  // because threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto task = foundation::URLSession::sharedSession()->downloadTaskWithRequest(foundation::URLRequest{});
  const auto location = foundation::URL::fileURLWithPath("/tmp/x");
  const struct {
    const char* name;
    std::function<void(ProgressDelegate&)> callback;
  } cases[] = {
      {"didWriteData", [&](ProgressDelegate& d) { d.didWriteData(*task, 1, 1, 10); }},
      {"didFinishDownloadingToURL", [&](ProgressDelegate& d) { d.didFinishDownloadingToURL(*task, location); }},
      {"didCompleteWithError", [&](ProgressDelegate& d) { d.didCompleteWithError(*task, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int answers = 0;
    // A new delegate per case, so that each callback is tested as the first one its checker sees.
    ProgressDelegate delegate([&](const auto&, const auto&, const auto&) { ++answers; }, [](int64_t, int64_t) {});
    // Makes this thread the first one; without it the second thread's call would be the first and
    // nothing would abort.
    c.callback(delegate);
    EXPECT_DEATH(
        {
          std::thread other([&] { c.callback(delegate); });
          other.join();
        },
        std::string("ProgressDelegate::") + c.name + " ran off its queue");
  }
}

}  // namespace
