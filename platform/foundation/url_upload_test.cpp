#include "platform/foundation/url_upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include "platform/dispatch/clock.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TestHttpServer;

// The upload's idle timer runs on a virtual clock here: it comes due only
// when the test moves the clock.
TEST(URLUploadTest, ASilentServerEndsTheUploadOnceTheIdleTimeoutHasPassed) {
  TestHttpServer server;
  testing_support::TempDir folder;
  std::string file = folder.path() + "/a.txt";
  {
    std::ofstream out(file);
    out << "hello";
  }
  auto clock = std::make_shared<dispatch::VirtualClock>();
  foundation::UploadRequest upload;
  upload.request.url = server.url("/silent");
  upload.request.httpMethod = "PUT";
  // Far longer than the test may take: only the clock can bring it.
  upload.request.timeoutInterval = 1000;
  upload.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(upload.fd, 0);
  upload.size = 5;
  upload.clock = clock;
  auto done = std::make_shared<std::promise<std::expected<foundation::UploadResponse, foundation::Error>>>();
  auto outcome = done->get_future();
  foundation::startUpload(std::move(upload), nullptr, [done](auto result) { done->set_value(std::move(result)); });
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(20)));
  EXPECT_EQ(server.requests()[0].body, "hello");
  // Moved again while no answer comes: the last bytes may be counted as
  // moving only after the server saw them, which restarts the timer.
  for (int round = 0; round < 10 && outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++round) {
    clock->advance(1000.5);
    (void)outcome.wait_for(std::chrono::seconds(2));
  }
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the idle timer did not end it";
  auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, foundation::kURLErrorTimedOut);
  EXPECT_NE(result.error().description().find("timed out"), std::string::npos) << result.error().description();
}

}  // namespace
