// End-to-end: unattended runs, as CI runs a page: each fault a page can
// have, run with CI set under the test's virtual display and with no display
// at all, must end the run by itself with its own status and one stderr line
// that says what and where. Also the share-sheet policy, the inspector's hold
// on a run and a runtime whose folders cannot be written. Runs under Xvfb
// (ctest label e2e).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The script sits on the page as a module, so main.mjs may import and await at its top level.
// Positions in the expected errors refer to main.mjs, not to this text.
const char* const kIndex =
    "<!doctype html><meta charset=\"utf-8\">\n<script type=\"module\" src=\"main.mjs\"></script>\n";

// What one command left behind. A status of -1 stands for a command that never started or that a
// signal ended, so it can't be mistaken for an exit status, which runs from 0 to 255.
struct Run {
  int status = -1;
  std::string out, err;
};

// Quotes for the shell without escaping: the text must hold no single quote of its own, or the
// command line falls apart.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// How a run is unattended.
enum class Mode { ciEnvironment, ciFlag, noDisplay };

const char* modeName(Mode mode) {
  return mode == Mode::ciEnvironment ? "CI set, display" : mode == Mode::ciFlag ? "--ci, display" : "no display";
}

// Builds the command line of one run. The stderr redirect has to stay the last thing in it:
// runAll() looks for the last " 2>" and puts its own log file there, so callers that go through
// runAll() pass any placeholder for `errFile`.
std::string commandFor(Mode mode, const std::string& app, const std::string& args, const std::string& dataHome,
                       const std::string& errFile) {
  // CI is removed first, since the tests may themselves run under CI; then only `mode` decides
  // whether the app sees it. The -u options must come before the assignments, as env reads its
  // options first.
  std::string env = "env -u CI ";
  if (mode == Mode::noDisplay) env += "-u DISPLAY -u WAYLAND_DISPLAY ";
  env += "XDG_DATA_HOME=" + shellQuoted(dataHome) + " ";
  if (mode == Mode::ciEnvironment) env += "CI=true ";
  // Both forms begin and end with a space, which keeps the program, the flag and `args` apart.
  std::string flags = mode == Mode::ciFlag ? " --ci " : " ";
  // The outer time-out only guards the test: every run must end by itself.
  return env + "timeout 150 " + shellQuoted(app) + flags + args + " 2>" + shellQuoted(errFile);
}

// Starts every command at once (a few at a time), then gathers each.
std::vector<Run> runAll(const std::vector<std::string>& commands, const testing_support::TempDir& logs) {
  // Results keep the order of the commands: runs[i] belongs to commands[i], and callers pair them
  // by index.
  std::vector<Run> runs(commands.size());
  // The next group starts when the whole group before it has ended. With 40 commands that makes
  // six groups of 6 and a last one of 4.
  constexpr size_t kAtOnce = 6;
  for (size_t first = 0; first < commands.size(); first += kAtOnce) {
    std::vector<std::pair<size_t, FILE*>> started;
    for (size_t i = first; i < commands.size() && i < first + kAtOnce; ++i) {
      std::string command = commands[i];
      // Gives each command a log of its own, err0, err1 and so on. A command without " 2>" would
      // make replace() throw, because `at` would then be npos.
      auto at = command.rfind(" 2>");
      command.replace(at, std::string::npos, " 2>" + shellQuoted(logs.file("err" + std::to_string(i))));
      started.emplace_back(i, ::popen(command.c_str(), "r"));
    }
    // Read one after another, while the others go on running. A run whose stdout pipe fills up
    // waits until its turn comes; stderr goes to a file and can't block that way.
    for (auto& [i, out] : started) {
      // popen failed: the entry keeps status -1 and empty texts, so the caller's status check
      // fails and names the case.
      if (!out) continue;
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, out)) runs[i].out += buffer;
      // The shell passes on the status of `timeout`, which is the app's own, or 124 when the 150
      // seconds ran out. A hung run therefore shows up as a wrong status.
      int raw = ::pclose(out);
      runs[i].status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      runs[i].err = testing_support::readWholeFile(logs.file("err" + std::to_string(i)));
    }
  }
  return runs;
}

