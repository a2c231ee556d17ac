/*
 * Feeds argument lists to the host's flag parser and compares the resulting flags, or the exact
 * refusal text, with tables of cases. Parser tests go through parse(), which lays the arguments
 * out as main would receive them; the URL, scheme and CI helpers are called directly. The help
 * test walks the parser's own flag table, so a flag added there without a usage line fails. Two
 * tests change process-wide state, the working directory and CI, and put it back before they end.
 */
#include "host/host_flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// The program name is inserted before any pointer is taken, since growing the vector afterwards
// could leave argv dangling. argc leaves out the closing null: {"--page"} gives argc 2 and argv
// "hybrid-app", "--page", null. The flags own their strings, so they outlive args.
[[nodiscard]] std::expected<HostFlags, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "hybrid-app");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseHostFlags(static_cast<int>(args.size()), argv.data());
}

TEST(HostLauncher, AColdLaunchUrlComesAsAnArgumentOrWithOpenUrl) {
  for (const auto& args :
       {std::vector<std::string>{"pebble://open/x"}, std::vector<std::string>{"--open-url", "pebble://open/x"}}) {
    auto flags = parse(args);
    // error() is evaluated only when the assertion fails, which is the one time the result holds
    // an error.
    ASSERT_TRUE(flags.has_value()) << flags.error();
    EXPECT_EQ(flags->openUrls, std::vector<std::string>{"pebble://open/x"});
    EXPECT_FALSE(flags->headless);
  }
}

// Messages are compared whole, so rewording one in the parser means changing it here. Near
// neighbours pin the boundaries: "3x" fails although it starts with a number, "plainword" is a
// missing file, "/" exists but is a directory, and --dev-url under --headless gets the message of
// --dev.
TEST(HostLauncher, BadFlagsAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--page"}, "--page takes a folder"},
      {{"--log", "loud"}, "--log takes none or info"},
      {{"--timeout", "0"}, "--timeout takes seconds (more than 0)"},
      {{"--timeout", "3x"}, "--timeout takes seconds (more than 0)"},
      {{"--sheets", "maybe"}, "--sheets takes complete, cancel or fail"},
      {{"--sheets"}, "--sheets takes complete, cancel or fail"},
      {{"--headless", "--ci"}, "--ci needs the desktop host (drop --headless)"},
      {{"--device", "watch"}, "--device takes phone, pad or window"},
      {{"--orientation", "upside-down"}, "--orientation takes portrait or landscape"},
      {{"--appearance", "sepia"}, "--appearance takes light or dark"},
      {{"--headless", "--page", "web"}, "--page needs the desktop host (drop --headless)"},
      {{"--headless", "pebble://x"}, "a URL to open needs the desktop host (drop --headless)"},
      {{"--headless", "--new-instance"}, "--new-instance needs the desktop host (drop --headless)"},
      {{"--clock", "virtual"}, "--clock virtual needs --headless"},
      {{"--dev-url"}, "--dev-url takes a URL"},
      {{"--headless", "--dev"}, "--dev needs the desktop host (drop --headless)"},
      {{"--headless", "--dev-url", "http://127.0.0.1:5173/"}, "--dev needs the desktop host (drop --headless)"},
      {{"--bundle", "app", "--dev"}, "--dev runs an app from its folder, not a --bundle"},
      {{"--frobnicate"}, "unknown flag --frobnicate"},
      {{"plainword"}, "cannot open plainword: no such file"},
      {{"pebble://a b"}, "cannot open pebble://a b: not a URL"},
      {{"/"}, "cannot open /: not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto flags = parse(c.args);
    // Stops the test on a wrongly accepted case, because error() may not be read from a result
    // that holds flags.
    ASSERT_FALSE(flags.has_value());
    EXPECT_EQ(flags.error(), c.message);
  }
}

// The URL alone is enough to switch dev on; --dev need not be given with it.
TEST(HostLauncher, ADevUrlMakesADevRun) {
  auto flags = parse({"--dev-url", "http://127.0.0.1:5173/"});
  ASSERT_TRUE(flags.has_value()) << flags.error();
  EXPECT_TRUE(flags->dev);
  EXPECT_EQ(flags->devUrl, "http://127.0.0.1:5173/");
  auto plain = parse({});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->dev);
}

