/*
 * Checks the mapping from a transfer's outcome to the callbacks that fire. It is a pure function,
 * so both tests run tables of cases and need no session. One table covers which callbacks fire,
 * the other how a body's path becomes the location's URL.
 */
#include "platform/foundation/finished_delivery.h"

#include <gtest/gtest.h>

namespace {

using namespace foundation;

// The table holds all eight combinations of handler, delegate and failure, with the expected flags
// written out rather than computed, so the test doesn't repeat the function's own logic.
TEST(FinishedDeliveryTest, AHandlerHearsAloneElseTheDelegateHearsInOrder) {
  const Error failure{kURLErrorDomain, -1001, "The request timed out."};
  const struct {
    const char* name;
    bool hasHandler, hasDelegate, failed;
    bool lastProgress, handler, didFinishDownloading, didComplete;
  } cases[] = {
      {"handler, succeeded", true, false, false, false, true, false, false},
      {"handler, failed", true, false, true, false, true, false, false},
      {"handler beside a delegate, succeeded", true, true, false, false, true, false, false},
      {"handler beside a delegate, failed", true, true, true, false, true, false, false},
      {"delegate, succeeded", false, true, false, true, false, true, true},
      {"delegate, failed", false, true, true, false, false, false, true},
      {"neither, succeeded", false, false, false, false, false, false, false},
      {"neither, failed", false, false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Error> error;
    if (c.failed) error = failure;
    auto delivery = finishedDelivery({c.hasHandler, c.hasDelegate, error, "/tmp/body"});
    EXPECT_EQ(delivery.lastProgress, c.lastProgress);
    EXPECT_EQ(delivery.handler, c.handler);
    EXPECT_EQ(delivery.didFinishDownloading, c.didFinishDownloading);
    EXPECT_EQ(delivery.didComplete, c.didComplete);
    EXPECT_EQ(delivery.error, error);
    // The location depends on success alone, so it is expected even where nobody hears of the
    // task.
    EXPECT_EQ(delivery.location.has_value(), !c.failed);
  }
}

TEST(FinishedDeliveryTest, TheLocationIsTheBodysFileURL) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/tmp/.body-1", "file:///tmp/.body-1"},
      {"/proc/self/fd/7", "file:///proc/self/fd/7"},
      {"/data/a b/part", "file:///data/a%20b/part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Passes no error, as a failed outcome would carry no location to check.
    auto delivery = finishedDelivery({false, true, std::nullopt, c.path});
    ASSERT_TRUE(delivery.location.has_value());
    EXPECT_EQ(delivery.location->absoluteString(), c.url);
  }
}

}  // namespace
