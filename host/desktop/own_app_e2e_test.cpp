// End-to-end: a page folder of the user's own, outside the tree and without a
// copy of the page API module, run with --page as a new user would. Runs
// under Xvfb (ctest label e2e).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/uikit/screen.h"
#include "plugin/message_codec.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

// The page folder holds no travine.mjs; main.mjs imports it from /_travine/, which the host has to
// serve.
const char* const kIndex =
    "<!doctype html><meta charset=\"utf-8\"><title>Pebble</title>\n"
    "<script type=\"module\" src=\"main.mjs\"></script>\n";

// Line numbers matter: the test looks for them on stderr.
const char* const kMain =
    "import { App, Filesystem, Host } from '/_travine/travine.mjs';\n"  // 1
    "const out = {};\n"                                                 // 2
    "try {\n"                                                           // 3
    "  out.info = await App.getInfo();\n"                               // 4
    "  await Filesystem.writeFile({ path: 'hello.txt', directory: 'DOCUMENTS', data: 'hi', encoding: 'utf8' });\n"
    "  out.cssTop = "
    "getComputedStyle(document.documentElement).getPropertyValue('--travine-safe-area-inset-top').trim();\n"
    "  out.apiTop = Host.safeArea.top;\n"                                   // 7
    "  out.launch = (await App.getLaunchUrl()) ?? null;\n"                  // 8
    "  if (out.launch) out.opened = await new Promise((resolve) => {\n"     // 9
    "    setTimeout(() => App.addListener('appUrlOpen', resolve), 200);\n"  // 10
    "    setTimeout(() => resolve('no event'), 10000);\n"                   // 11
    "  });\n"                                                               // 12
    "  if (out.launch?.url?.startsWith('file:')) out.text = (await Filesystem.readFile({ path: out.launch.url, "
    "encoding: 'utf8' })).data;\n"                              // 13
    "} catch (e) { out.error = String(e); }\n"                  // 14
    "console.error('boom from the page');\n"                    // 15
    "Promise.reject(new Error('nope'));\n"                      // 16
    "await Host.log('result ' + JSON.stringify(out));\n"        // 17
    "location.href = 'https://elsewhere.example/page.html';\n"  // 18
    "setTimeout(() => Host.exit(7), 300);\n";                   // 19

const char* const kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>CFBundleDisplayName</key><string>Pebble Notes</string>\n"
    "<key>CFBundleIdentifier</key><string>org.example.pebble</string>\n"
    "<key>CFBundleShortVersionString</key><string>0.3.1</string>\n"
    "<key>CFBundleVersion</key><string>7</string>\n"
    "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
    "<array><string>pebble</string></array></dict></array>\n"
    "</dict></plist>\n";

// A status of -1 means the app was not started or did not exit normally. `result` stays null when
// no "result" line could be parsed, which is why tests assert is_object() before they read fields.
struct AppRun {
  int status = -1;
  std::string out, err;
  ScriptObject result;  // the page's "result" line
};

// A file that can't be opened reads as an empty string, so compare with the expected content to
// prove that it exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `onLine` sees each stdout line as it comes.
AppRun runApp(const std::string& args, const std::string& dataHome,
              const std::function<void(const std::string&)>& onLine = nullptr) {
  AppRun r;
  // HYBRID_APP names the binary under test. Without it the run comes back with status -1 and no
  // output, so the callers' checks fail; they are not skipped.
  const char* app = std::getenv("HYBRID_APP");
  if (!app) return r;
  // The folder is shared by all runs of this process, and the counter gives each run its own file
  // (stderr1, stderr2 and so on), so an earlier run's messages can't satisfy a later check.
  static testing_support::TempDir logs;
  static int n = 0;
  std::string errFile = logs.file("stderr" + std::to_string(++n));
  // Attended (a display, no CI): these runs end only as the page says. The
  // data and cache folders both lie in the test's own folder.
  std::string command = "env -u CI XDG_DATA_HOME='" + dataHome + "' XDG_CACHE_HOME='" + dataHome +
                        "/.cache' timeout 120 '" + app + "' " + args + " 2>'" + errFile + "'";
  // The pipe carries stdout alone, as the command sends stderr to its file. That keeps the streams
  // apart and leaves just one pipe to drain.
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return r;
  // A "result" line has to fit in this buffer: fgets() would hand a longer one over in pieces, and
  // the first piece would not parse.
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line = buffer;
    r.out += line;
    // Called while the app is still running, so a callback can change the page folder in the
    // middle of a run, as the --watch test does.
    if (onLine) onLine(line);
    if (line.starts_with("result ")) {
      // Skips the 7 characters of "result ". If a page logs several such lines, the last one that
      // parses is kept.
      auto parsed = parseMessage(line.substr(7));
      if (parsed) r.result = *parsed;
    }
  }
  // pclose() waits for the command to end, so the stderr file is complete when it is read below.
  // Its return value is a raw wait status and needs the macros to give the exit code.
  int raw = ::pclose(out);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = readFile(errFile);
  return r;
}

