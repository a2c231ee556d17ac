/*
 * Checks webStorageDirectories against a table: each row gives a sandbox path and the two
 * switches, and expects an exact data folder but only the ending of the cache folder.
 */
#include "host/desktop/desktop_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Where the web view's store goes: beside the container, never inside a
// root the file methods reach, and nowhere for throwaway runs.
TEST(WebStorageDirectoriesTest, KeptBesideTheContainerOrNowhere) {
  testing_support::TempDir home;
  const char* before = std::getenv("XDG_DATA_HOME");
  // Copied at once, since the setenv below may invalidate the pointer getenv returned.
  std::string saved = before ? before : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  struct Case {
    const char* name;
    std::string sandbox;
    bool persistent, testRun;
    std::string data;  // empty: nothing kept
    std::string cacheEnd;
  } cases[] = {
      {"by app id", "", true, false, home.path() + "/org.example.a/WebData", "/org.example.a/WebCache"},
      {"under --sandbox", "/s/box", true, false, "/s/box/HostState/WebData", "/s/box/HostState/WebCache"},
      {"turned off", "", false, false, "", ""},
      {"turned off under --sandbox", "/s/box", false, false, "", ""},
      {"a test run", "/s/box", true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dirs = webStorageDirectories(c.sandbox, c.sandbox, "org.example.a", c.persistent, c.testRun);
    EXPECT_EQ(dirs.data, c.data);
    EXPECT_TRUE(dirs.cache.ends_with(c.cacheEnd)) << dirs.cache;
    // Data and cache go together: a row that keeps no data must have no cache folder either.
    EXPECT_EQ(dirs.cache.empty(), c.data.empty());
  }
  // A variable that was not set before is removed again, not left behind empty, so other tests in
  // this process see the environment they started with.
  if (before)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
