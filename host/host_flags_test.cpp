/*
 * Checks the flag parser through command lines built in memory, so no process is started. The
 * helper turns a list of words into an argv, and the tests look at the resulting flags, the exact
 * error text, or the usage text beside the parser's verdict.
 */
#include "host/host_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

[[nodiscard]] std::expected<HostFlags, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "hybrid-app");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so the list must not change from here until the
  // parser returns. The closing null is left out of argc, as in a real main.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseHostFlags(static_cast<int>(args.size()), argv.data());
}

TEST(HostLauncher, AColdLaunchUrlComesAsAnArgumentOrWithOpenUrl) {
  for (const auto& args :
       {std::vector<std::string>{"pebble://open/x"}, std::vector<std::string>{"--open-url", "pebble://open/x"}}) {
    auto flags = parse(args);
    ASSERT_TRUE(flags.has_value()) << flags.error();
    EXPECT_EQ(flags->openUrl, "pebble://open/x");
    EXPECT_FALSE(flags->headless);
  }
}

TEST(HostLauncher, BadFlagsAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--page"}, "--page takes a folder"},
      {{"--log", "loud"}, "--log takes none or info"},
      {{"--timeout", "0"}, "--timeout takes seconds (more than 0)"},
      {{"--timeout", "3x"}, "--timeout takes seconds (more than 0)"},
      {{"--device", "watch"}, "--device takes phone or pad"},
      {{"--headless", "--page", "web"}, "--page needs the desktop host (drop --headless)"},
      {{"--headless", "pebble://x"}, "a URL to open needs the desktop host (drop --headless)"},
      {{"--clock", "virtual"}, "--clock virtual needs --headless"},
      {{"--frobnicate"}, "unknown flag --frobnicate"},
      {{"plainword"}, "unknown flag plainword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto flags = parse(c.args);
    // A wrongly accepted flag ends the test here, because error() may only be read when there is
    // no value.
    ASSERT_FALSE(flags.has_value());
    EXPECT_EQ(flags.error(), c.message);
  }
}

TEST(HostLauncher, HelpListsEveryFlagTheParserTakes) {
  std::string usage = hostUsage();
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"--headless"}},     {{"--clock", "real"}}, {{"--sandbox", "s"}},    {{"--config", "c"}},
               {{"--info", "i"}},    {{"--device", "pad"}}, {{"--page", "p"}},       {{"--screenshot", "f"}},
               {{"--tour"}},         {{"--e2e", "a.html"}}, {{"--open-url", "x:y"}}, {{"--watch"}},
               {{"--inspect"}},      {{"--quiet"}},         {{"--trace"}},           {{"--log", "info"}},
               {{"--timeout", "5"}}, {{"--help"}},          {{"--version"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_TRUE(parse(c.args).has_value());
    // The spaces on both sides make the match a whole word: "[--quiet]" in the usage would not
    // count, " --quiet " does. A new flag needs its own row above to be covered.
    EXPECT_NE(usage.find(" " + c.args.front() + " "), std::string::npos) << usage;
  }
}

}  // namespace