// What three runs of the same page left behind. They share one data home, and so one container.
// The folders are members because tests still look into them after the runs have ended.
struct OwnApp {
  testing_support::TempDir folder, dataHome;
  AppRun phone, pad, file;
  std::string fileUrl;  // the file the third run opens, as a file: URL
};

// Runs the app three times on the first call in a process and hands the same results to later
// callers. Tests that use it must not change the folders, since the others read them too.
const OwnApp& ownApp() {
  static const OwnApp* app = [] {
    auto* a = new OwnApp;
    std::string page = a->folder.path() + "/pebble";
    std::filesystem::create_directories(page);
    std::ofstream(page + "/index.html") << kIndex;
    std::ofstream(page + "/main.mjs") << kMain;
    std::ofstream(page + "/Info.plist") << kInfoPlist;
    // Starts cold with a URL, so the page takes the branch that waits for appUrlOpen. The app's
    // own limit of 60 s ends before the outer 120 s of runApp().
    a->phone = runApp("--page '" + page + "' --timeout 60 pebble://open/note?id=4", a->dataHome.path());
    // Has no URL, so `launch` is null and the page skips the wait. --trace and --quiet are there
    // for the trace test, which reads this run's stderr.
    a->pad = runApp("--page '" + page + "' --device pad --timeout 60 --trace --quiet", a->dataHome.path());
    // A file as the desktop hands it over: a path, here with a space in it.
    std::string note = a->folder.path() + "/my note.md";
    std::ofstream(note) << "# opened";
    // The same path as `note`, with the space written as %20 by hand; rename one and the other
    // must follow.
    a->fileUrl = "file://" + a->folder.path() + "/my%20note.md";
    a->file = runApp("--page '" + page + "' --timeout 60 '" + note + "'", a->dataHome.path());
    return a;
  }();
  return *app;
}

// The page catches its own exceptions into `error`, so that field is checked first to show the
// cause. The info object is compared whole: an extra field fails as well as a missing one.
TEST(OwnAppE2e, ThePageApiImportWorksAndGetInfoAnswersTheAppsOwnValues) {
  const auto& run = ownApp().phone;
  ASSERT_TRUE(run.result.is_object()) << run.out << run.err;
  EXPECT_FALSE(run.result.contains("error")) << run.result.dump();
  EXPECT_EQ(
      run.result["info"],
      (ScriptObject{{"name", "Pebble Notes"}, {"id", "org.example.pebble"}, {"build", "7"}, {"version", "0.3.1"}}));
}

// The 7 comes from the last line of main.mjs, so it also shows that the script ran to its end. It
// differs from the 2 and 3 that the host uses for refused arguments in the tests below.
TEST(OwnAppE2e, ThePagesOwnExitCodeIsTheProcesss) {
  EXPECT_EQ(ownApp().phone.status, 7) << ownApp().phone.err;
  EXPECT_EQ(ownApp().pad.status, 7) << ownApp().pad.err;
}

// 15 and 16 are lines of kMain as the page sees it, where neighbouring literals without a "\n"
// join into one line. Adding a page line above them shifts both numbers. The column after the
// colon is left open.
TEST(OwnAppE2e, ConsoleErrorAndUnhandledRejectionReachStderrWithTheirSourceLine) {
  const auto& err = ownApp().phone.err;
  EXPECT_NE(err.find("page error app://localhost/main.mjs:15:"), std::string::npos) << err;
  EXPECT_NE(err.find(": boom from the page\n"), std::string::npos) << err;
  EXPECT_NE(err.find("page rejection app://localhost/main.mjs:16:"), std::string::npos) << err;
  EXPECT_NE(err.find("unhandled rejection: Error: nope"), std::string::npos) << err;
}

// The page wrote hello.txt to DOCUMENTS, which must land under the identifier from Info.plist. The
// second check makes sure that no folder under a different, built-in id was created beside it.
TEST(OwnAppE2e, TheAppsContainerIsItsOwn) {
  const auto& app = ownApp();
  std::string container = app.dataHome.path() + "/org.example.pebble/Container";
  EXPECT_EQ(readFile(container + "/Documents/hello.txt"), "hi") << app.phone.err;
  EXPECT_FALSE(std::filesystem::exists(app.dataHome.path() + "/com.travine.demo"));
}