// What the desktop hands over for an entry's %U: URLs of the app's schemes,
// and files, which reach the page as file: URLs.
TEST(HostLauncher, FilesArriveAsFileUrlsAndUrlsAsWritten) {
  TempDir dir;
  dir.write("notes.md", "# x");
  // Both characters need encoding: the space becomes %20 and the percent sign %25, giving
  // "a%20b%25.txt".
  dir.write("a b%.txt", "x");
  dir.write("pebble:2.txt", "x");
  dir.write("-dash.txt", "x");
  // The folder has to exist for the path through "sub/.." to resolve on disk.
  std::filesystem::create_directory(dir.file("sub"));
  // Built by the URL class itself, so a temporary path that needs encoding is encoded in the
  // expected values too.
  std::string root = foundation::URL::fileURLWithPath(dir.path()).absoluteString();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  } cases[] = {
      {{dir.file("notes.md")}, {root + "/notes.md"}},
      {{dir.path() + "/./sub/../notes.md"}, {root + "/notes.md"}},
      {{dir.file("a b%.txt")}, {root + "/a%20b%25.txt"}},
      {{"pebble://open/x", dir.file("notes.md")}, {"pebble://open/x", root + "/notes.md"}},
      {{"--", dir.file("-dash.txt")}, {root + "/-dash.txt"}},
      {{"file:///tmp/x.md"}, {"file:///tmp/x.md"}},
  };
  for (const auto& c : cases) {
    // Traces the last argument, as the first can be a bare "--".
    SCOPED_TRACE(c.args.back());
    auto flags = parse(c.args);
    ASSERT_TRUE(flags.has_value()) << flags.error();
    EXPECT_EQ(flags->openUrls, c.urls);
  }
  // A file named like a URL is the file, when it is there.
  std::string cwd = std::filesystem::current_path().string();
  // The name must be given relative to the folder: with a full path in front, it would no longer
  // look like a URL with the scheme "pebble".
  std::filesystem::current_path(dir.path());
  auto named = launchUrlForArgument("pebble:2.txt");
  // Goes back before the assertions, since a failed ASSERT returns at once and would leave later
  // tests in the temporary folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(*named, root + "/pebble:2.txt");
}

// Malformed parts are skipped one by one and do not spoil the rest: the 5, the empty string, the 7
// and the "bad" that is no list drop out, while "Pebble" is lowered and the order of declaration
// is kept across entries.
TEST(HostLauncher, DeclaredSchemesComeFromTheUrlTypes) {
  struct Case {
    const char* info;
    std::vector<std::string> schemes;
  } cases[] = {
      {R"({})", {}},
      {R"({"CFBundleURLTypes": "pebble"})", {}},
      {R"({"CFBundleURLTypes": [{"CFBundleURLName": "x", "CFBundleURLSchemes": ["Pebble", "pebble-dev"]},
                               {"CFBundleURLSchemes": ["notes", 5, ""]}, 7, {"CFBundleURLSchemes": "bad"}]})",
       {"pebble", "pebble-dev", "notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(declaredUrlSchemes(nlohmann::json::parse(c.info)), c.schemes);
  }
}

TEST(HostLauncher, HelpListsEveryFlagTheParserTakes) {
  std::string usage = hostUsage();
  auto table = hostFlagTable();
  ASSERT_FALSE(table.empty());
  for (const auto& flag : table) {
    SCOPED_TRACE(flag.name);
    std::vector<std::string> args = {flag.name};
    if (flag.example) args.push_back(flag.example);
    auto parsed = parse(args);
    // The example must be accepted with no other flag beside it, so "virtual" could not serve for
    // --clock, which needs --headless.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    // A value-taking flag with nothing after it is refused, never read past the end.
    if (flag.example) {
      EXPECT_FALSE(parse({flag.name}).has_value());
    }
    // Every flag has its line (the short -h rides on --help's).
    if (std::string_view(flag.name) != "-h") {
      // The spaces on both sides keep a longer flag from standing in for a shorter one, as
      // --dev-url would for --dev.
      EXPECT_NE(usage.find(std::string(" ") + flag.name + " "), std::string::npos) << usage;
    }
  }
  // Nothing the table lacks is taken.
  EXPECT_FALSE(parse({"--no-such-flag"}).has_value());
}

TEST(HostLauncher, CiInTheEnvironmentMakesARunUnattendedUnlessItSaysNo) {
  const char* before = std::getenv("CI");
  // Copied because setenv and unsetenv below may invalidate the pointer from getenv; afterwards
  // the pointer is only tested for null.
  std::string saved = before ? before : "";
  struct Case {
    const char* value;  // null: unset
    bool ci;
  } cases[] = {{nullptr, false}, {"", false},    {"0", false}, {"false", false}, {"False", false},
               {"no", false},    {"true", true}, {"1", true},  {"yes", true},    {"woodpecker", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("CI", c.value, 1);
    else
      ::unsetenv("CI");
    // EXPECT rather than ASSERT, so a mismatch still reaches the restore below.
    EXPECT_EQ(ciEnvironment(), c.ci);
  }
  // Tells an unset CI from one set to an empty string, and restores either as it was.
  if (before)
    ::setenv("CI", saved.c_str(), 1);
  else
    ::unsetenv("CI");
}

// Passes each name from sheetPolicyName back through the parser, so the two spellings cannot drift
// apart.
TEST(HostLauncher, SheetsTakesEachPolicyByName) {
  for (auto policy : {SheetPolicy::complete, SheetPolicy::cancel, SheetPolicy::fail}) {
    SCOPED_TRACE(sheetPolicyName(policy));
    auto flags = parse({"--ci", "--sheets", sheetPolicyName(policy)});
    ASSERT_TRUE(flags.has_value()) << flags.error();
    EXPECT_TRUE(flags->ci);
    EXPECT_EQ(flags->sheets, policy);
  }
  // Without the flag the policy stays empty, which differs from an explicit "complete".
  EXPECT_FALSE(parse({}).value().sheets.has_value());
}

}  // namespace