// Counts overlapping hits too, as the search goes on one character after each hit: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One page and the end its run must come to. The texts in `stderrHas` and `stdoutHas` may stand
// anywhere in the output and in any order; a null `stderrLacks` means nothing is checked for
// absence.
struct Case {
  const char* name;
  const char* main;  // main.mjs
  const char* args;  // more flags
  int status;
  std::vector<const char*> stderrHas;
  std::vector<const char*> stdoutHas = {};
  const char* stderrLacks = nullptr;
};

// The page faults CI must see, and the ends a run may come to.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a top-level await of a call that rejects",
       "import { Filesystem } from '/_travine/travine.mjs';\n"
       "await Filesystem.readFile({ path: 'nope.txt', directory: 'DOCUMENTS' });\n",
       "",
       5,
       {"page rejection app://localhost/main.mjs:2:",
        "the page stopped at a rejected call it awaited (at the top level of a module?): Error: 'readFile' failed",
        "a page error ends the run (status 5)"}},
      {"a syntax error in main.mjs",
       "import { Host } from '/_travine/travine.mjs';\nconst x = ;\n",
       "",
       5,
       {"page exception app://localhost/main.mjs:2:", "SyntaxError", "a page error ends the run (status 5)"}},
      {"an import of a missing module",
       "import { Host } from '/_travine/travine.mjs';\nimport { thing } from './lib/missing.mjs';\n",
       "",
       5,
       {"page module app://localhost/main.mjs:2:23: cannot import ./lib/missing.mjs: "
        "app://localhost/lib/missing.mjs was not found\n"}},
      {"a bare import of 'travine'",
       "import { App, Host } from 'travine';\nconst info = await App.getInfo();\n"
       "await Host.log('bare ' + info.id);\nawait Host.exit(0);\n",
       "",
       0,
       {},
       {"bare local."},
       "does not resolve"},
      {"a bare import that nothing maps",
       "import { Host } from 'travine';\nimport _ from 'lodash';\n",
       "",
       5,
       {"page exception app://localhost/main.mjs:2:15: TypeError: Module name, 'lodash' does not resolve"}},
      {"Host.exit(256)",
       "import { Host } from 'travine';\nawait Host.exit(256);\n",
       "",
       5,
       {"page exception app://localhost/main.mjs:2:", "Host.exit takes an integer from 0 to 255, not 256\n"}},
      {"Host.exit(-1)",
       "import { Host } from 'travine';\nHost.exit(-1);\n",
       "",
       5,
       {"Host.exit takes an integer from 0 to 255, not -1\n"}},
      {"Host.exit(\"3\")",
       "import { Host } from 'travine';\nawait Host.exit('3');\n",
       "",
       5,
       {"Host.exit takes an integer from 0 to 255, not \"3\"\n"}},
      {"Host.exit(7)", "import { Host } from 'travine';\nawait Host.exit(7);\n", "", 7, {}},
      {"an uncaught exception",
       "setTimeout(() => { throw new Error('late'); }, 50);\n",
       "",
       5,
       {"page exception app://localhost/main.mjs:1:", "Error: late\n"}},
      {"an unhandled rejection",
       "Promise.reject(new Error('nope'));\n",
       "",
       5,
       {"page rejection app://localhost/main.mjs:1:", "unhandled rejection: Error: nope\n"}},
      {"a rejection the page catches, then idle",
       "import { Filesystem } from 'travine';\n"
       "const r = await Filesystem.readFile({ path: 'nope.txt', directory: 'DOCUMENTS' }).catch((e) => e.code);\n"
       "console.log('caught', r);\n",
       "",
       0,
       {"caught ZR-PLUG-FILE-0008", "the page is idle; the run ends (status 0)"}},
      {"a page that goes idle",
       "import { Host } from 'travine';\nawait Host.log('loaded');\n",
       "",
       0,
       {"the page is idle; the run ends (status 0)"},
       {"loaded"}},
      {"a page that says it is ready",
       "import { Host } from 'travine';\nHost.delayReady();\nsetTimeout(() => Host.ready(), 1500);\n",
       "",
       0,
       {"the page is ready (Host.ready); the run ends (status 0)"}},
      {"a call in flight is not idle",
       "import { Filesystem } from 'travine';\nawait Filesystem.watch({ path: '', directory: 'DATA' }, () => {});\n",
       "--timeout 3",
       6,
       {"the run did not end within 3 s (--timeout); status 6"}},
      {"a page that never ends",
       "import { Host } from 'travine';\nHost.delayReady();\n",
       "--timeout 2",
       6,
       {"the run did not end within 2 s (--timeout); status 6"}},
      {"a share sheet, by default",
       "import { Share, Host } from 'travine';\n"
       "const r = await Share.share({ text: 'hi' }).then((a) => a.activityType, (e) => 'rejected: ' + e.message);\n"
       "await Host.log('share ' + r);\nawait Host.exit(0);\n",
       "",
       0,
       {"share sheet answered: cancel (--sheets)"},
       {"share rejected: Share canceled"}},
      {"a share sheet, --sheets complete",
       "import { Share, Host } from 'travine';\n"
       "const r = await Share.share({ text: 'hi' }).then((a) => a.activityType, (e) => 'rejected: ' + e.message);\n"
       "await Host.log('share ' + r);\nawait Host.exit(0);\n",
       "--sheets complete",
       0,
       {"share sheet answered: complete (--sheets)"},
       {"share travine.activity.copy"}},
      {"a share sheet, --sheets fail",
       "import { Share, Host } from 'travine';\n"
       "const r = await Share.share({ text: 'hi' }).then((a) => a.activityType, (e) => 'rejected: ' + e.message);\n"
       "await Host.log('share ' + r);\nawait Host.exit(0);\n",
       "--sheets fail",
       0,
       {"share sheet answered: fail (--sheets)"},
       {"share rejected: "}},
      {"a share sheet the page does not handle",
       "import { Share } from 'travine';\nawait Share.share({ text: 'hi' });\n",
       "",
       5,
       {"page rejection app://localhost/main.mjs:2:", "Error: Share canceled"}},
  };
  return all;
}