// Both values must equal the device profile's inset. %g drops trailing zeros, so 24.0 is expected
// as "24px" and 20.5 as "20.5px". The fallback of -1 stands for a missing field and can't pass for
// an inset.
TEST(OwnAppE2e, SafeAreaInsetTopReachesCssAndThePageApiOnPhoneAndPad) {
  struct Case {
    const char* device;
    const AppRun* run;
    double top;
  } cases[] = {{"phone", &ownApp().phone, uikit::DeviceProfile::phone().safeAreaInsets.top},
               {"pad", &ownApp().pad, uikit::DeviceProfile::pad().safeAreaInsets.top}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ASSERT_TRUE(c.run->result.is_object()) << c.run->err;
    EXPECT_EQ(c.run->result.value("apiTop", -1.0), c.top);
    char css[32];
    std::snprintf(css, sizeof css, "%gpx", c.top);
    EXPECT_EQ(c.run->result.value("cssTop", std::string()), css);
  }
}

// The page adds its listener 200 ms after it asked for the launch URL, so the event has to be held
// until someone listens. If it were lost, the page's 10 s timer would put the string "no event" in
// `opened`, and the is_object() check would fail.
TEST(OwnAppE2e, AColdLaunchUrlReachesGetLaunchUrlAndTheFirstAppUrlOpenListener) {
  const auto& result = ownApp().phone.result;
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["launch"], (ScriptObject{{"url", "pebble://open/note?id=4"}}));
  ASSERT_TRUE(result["opened"].is_object()) << result.dump();
  EXPECT_EQ(result["opened"].value("url", std::string()), "pebble://open/note?id=4");
  EXPECT_TRUE(ownApp().pad.result["launch"].is_null());
}

// The app was given a plain path, yet the page must see the encoded file: URL in both places.
// `text` is filled by reading that very URL, so it shows that the page can use what it was handed.
TEST(OwnAppE2e, AFileReachesThePageAsAFileUrlItCanRead) {
  const auto& app = ownApp();
  ASSERT_TRUE(app.file.result.is_object()) << app.file.out << app.file.err;
  EXPECT_EQ(app.file.result["launch"], (ScriptObject{{"url", app.fileUrl}}));
  ASSERT_TRUE(app.file.result["opened"].is_object()) << app.file.result.dump();
  EXPECT_EQ(app.file.result["opened"].value("url", std::string()), app.fileUrl);
  EXPECT_EQ(app.file.result.value("text", std::string()), "# opened") << app.file.result.dump();
}

