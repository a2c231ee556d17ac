// End-to-end: the desktop host shows the test pages one after another in
// one real web view; each page checks what it sees through the page API and
// reports. Runs under Xvfb (ctest label e2e).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plugin/message_codec.h"
#include "tests/support/test_support.h"

namespace {

// The host runs once over this whole list, and every test judges that one run. e2eRun passes the
// names to the host, reads its output line by line and files each JSON report under its page name.
// The tests then check the exit status, the saved file, the log lines and, through DesktopPage,
// each page's own report. A page added here must report under exactly the name in the list, or its
// test finds no report.
const char* const kPages[] = {
    "app.html",        "origin.html",    "geometry.html",       "statusbar.html", "appearance.html",
    "insets.html",     "focus.html",     "orientation.html",    "keyboard.html",  "devices.html",
    "filesystem.html", "lifecycle.html", "container_files.html"};

// The status is the raw value from pclose. The sandbox path stays empty if the host was never
// started.
struct E2eRun {
  std::map<std::string, ScriptObject> reports;
  std::string output;
  int status = -1;
  std::string sandbox;
};

// The static local runs the lambda on the first call only, so whichever test comes first waits for
// the host and the others reuse its result.
const E2eRun& e2eRun() {
  static const E2eRun run = [] {
    E2eRun r;
    const char* app = std::getenv("HYBRID_APP");
    const char* pages = std::getenv("E2E_PAGES");
    if (!app || !pages) return r;
    // Static, so that the folder outlives the lambda: a later test reads the saved file from it.
    static testing_support::TempDir sandbox;
    // The file the share page saves to files.
    std::filesystem::create_directories(sandbox.path() + "/tmp");
    std::ofstream(sandbox.path() + "/tmp/share-me.txt") << "shared";
    std::string list;
    // Builds "app.html,origin.html,geometry.html" and so on, with no comma before the first name.
    for (const char* page : kPages) list += std::string(list.empty() ? "" : ",") + page;
    std::string command = std::string("timeout 120 '") + app + "' --page '" + pages + "' --sandbox '" + sandbox.path() +
                          "' --config '" + pages + "/config.json' --e2e " + list;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return r;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, out)) {
      std::string line = buffer;
      r.output += line;
      auto parsed = parseMessage(line);
      // Other output, such as the haptic log lines, is skipped here but has already been kept in
      // the output text, where a test searches for it.
      if (!parsed || !parsed->is_object() || !parsed->contains("report")) continue;
      const auto& report = (*parsed)["report"];
      if (report.contains("page") && report["page"].is_string()) r.reports[report["page"].get<std::string>()] = report;
    }
    r.status = ::pclose(out);
    r.sandbox = sandbox.path();
    return r;
  }();
  return run;
}

TEST(DesktopE2e, HostRunsEveryPageAndExitsCleanly) {
  const auto& run = e2eRun();
  EXPECT_EQ(run.status, 0) << run.output;
  // Reports are keyed by page name, so a page reporting twice counts once and can't hide one that
  // stayed silent.
  EXPECT_EQ(run.reports.size(), std::size(kPages)) << run.output;
}

TEST(DesktopE2e, SaveToFilesCopiedTheFileIntoDocumentsShared) {
  const auto& run = e2eRun();
  // With an empty sandbox path the test would look in /Documents at the root of the file system.
  ASSERT_FALSE(run.sandbox.empty());
  std::ifstream saved(run.sandbox + "/Documents/Shared/share-me.txt");
  ASSERT_TRUE(saved.good()) << run.output;
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_EQ(text.str(), "shared");
  EXPECT_FALSE(std::filesystem::exists(run.sandbox + "/Documents/Shared/hostname"));
}

TEST(DesktopE2e, EveryPlayedHapticLeavesALogLine) {
  const auto& run = e2eRun();
  for (const char* line : {"haptic: impact light", "haptic: notification error", "haptic: selection"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

class DesktopPage : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopPage, ReportsNoFailures) {
  const auto& run = e2eRun();
  auto it = run.reports.find(GetParam());
  ASSERT_NE(it, run.reports.end()) << "no report; output:\n" << run.output;
  const auto& report = it->second;
  // A page that ran no checks has no failures either, so an empty failure list alone isn't enough.
  // A missing count is taken as 0.
  EXPECT_GT(report.value("checks", 0), 0);
  ASSERT_TRUE(report["failures"].is_array());
  // ADD_FAILURE doesn't stop the test, so one run lists every failed check of the page.
  for (const auto& failure : report["failures"])
    ADD_FAILURE() << failure.value("name", std::string("?")) << ": " << failure.value("detail", std::string());
}

// GoogleTest allows only letters, digits and underscores in these names, so the extension is cut:
// "container_files.html" becomes "container_files".
INSTANTIATE_TEST_SUITE_P(Pages, DesktopPage, ::testing::ValuesIn(kPages), [](const auto& info) {
  std::string name = info.param;
  return name.substr(0, name.find('.'));
});

}  // namespace