// Writes one page folder per case, runs each page with CI set and again without a display, and
// holds both runs to the same expectations. All commands are gathered before any is run, so that
// runAll() can overlap them.
TEST(UnattendedE2e, EveryEndAndEveryPageFaultHasItsStatusAndOneStderrLine) {
  const char* app = std::getenv("HYBRID_APP");
  ASSERT_NE(app, nullptr);
  // One data folder serves all these runs, several at a time. A case must not count on files
  // another case leaves, nor create the nope.txt that others expect to be missing.
  testing_support::TempDir pages, dataHome, logs;
  std::vector<std::string> commands;
  std::vector<std::pair<const Case*, Mode>> what;
  int n = 0;
  for (const auto& c : cases()) {
    std::string page = pages.path() + "/p" + std::to_string(n++);
    fs::create_directories(page);
    // write() is given the path relative to the temporary folder, so only the last part of `page`
    // (p0, p1, ...) goes in front of the file name.
    pages.write(fs::path(page).filename().string() + "/index.html", kIndex);
    pages.write(fs::path(page).filename().string() + "/main.mjs", c.main);
    for (Mode mode : {Mode::ciEnvironment, Mode::noDisplay}) {
      commands.push_back(commandFor(mode, app, "--page " + shellQuoted(page) + " " + c.args, dataHome.path(), "x"));
      // Pushed together with the command, so what[i], commands[i] and runs[i] describe the same
      // run.
      what.emplace_back(&c, mode);
    }
  }
  auto runs = runAll(commands, logs);
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& [c, mode] = what[i];
    const auto& run = runs[i];
    SCOPED_TRACE(std::string(c->name) + ", " + modeName(mode));
    EXPECT_EQ(run.status, c->status) << run.err;
    for (const char* text : c->stderrHas) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    for (const char* text : c->stdoutHas) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    if (c->stderrLacks) {
      EXPECT_EQ(run.err.find(c->stderrLacks), std::string::npos) << run.err;
    }
    // One line for the page's error, whatever else it says.
    if (c->status == 5) {
      // Counts the lines that begin with a page error. The three searches need a line break in
      // front and so miss an error on the very first line; starts_with adds that one. An error
      // that opens the output gives 0 + 0 + 0 + 1. Asking for exactly one catches a fault reported
      // twice as well as one not reported.
      EXPECT_EQ(count(run.err, "\npage exception ") + count(run.err, "\npage rejection ") +
                    count(run.err, "\npage module ") + (run.err.starts_with("page ") ? 1 : 0),
                1u)
          << run.err;
    }
    // Nothing is written that was not asked for.
    EXPECT_EQ(run.out.find("screenshot:"), std::string::npos) << run.out;
  }
}