// Info.plist declares `pebble` alone. The run has its own data home, so it leaves the shared
// container as it was.
TEST(OwnAppE2e, AUrlOfASchemeTheAppDoesNotDeclareIsRefused) {
  testing_support::TempDir dataHome;
  auto run = runApp("--page '" + ownApp().folder.path() + "/pebble' other://x", dataHome.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the app does not open other: URLs"), std::string::npos) << run.err;
}

// main.mjs sets location.href first and calls exit(7) from a timer 300 ms later. Had the view
// followed the link, that timer would have gone with the page and the status would not be 7.
TEST(OwnAppE2e, NavigationToAnotherOriginLeavesTheAppsView) {
  const auto& run = ownApp().phone;
  EXPECT_NE(run.out.find("navigation: opened in the system browser: https://elsewhere.example/page.html"),
            std::string::npos)
      << run.out;
  // The page stayed: it still ended the run itself.
  EXPECT_EQ(run.status, 7);
}

// The first path doesn't exist and the second is a real but empty folder, so each gets its own
// message under the same status of 3.
TEST(OwnAppE2e, AMissingFolderOrIndexExitsNonZeroWithAClearMessage) {
  testing_support::TempDir empty;
  struct Case {
    std::string page, message;
  } cases[] = {{empty.path() + "/nowhere", "does not exist"}, {empty.path(), "has no index.html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    auto run = runApp("--page '" + c.page + "'", empty.path());
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// getInfo is the first call the page makes, hence the number 1. The page also logs an error and
// leaves a rejection unhandled, and the phone run prints both, so their absence here is the work
// of --quiet.
TEST(OwnAppE2e, TraceShowsCallsWithTheirTimesAndQuietKeepsTheConsoleOff) {
  const auto& err = ownApp().pad.err;
  EXPECT_NE(err.find("trace: call 1 App.getInfo {}"), std::string::npos) << err;
  EXPECT_NE(err.find("trace: resolve 1 App.getInfo "), std::string::npos) << err;
  EXPECT_NE(err.find(" ms {\"name\":\"Pebble Notes\""), std::string::npos) << err;
  EXPECT_EQ(err.find("page error"), std::string::npos) << err;
  EXPECT_EQ(err.find("page rejection"), std::string::npos) << err;
}

// The first load finds no `seen` file, writes it and logs. The callback then touches the folder,
// and the reloaded page exits with 9 only if it can still read `seen`. Had the container been
// cleared, the page would just load as if for the first time and the status would differ.
TEST(OwnAppE2e, WatchReloadsOnAChangedFileAndKeepsTheContainer) {
  testing_support::TempDir folder, dataHome;
  folder.write("index.html", "<!doctype html><script type=\"module\" src=\"main.mjs\"></script>");
  // The first load leaves a file in the container; the reload finds it.
  folder.write("main.mjs",
               "import { Filesystem, Host } from '/_travine/travine.mjs';\n"
               "const seen = await Filesystem.readFile({ path: 'seen', directory: 'DATA', encoding: 'utf8' })\n"
               "  .then(() => true, () => false);\n"
               "if (seen) await Host.exit(9);\n"
               "await Filesystem.writeFile({ path: 'seen', directory: 'DATA', data: '1', encoding: 'utf8' });\n"
               "await Host.log('first load');\n");
  bool touched = false;
  auto run =
      runApp("--page '" + folder.path() + "' --watch --timeout 60", dataHome.path(), [&](const std::string& line) {
        // fgets() keeps the newline, so it is part of the comparison. The flag limits this to one
        // change, so a page that lost its container can't set off one reload after another.
        if (line == "first load\n" && !touched) {
          touched = true;
          folder.write("style.css", "body { color: red }");
        }
      });
  EXPECT_TRUE(touched) << run.out << run.err;
  EXPECT_EQ(run.status, 9) << run.out << run.err;
  EXPECT_NE(run.err.find("a page file changed; reloading"), std::string::npos) << run.err;
}

// In the first case the page holds the screenshot back with delayReady() and calls ready() after
// 2.5 s. In the second it says nothing and the host has to judge it idle. Neither page calls
// exit(), so a status of 0 also shows that the run ends by itself once the picture is saved.
TEST(OwnAppE2e, ScreenshotWaitsUntilThePageIsReadyOrIdle) {
  testing_support::TempDir folder, dataHome;
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      // Later than any fixed wait of 2 s.
      {"ready",
       "Host.delayReady();\nsetTimeout(async () => { await Host.log('calling ready'); Host.ready(); }, 2500);"},
      {"idle", "await Host.log('loaded');"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = folder.path() + "/" + c.name;
    std::filesystem::create_directories(page);
    std::ofstream(page + "/index.html") << "<!doctype html><script type=\"module\">\n"
                                           "import { Host } from '/_travine/travine.mjs';\n"
                                        << c.script << "\n</script>";
    std::string shot = folder.path() + "/" + c.name + ".png";
    auto run = runApp("--page '" + page + "' --screenshot '" + shot + "' --timeout 60", dataHome.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(shot));
    auto said = run.out.find(std::string(c.name) == "ready" ? "calling ready" : "loaded");
    auto saved = run.out.find("screenshot: " + shot);
    ASSERT_NE(said, std::string::npos) << run.out << run.err;
    ASSERT_NE(saved, std::string::npos) << run.out;
    // Both texts come from the same stream, so their positions give the order of events: a picture
    // taken too early would be announced before the page's own line.
    EXPECT_LT(said, saved);
  }
}

// The first script can't load, so it can't end the run. The second is a module of its own, reaches
// the API through window.Travine and exits with 6 after 800 ms, which leaves time for the error to
// be reported.
TEST(OwnAppE2e, AnImportOfTheModuleBesideThePageSaysWhereThePageApiIs) {
  testing_support::TempDir folder, dataHome;
  folder.write("index.html",
               "<!doctype html><script type=\"module\">import { Host } from './travine.mjs';</script>\n"
               "<script type=\"module\">setTimeout(() => window.Travine.Host.exit(6), 800);</script>");
  auto run = runApp("--page '" + folder.path() + "' --timeout 60", dataHome.path());
  EXPECT_EQ(run.status, 6) << run.err;
  // One line: the missing module, where it is imported, and where the page API is.
  EXPECT_NE(run.err.find("page module app://localhost/index.html:1:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cannot import ./travine.mjs: app://localhost/travine.mjs was not found (the page API is at "
                         "/_travine/travine.mjs, or import 'travine')"),
            std::string::npos)
      << run.err;
}

// Counts its runs in local storage and IndexedDB, then visits the server (an
// allowed origin) that sets a cookie and sends the view back to the app.
const char* const kStoringPage = R"(<!doctype html><script type="module">
import { Host } from '/_travine/travine.mjs';
if (location.search === '?back') {
  await Host.exit(0);
} else {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('notes', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('runs');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const request = (store) => new Promise((resolve, reject) => {
    store.onsuccess = () => resolve(store.result ?? null);
    store.onerror = () => reject(store.error);
  });
  const tx = db.transaction('runs', 'readwrite');
  const out = { local: localStorage.getItem('runs'), indexed: await request(tx.objectStore('runs').get('count')) };
  const runs = Number(out.local ?? 0) + 1;
  localStorage.setItem('runs', String(runs));
  tx.objectStore('runs').put(String(runs), 'count');
  await new Promise((resolve) => { tx.oncomplete = resolve; });
  await Host.log('result ' + JSON.stringify(out));
  const server = (await (await fetch('server.txt')).text()).trim();
  location.href = server + '/cookie?set=' + encodeURIComponent('runs=' + runs + '; Max-Age=86400; Path=/') +
    '&html=' + encodeURIComponent('<script>location.href = "app://localhost/index.html?back"<\/script>');
}
</script>)";

// Runs the page twice on the same folders, so the second run is a restart. The page reads its
// counters before it raises them: the first run prints null for both, and the second prints "1" if
// the stores were kept. The cookie follows the same pattern, set by the first visit to the server
// and sent back on the second.
TEST(OwnAppE2e, WhatThePageStoresSurvivesARestartUnlessTheConfigTurnsItOff) {
  testing_support::TestHttpServer server;
  struct Case {
    const char* name;
    bool persistent;
    bool sandbox;
    // What the second run reads back.
    ScriptObject second;
    std::string secondCookie;
  } cases[] = {
      {"kept under the data folders", true, false, {{"local", "1"}, {"indexed", "1"}}, "runs=1"},
      {"kept under --sandbox", true, true, {{"local", "1"}, {"indexed", "1"}}, "runs=1"},
      {"turned off", false, false, {{"local", nullptr}, {"indexed", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir folder, dataHome, sandbox;
    folder.write("index.html", kStoringPage);
    // The page fetches this file to learn the server's address, which isn't known until the server
    // is up.
    folder.write("server.txt", server.url(""));
    // Without the server among the allowed origins, the jump to it would open in the system
    // browser and the page would not come back to exit with 0.
    folder.write("config.json", "{\"app\": {\"id\": \"org.example.keeper\"}, \"allowedOrigins\": [\"" + server.url("") +
                                    "\"], \"persistentStorage\": " + (c.persistent ? "true" : "false") + "}");
    std::string args = "--page '" + folder.path() + "' --timeout 20";
    if (c.sandbox) args += " --sandbox '" + sandbox.path() + "'";
    // The server outlives the cases, so requests are counted from here. Each run adds one, the
    // visit to /cookie; server.txt comes from the page folder.
    size_t before = server.requests().size();
    auto first = runApp(args, dataHome.path());
    auto second = runApp(args, dataHome.path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(first.result, (ScriptObject{{"local", nullptr}, {"indexed", nullptr}})) << first.out;
    EXPECT_EQ(second.result, c.second) << second.out;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].header("Cookie"), "");
    EXPECT_EQ(requests[before + 1].header("Cookie"), c.secondCookie);
    // The store lies outside every root the file methods can name.
    std::string container = c.sandbox ? sandbox.path() : dataHome.path() + "/org.example.keeper/Container";
    std::string kept =
        c.sandbox ? sandbox.path() + "/HostState/WebData" : dataHome.path() + "/org.example.keeper/WebData";
    // Checked both ways: with storage turned off the folder must not even be created.
    EXPECT_EQ(std::filesystem::exists(kept), c.persistent) << kept;
    // The error code keeps a missing root from throwing: it ends the loop before the first step,
    // and a root that isn't there counts as empty. Folders are allowed, files are not.
    for (const char* root : {"Documents", "Library", "tmp"}) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(container + "/" + root, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory(ec)) ADD_FAILURE() << "a file in a root: " << it->path();
    }
    // runApp() points XDG_CACHE_HOME at .cache inside the data home. The sandboxed case is left
    // out, as this path applies to runs without --sandbox.
    if (!c.sandbox && c.persistent) {
      EXPECT_TRUE(std::filesystem::exists(dataHome.path() + "/.cache/org.example.keeper/WebCache"));
    }
  }
}

}  // namespace
