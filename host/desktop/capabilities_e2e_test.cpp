// End-to-end: the app's capabilities in the desktop host, with a page folder
// of its own: each kind of rule refuses a call with "NOT_ALLOWED" and leaves
// everything as it was, the policy header keeps inline script out, and the
// bridge still answers. Runs under Xvfb (ctest label e2e).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/message_codec.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A Fixture writes a small page, its script and its parameters into a temporary folder, starts a
// local HTTP server and runs the host binary named by HYBRID_APP on them. The page tries its calls
// in turn and logs their codes as one "result " line, which runApp picks out of the host's
// standard output. Each test then compares those codes with the config it passed, and the first
// also looks at the files left on disk.
const char* const kIndex =
    "<!doctype html><meta charset=\"utf-8\"><title>Caps</title>\n"
    "<script>window.inlineRan = true;</script>\n"
    "<script type=\"module\" src=\"main.mjs\"></script>\n";

// The page reports each call's code, or "ok". Its parameters come from a
// file of its own folder: none of them may be inline script.
const char* const kMain = R"JS(
import { App, Filesystem, Haptics, Host } from '/_travine/travine.mjs';
const params = await (await fetch('params.json')).json();
const out = {};
const code = async (name, run) => {
  try { await run(); out[name] = 'ok'; } catch (e) { out[name] = e.code ?? String(e); }
};
out.inlineRan = window.inlineRan === true;
await code('bareImport', async () => { if (!(await import('travine')).App) throw new Error('no App'); });
await code('getInfo', () => App.getInfo());
await code('launchUrl', () => App.getLaunchUrl());
await code('vibrate', () => Haptics.vibrate());
await code('rawRead', () => Filesystem.readFile({ path: params.outside, encoding: 'utf8' }));
await code('rawWrite', () => Filesystem.writeFile({ path: params.outside, data: 'changed', encoding: 'utf8' }));
await code('rootedWrite', () => Filesystem.writeFile({ path: 'in.txt', directory: 'DOCUMENTS', data: 'in', encoding: 'utf8' }));
await code('downloadAllowed', () => Filesystem.downloadFile({ url: params.allowed, path: 'a.bin', directory: 'DOCUMENTS' }));
await code('downloadElsewhere', () => Filesystem.downloadFile({ url: params.elsewhere, path: 'b.bin', directory: 'DOCUMENTS' }));
await Host.log('result ' + JSON.stringify(out));
await Host.exit(0);
)JS";

// A file that can't be opened reads as an empty string, so a deleted file also fails a comparison
// with its expected text.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The status stays -1 and the result stays a non-object until the host has run and reported, which
// is what the tests assert on first.
struct Run {
  int status = -1;
  std::string out, err;
  ScriptObject result;
};

Run runApp(const std::string& args) {
  Run r;
  const char* app = std::getenv("HYBRID_APP");
  if (!app) return r;
  testing_support::TempDir logs;
  // The arguments go in unquoted because they are several words, so the caller quotes its own
  // paths. popen pipes only standard output, hence the file for standard error. A hung host is
  // ended after 120 seconds with status 124.
  std::string command = "timeout 120 '" + std::string(app) + "' " + args + " 2>'" + logs.file("err") + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return r;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line = buffer;
    r.out += line;
    // The prefix is 7 characters long, so substr(7) leaves just the JSON. A line that doesn't
    // parse leaves the result unset.
    if (line.starts_with("result ")) {
      if (auto parsed = parseMessage(line.substr(7))) r.result = *parsed;
    }
  }
  // pclose waits for the command to end, so the error file is complete when it is read below. It
  // returns a wait status: exit code 124 arrives as 31744 and is unpacked to 124.
  int raw = ::pclose(out);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = readAll(logs.file("err"));
  return r;
}

// The outside file sits beside the page folder, neither in it nor in the sandbox, so only a raw
// path reaches it.
struct Fixture {
  testing_support::TempDir folder, sandbox;
  testing_support::TestHttpServer server;
  std::string page, outside, origin, elsewhere;

  Fixture() {
    page = folder.path() + "/caps";
    fs::create_directories(page);
    std::ofstream(page + "/index.html") << kIndex;
    std::ofstream(page + "/main.mjs") << kMain;
    outside = folder.file("outside.txt");
    std::ofstream(outside) << "outside";
    origin = server.url("");
    // The same server under another origin.
    elsewhere = origin;
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    std::ofstream(page + "/params.json") << serializeMessage(ScriptObject{
        {"outside", outside}, {"allowed", origin + "/ok?size=8"}, {"elsewhere", elsewhere + "/ok?size=8"}});
  }
  Run run(const std::string& config) {
    std::ofstream(folder.file("config.json")) << config;
    return runApp("--page '" + page + "' --config '" + folder.file("config.json") + "' --sandbox '" + sandbox.path() +
                  "' --timeout 60");
  }
};

TEST(CapabilitiesE2e, EachRuleRefusesWithItsCodeAndTheBridgeStillAnswers) {
  Fixture f;
  // The raw string is split to insert the server's origin, whose port is known only at run time.
  auto run = f.run(R"({"capabilities": {
      "plugins": {"App": ["getInfo"], "Filesystem": ["readFile", "writeFile", "downloadFile"]},
      "rawPaths": false,
      "transferOrigins": [")" +
                   f.origin + R"("],
      "contentSecurityPolicy": "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'"}})");
  ASSERT_TRUE(run.result.is_object()) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.result["inlineRan"], false) << "the policy let inline script run";
  // A bare module name resolves only through an import map, so "ok" shows the map was applied
  // under a policy that blocks the page's inline script.
  EXPECT_EQ(run.result["bareImport"], "ok") << "the host's import map was refused";
  EXPECT_EQ(run.result["getInfo"], "ok");
  EXPECT_EQ(run.result["launchUrl"], "NOT_ALLOWED");
  // Haptics has no entry in the plugin list at all, while launchUrl above is a missing method of a
  // listed plugin.
  EXPECT_EQ(run.result["vibrate"], "NOT_ALLOWED");
  // readFile and writeFile are both listed, so these two refusals come from rawPaths. The rooted
  // write below uses the same method with a directory and passes.
  EXPECT_EQ(run.result["rawRead"], "NOT_ALLOWED");
  EXPECT_EQ(run.result["rawWrite"], "NOT_ALLOWED");
  EXPECT_EQ(run.result["rootedWrite"], "ok");
  EXPECT_EQ(run.result["downloadAllowed"], "ok");
  EXPECT_EQ(run.result["downloadElsewhere"], "NOT_ALLOWED");
  // The code alone wouldn't prove that nothing was written: a write that went through would leave
  // "changed" here.
  EXPECT_EQ(readAll(f.outside), "outside");
  EXPECT_TRUE(fs::exists(f.sandbox.path() + "/Documents/a.bin"));
  EXPECT_FALSE(fs::exists(f.sandbox.path() + "/Documents/b.bin"));
}

// The same page with an empty config: inline script runs, and calls refused above now succeed.
TEST(CapabilitiesE2e, WithoutTheKeyEverythingRunsAsBefore) {
  Fixture f;
  auto run = f.run("{}");
  ASSERT_TRUE(run.result.is_object()) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.result["inlineRan"], true);
  for (const char* name : {"getInfo", "launchUrl", "vibrate", "rawRead", "rootedWrite", "downloadAllowed"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run.result[name], "ok");
  }
}

}  // namespace