// The command removes CI from the environment and leaves the display alone, so --ci is the one
// thing that can make a page error end this run with status 5.
TEST(UnattendedE2e, TheCiFlagMakesARunUnattendedWithoutCiInTheEnvironment) {
  const char* app = std::getenv("HYBRID_APP");
  ASSERT_NE(app, nullptr);
  testing_support::TempDir page, dataHome, logs;
  page.write("index.html", kIndex);
  page.write("main.mjs", "Promise.reject(new Error('flagged'));\n");
  auto runs = runAll({commandFor(Mode::ciFlag, app, "--page " + shellQuoted(page.path()), dataHome.path(), "x")}, logs);
  EXPECT_EQ(runs[0].status, 5) << runs[0].err;
  EXPECT_NE(runs[0].err.find("unhandled rejection: Error: flagged"), std::string::npos) << runs[0].err;
}

TEST(UnattendedE2e, TheDemoToursItselfInEveryUnattendedRunAndWritesNoScreenshot) {
  const char* app = std::getenv("HYBRID_APP");
  ASSERT_NE(app, nullptr);
  testing_support::TempDir dataHome, logs;
  std::vector<Mode> modes = {Mode::ciEnvironment, Mode::noDisplay};
  std::vector<std::string> commands;
  // No --page here: the app then shows its own demo, whose tour prints "tour: done" when it is
  // through.
  for (Mode mode : modes) commands.push_back(commandFor(mode, app, "", dataHome.path(), "x"));
  auto runs = runAll(commands, logs);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(modeName(modes[i]));
    EXPECT_EQ(runs[i].status, 0) << runs[i].err;
    EXPECT_NE(runs[i].out.find("tour: done"), std::string::npos) << runs[i].out << runs[i].err;
    EXPECT_EQ(runs[i].out.find("screenshot:"), std::string::npos) << runs[i].out;
  }
  // Two levels above the binary: for /r/build/hybrid-app this is /r/screenshot.png. A file already
  // lying there before the test fails the check too.
  EXPECT_FALSE(fs::exists(fs::path(app).parent_path().parent_path() / "screenshot.png"));
}

// A free loopback port (free when asked; the run binds it soon after).
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0, which asks the kernel to choose one; getsockname() then tells which. If any
  // step fails the result is 0, and the caller must check for it.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  // The port has to be let go before the run can bind it. This socket never listened or connected,
  // so closing it leaves nothing behind that would hold the port.
  if (fd >= 0) ::close(fd);
  return port;
}

// Gives a connected socket that the caller must close, or -1. After a failed connect the socket is
// closed here.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Follows the run's output line by line and acts on it: "loaded" makes the test connect, the
// notice that the run waits makes it let go, and the idle notice must come after that. A plain TCP
// connection is enough to count as a debugger here.
TEST(UnattendedE2e, AnAttachedInspectorKeepsAnIdleRunAliveUntilItLetsGo) {
  const char* app = std::getenv("HYBRID_APP");
  ASSERT_NE(app, nullptr);
  testing_support::TempDir page, dataHome;
  page.write("index.html", kIndex);
  page.write("main.mjs", "import { Host } from 'travine';\nawait Host.log('loaded');\n");
  int port = freePort();
  ASSERT_GT(port, 0);
  // stderr is joined to stdout, since the page's own line and the host's notices must be seen by
  // the same loop while the run is still going.
  std::string command = "env -u CI CI=true XDG_DATA_HOME=" + shellQuoted(dataHome.path()) +
                        " WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(port) + " timeout 150 " +
                        shellQuoted(app) + " --page " + shellQuoted(page.path()) + " --inspect 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string seen;
  int client = -1;
  bool held = false, idleAfterRelease = false;
  char buffer[4096];
  // Ends when the output closes, which is when the run is over; the 150 second time-out bounds the
  // wait if the run never lets go.
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line = buffer;
    seen += line;
    // The page has loaded, so the inspector's server is listening.
    if (line == "loaded\n" && client < 0) client = connectTo(port);
    // Counts only while the test's own connection is open, so a notice without it can't pass for
    // the hold under test.
    if (line.find("a debugger is attached to the inspector; the run waits for it") != std::string::npos &&
        client >= 0) {
      held = true;
      ::close(client);
      // Marks the socket as closed, or the close after the loop would hit a descriptor number that
      // may by then belong to something else.
      client = -1;
    }
    // Takes the value of `held` at this moment: an idle notice that comes before the hold leaves
    // this false and fails the test.
    if (line.find("the page is idle; the run ends (status 0)") != std::string::npos) idleAfterRelease = held;
  }
  if (client >= 0) ::close(client);
  int raw = ::pclose(out);
  EXPECT_NE(seen.find("Web Inspector at inspector://127.0.0.1:" + std::to_string(port)), std::string::npos) << seen;
  EXPECT_TRUE(held) << seen;
  EXPECT_TRUE(idleAfterRelease) << seen;
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << seen;
}

