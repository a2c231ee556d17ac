// A Filesystem plugin driven without a host has no one to send its requests:
// each is refused with a message, nothing is written and nothing crashes.
#include <gtest/gtest.h>

#include <string>

#include "plugin/bridge_services.h"
#include "plugins/filesystem/file_api_test_fixture.h"

namespace {

TEST_F(FileApiTest, WithoutTheHostsServicesRequestsAreRefused) {
  ASSERT_FALSE(bridgeServices()) << "no host installs its services in plugin tests";
  write("Documents/up.txt", "x");
  const struct {
    const char* method;
    ScriptObject options;
  } cases[] = {
      {"downloadFile", {{"url", "http://127.0.0.1:1/x"}, {"path", "down.txt"}, {"directory", "DOCUMENTS"}}},
      {"uploadFile", {{"url", "http://127.0.0.1:1/x"}, {"path", "up.txt"}, {"directory", "DOCUMENTS"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto answer = settle(c.method, c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.message, kNoHttpMessage);
  }
  EXPECT_FALSE(exists("Documents/down.txt"));
}

}  // namespace
