// The app's capabilities through `hybrid-app --headless`: a call outside
// each kind of rule is rejected with "NOT_ALLOWED" and does nothing; without
// the key the same calls work as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/percent_encoding.h"
#include "tests/support/headless_app.h"
#include "tests/support/test_http_server.h"

using testing_support::HeadlessApp;
using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

namespace fs = std::filesystem;

// Writes the configuration and returns its path for the command line. The directory must outlive
// the app, so each test declares it first. A second call for the same directory would replace the
// file.
std::string configWith(const TempDir& dir, const std::string& json) {
  dir.write("config.json", json);
  return dir.file("config.json");
}

// Gives one word to compare for each answer. The parentheses keep the success value apart from
// real codes, and a rejection that carries no code gives an empty text.
std::string code(const ScriptObject& answer) {
  return answer.contains("reject") ? answer["reject"].value("code", std::string()) : std::string("(resolved)");
}

// Under a plugin rule, a plugin that is not listed is refused completely, and a listed one only
// offers its listed methods. Listening is the exception: App.addListener works though the list
// does not name it, while Haptics.addListener is refused with its plugin. An unknown plugin gives
// the same code, so a page cannot tell it from a forbidden one.
TEST(CapabilitiesHeadless, PluginAndMethodRules) {
  TempDir dir;
  HeadlessApp app(
      {"--clock", "virtual", "--config", configWith(dir, R"({"capabilities": {"plugins": {"App": ["getAppLanguage"],
                                                          "Filesystem": ["readFile", "stat"]}}})")});
  struct Case {
    const char* plugin;
    const char* method;
    ScriptObject options;
    const char* code;
  } cases[] = {
      {"App", "getAppLanguage", ScriptObject::object(), "(resolved)"},
      {"App", "exitApp", ScriptObject::object(), "NOT_ALLOWED"},
      {"App", "addListener", {{"eventName", "appStateChange"}}, "(resolved)"},
      {"Filesystem", "stat", {{"path", "."}, {"directory", "DOCUMENTS"}}, "(resolved)"},
      {"Filesystem",
       "writeFile",
       {{"path", "made.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}},
       "NOT_ALLOWED"},
      {"Haptics", "vibrate", ScriptObject::object(), "NOT_ALLOWED"},
      {"Haptics", "addListener", {{"eventName", "x"}}, "NOT_ALLOWED"},
      {"NoSuchPlugin", "call", ScriptObject::object(), "NOT_ALLOWED"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + "." + c.method);
    auto answer = app.call(++id, c.plugin, c.method, c.options);
    EXPECT_EQ(code(answer), c.code) << answer.dump();
    if (std::string(c.code) == "NOT_ALLOWED") {
      // The message is checked as well as the code, so the refusal must come from the capabilities
      // and not from a plugin that uses the same code.
      EXPECT_NE(answer["reject"]["message"].get<std::string>().find("not allowed by the app's capabilities"),
                std::string::npos);
    }
  }
  // The answer alone would not show whether the plugin ran before it was refused, so the disk is
  // checked too.
  EXPECT_FALSE(fs::exists(app.sandbox() + "/Documents/made.txt")) << "a refused call wrote its file";
  EXPECT_EQ(app.finish(), 0);
}

// With rawPaths off, each operation must refuse a location given without a root folder. A path
// written out in full is refused even if it points into the app's own Documents folder, and it
// makes no difference whether it is a plain path or a file URL.
TEST(CapabilitiesHeadless, RawPathsOffRefusesEveryRawLocation) {
  TempDir dir;
  dir.write("outside.txt", "outside");
  std::string outside = dir.file("outside.txt");
  HeadlessApp app({"--clock", "virtual", "--config", configWith(dir, R"({"capabilities": {"rawPaths": false}})")});
  std::string inside = app.sandbox() + "/Documents/in.txt";
  fs::create_directories(app.sandbox() + "/Documents");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // app is asked for it.
  std::ofstream(inside) << "in";
  // The rename and copy rows pair a raw source with a rooted target, and one copy has both sides
  // raw: a single raw side is enough for a refusal.
  struct Case {
    const char* method;
    ScriptObject options;
  } cases[] = {
      {"readFile", {{"path", outside}, {"encoding", "utf8"}}},
      {"readFile", {{"path", "file://" + outside}, {"encoding", "utf8"}}},
      {"readFile", {{"path", inside}, {"encoding", "utf8"}}},
      {"readFile", {{"path", "/etc/hostname"}, {"encoding", "utf8"}}},
      {"readFile", {{"path", outside}, {"directory", ""}}},
      {"writeFile", {{"path", outside}, {"data", "changed"}, {"encoding", "utf8"}}},
      {"appendFile", {{"path", outside}, {"data", "changed"}, {"encoding", "utf8"}}},
      {"deleteFile", {{"path", outside}}},
      {"stat", {{"path", outside}}},
      {"getUri", {{"path", outside}}},
      {"readdir", {{"path", dir.path()}}},
      {"mkdir", {{"path", dir.file("made")}}},
      {"rmdir", {{"path", dir.path()}}},
      {"rename", {{"from", outside}, {"to", "in.txt"}, {"toDirectory", "DOCUMENTS"}}},
      {"copy", {{"from", outside}, {"to", "copied"}, {"toDirectory", "DOCUMENTS"}}},
      {"copy", {{"from", outside}, {"to", dir.file("copied")}}},
      {"hashFile", {{"path", outside}}},
      {"getPageUrl", {{"path", inside}}},
      {"uploadFile", {{"path", outside}, {"url", "http://127.0.0.1:9/up"}}},
      {"watch", {{"path", dir.path()}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.options.dump());
    auto answer = app.call(++id, "Filesystem", c.method, c.options);
    EXPECT_EQ(code(answer), "NOT_ALLOWED") << answer.dump();
  }
  // The write, append, delete and rename rows all aimed at this file. If one of them had taken
  // effect, the text would differ or be missing.
  std::ifstream in(outside);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "outside");
  EXPECT_FALSE(fs::exists(dir.file("made")));
  EXPECT_FALSE(fs::exists(dir.file("copied")));
  // Rooted locations work as ever.
  auto rooted =
      app.call(++id, "Filesystem", "readFile", {{"path", "in.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}});
  // This is the same file that was refused above by its full path. Named through its root folder
  // it can be read.
  EXPECT_EQ(rooted["resolve"]["data"], "in") << rooted.dump();
  EXPECT_EQ(app.finish(), 0);
}

// Transfers are checked at the start and again at a redirect. One server plays both the allowed
// and the forbidden origin, so its request count shows whether a refused transfer ever reached the
// network.
TEST(CapabilitiesHeadless, TransferOriginsForDownloadsUploadsAndRedirects) {
  TestHttpServer server;
  TempDir dir;
  std::string allowed = server.url("");  // http://127.0.0.1:PORT
  while (allowed.ends_with("/")) allowed.pop_back();
  std::string other = allowed;
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  HeadlessApp app({"--clock", "virtual", "--config",
                   configWith(dir, R"({"capabilities": {"transferOrigins": [")" + allowed + R"("]}})")});
  fs::create_directories(app.sandbox() + "/Documents");
  std::ofstream(app.sandbox() + "/Documents/up.txt") << "up";

  auto ok = app.call(1, "Filesystem", "downloadFile",
                     {{"url", allowed + "/ok?size=8"}, {"path", "a.bin"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(code(ok), "(resolved)") << ok.dump();
  // Taken after the allowed download, so the refused download and upload must leave it unchanged.
  size_t before = server.requests().size();
  auto far = app.call(2, "Filesystem", "downloadFile",
                      {{"url", other + "/ok?size=8"}, {"path", "b.bin"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(code(far), "NOT_ALLOWED") << far.dump();
  auto up = app.call(3, "Filesystem", "uploadFile",
                     {{"url", other + "/echo"}, {"path", "up.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(code(up), "NOT_ALLOWED") << up.dump();
  EXPECT_EQ(server.requests().size(), before) << "a refused transfer sent a request";
  EXPECT_FALSE(fs::exists(app.sandbox() + "/Documents/b.bin"));

  // A redirect out of the allowed origins ends the transfer before the
  // target is asked.
  std::string target =
      *foundation::addingPercentEncoding(other + "/ok?size=8", foundation::PercentEncodingSet::urlQueryComponent);
  auto hop = app.call(4, "Filesystem", "downloadFile",
                      {{"url", allowed + "/redirect?to=" + target}, {"path", "c.bin"}, {"directory", "DOCUMENTS"}});
  EXPECT_EQ(code(hop), "NOT_ALLOWED") << hop.dump();
  EXPECT_NE(hop.dump().find("an origin the app may not reach"), std::string::npos) << hop.dump();
  // The one added request is the redirect itself, which is allowed. A second one would mean that
  // the redirect was followed before it was checked.
  EXPECT_EQ(server.requests().size(), before + 1) << "the redirect's target was asked";
  EXPECT_FALSE(fs::exists(app.sandbox() + "/Documents/c.bin"));
  EXPECT_EQ(app.finish(), 0);
}

// Repeats a raw read and a Haptics call that the rules above refuse, this time with an empty
// configuration, so leaving the key out means no limits and not an empty list.
TEST(CapabilitiesHeadless, WithoutTheKeyEverythingIsAsBefore) {
  TempDir dir;
  dir.write("outside.txt", "outside");
  HeadlessApp app({"--clock", "virtual", "--config", configWith(dir, R"({})")});
  auto raw = app.call(1, "Filesystem", "readFile", {{"path", dir.file("outside.txt")}, {"encoding", "utf8"}});
  EXPECT_EQ(raw["resolve"]["data"], "outside") << raw.dump();
  auto haptics = app.call(2, "Haptics", "vibrate");
  EXPECT_EQ(code(haptics), "(resolved)") << haptics.dump();
  EXPECT_EQ(app.finish(), 0);
}

// The app ends with status 2 instead of running without the rule. The value is the text "no" where
// a boolean belongs.
TEST(CapabilitiesHeadless, AMistypedRuleStopsTheStart) {
  TempDir dir;
  HeadlessApp app({"--clock", "virtual", "--config", configWith(dir, R"({"capabilities": {"rawPaths": "no"}})")});
  EXPECT_EQ(app.finish(), 2);
}

}  // namespace