TEST(UnattendedE2e, ARuntimeWhoseFoldersCannotBeWrittenRunsForAnOrdinaryUser) {
  const char* app = std::getenv("HYBRID_APP");
  ASSERT_NE(app, nullptr);
  // The runtime as installed: its binaries and the demo's files, read-only,
  // run by a user who owns none of it (root writes anywhere, so as root the
  // runs are nobody's).
  testing_support::TempDir install, page, dataHome, logs;
  bool root = ::geteuid() == 0;
  fs::path bin = fs::path(app).parent_path();
  std::string lib = install.path() + "/lib";
  fs::create_directories(lib);
  // strip writes a smaller copy into the install folder and leaves the built binaries as they are.
  for (const char* name : {"hybrid-app", "hybrid-app-desktop"})
    ASSERT_EQ(std::system(
                  ("strip --strip-debug -o " + shellQuoted(lib + "/" + name) + " " + shellQuoted((bin / name).string()))
                      .c_str()),
              0);
  for (const char* name : {"Info.plist", "config.json"}) fs::copy_file(bin / name, lib + "/" + name);
  fs::copy(bin / "web", lib + "/web", fs::copy_options::recursive);
  page.write("index.html", kIndex);
  page.write("main.mjs", "import { App, Host } from 'travine';\nawait App.getInfo();\nawait Host.exit(0);\n");
  // Runs after the last file is written, as nothing can be added afterwards by an ordinary user.
  // The capital X gives the execute bit to folders and to files that already have one, so the
  // binaries stay runnable and the data files do not become so.
  ASSERT_EQ(std::system(("chmod -R a-w,a+rX " + shellQuoted(install.path()) + " " + shellQuoted(page.path())).c_str()),
            0);
  // The one folder the run may write. It belongs to the test's user, so it is opened to all for
  // the case where the run is another user.
  ASSERT_EQ(::chmod(dataHome.path().c_str(), 0777), 0);
  std::string runtime = lib + "/hybrid-app";
  // Drops the user, the group and root's extra groups, and replaces the two folders that would
  // still point at root's: HOME and the runtime folder. The shell opens the stderr log before this
  // prefix takes effect, so the log folder needs no wider access.
  std::string user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups env -u XDG_RUNTIME_DIR HOME=" +
                                shellQuoted(dataHome.path()) + " "
                          : "";
  // The first run is the demo, the second a page from another read-only folder.
  auto runs =
      runAll({user + commandFor(Mode::noDisplay, runtime, "", dataHome.path(), "x"),
              user + commandFor(Mode::noDisplay, runtime, "--page " + shellQuoted(page.path()), dataHome.path(), "x")},
             logs);
  // Write access comes back before the results are checked, because removing files needs write
  // permission on their folder.
  ASSERT_EQ(std::system(("chmod -R u+w " + shellQuoted(page.path())).c_str()), 0);
  ASSERT_EQ(std::system(("chmod -R u+w " + shellQuoted(install.path())).c_str()), 0);
  EXPECT_EQ(runs[0].status, 0) << runs[0].err;
  EXPECT_NE(runs[0].out.find("tour: done"), std::string::npos) << runs[0].out << runs[0].err;
  EXPECT_EQ(runs[1].status, 0) << runs[1].err;
  // Two levels above the installed binary, the same place the demo test looks at.
  EXPECT_FALSE(fs::exists(install.path() + "/screenshot.png"));
}

}  // namespace
