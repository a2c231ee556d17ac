// Faults under the headless host: writes that fail part-way (a file-size
// limit with SIGXFSZ ignored), permission denied on a directory, and the
// page going away with calls in flight. Each gives a clear rejection, leaves
// no partial file where a write or download failed, and the host goes on
// serving (or, once the page is gone, exits cleanly).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/headless_app.h"
#include "tests/support/test_http_server.h"

using testing_support::HeadlessApp;
using testing_support::TestHttpServer;

namespace {

namespace fs = std::filesystem;

constexpr int kSizeLimit = 64 * 1024;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void expectFileRejection(const ScriptObject& answer) {
  ASSERT_TRUE(answer.contains("reject")) << answer.dump();
  EXPECT_FALSE(answer["reject"].value("message", "").empty()) << answer.dump();
  EXPECT_TRUE(answer["reject"].value("code", "").starts_with("ZR-PLUG-FILE-")) << answer.dump();
}

// A small write and an App call still work.
void expectStillServing(HeadlessApp& app, const std::string& tag) {
  auto written =
      app.call("ok-" + tag, "Filesystem", "writeFile",
               {{"path", "ok-" + tag + ".txt"}, {"directory", "DOCUMENTS"}, {"data", "fine"}, {"encoding", "utf8"}});
  EXPECT_TRUE(written.contains("resolve")) << written.dump();
  auto info = app.call("info-" + tag, "App", "getInfo");
  EXPECT_TRUE(info.contains("resolve")) << info.dump();
}

TEST(FilesystemFaults, WritesThatFailPartWayLeaveNoPartialFile) {
  // Ignored here, so the host inherits it ignored and sees EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  TestHttpServer server;
  HeadlessApp app({"--clock", "virtual"}, {"prlimit", "--fsize=" + std::to_string(kSizeLimit), "--"});
  std::string documents = app.sandbox() + "/Documents";
  auto first = app.call(0, "App", "getInfo");
  ASSERT_TRUE(first.contains("resolve")) << first.dump();

  const std::string big((kSizeLimit * 3) / 3 * 4, 'A');  // base64 of 3x the limit in zero bytes
  const ScriptObject base{{"directory", "DOCUMENTS"}};
  auto with = [&](ScriptObject options) {
    for (const auto& [k, v] : base.items()) options[k] = v;
    return options;
  };

  // A new file: nothing stays behind.
  expectFileRejection(app.call(1, "Filesystem", "writeFile", with({{"path", "new.bin"}, {"data", big}})));
  EXPECT_FALSE(fs::exists(documents + "/new.bin"));
  expectStillServing(app, "1");

  // An existing file keeps its old content.
  std::ofstream(documents + "/old.txt") << "old content";
  expectFileRejection(app.call(2, "Filesystem", "writeFile", with({{"path", "old.txt"}, {"data", big}})));
  EXPECT_EQ(slurp(documents + "/old.txt"), "old content");
  expectStillServing(app, "2");

  // An append that cannot finish adds nothing.
  std::ofstream(documents + "/log.txt") << "first line\n";
  expectFileRejection(app.call(3, "Filesystem", "appendFile", with({{"path", "log.txt"}, {"data", big}})));
  EXPECT_EQ(slurp(documents + "/log.txt"), "first line\n");
  expectStillServing(app, "3");

  // A download larger than the limit: rejected, and neither the file nor
  // its temporary remains.
  auto before = namesIn(documents);
  auto download = app.call(4, "Filesystem", "downloadFile",
                           {{"url", server.url("/ok?size=" + std::to_string(kSizeLimit * 4))}, {"path", "dl.bin"}});
  ASSERT_TRUE(download.contains("reject")) << download.dump();
  EXPECT_EQ(download["reject"].value("code", ""), "DOWNLOAD") << download.dump();
  EXPECT_EQ(namesIn(documents), before);
  expectStillServing(app, "4");

  // A download within the limit still lands.
  auto small = app.call(5, "Filesystem", "downloadFile", {{"url", server.url("/ok?size=1000")}, {"path", "small.bin"}});
  ASSERT_TRUE(small.contains("resolve")) << small.dump();
  EXPECT_EQ(fs::file_size(documents + "/small.bin"), 1000u);
  EXPECT_EQ(app.finish(), 0);
}

// The host ignores SIGXFSZ itself: started with the default action, a write
// past the size limit is a rejection, not the end of the process.
TEST(FilesystemFaults, SizeLimitWithTheDefaultSignalActionIsARejection) {
  auto previous = std::signal(SIGXFSZ, SIG_DFL);
  HeadlessApp app({"--clock", "virtual"}, {"prlimit", "--fsize=" + std::to_string(kSizeLimit), "--"});
  std::signal(SIGXFSZ, previous);
  std::string documents = app.sandbox() + "/Documents";
  fs::create_directories(documents);
  const std::string big(kSizeLimit * 2, 'A');
  for (const char* method : {"writeFile", "appendFile"}) {
    SCOPED_TRACE(method);
    std::ofstream(documents + "/kept.txt") << "kept";
    expectFileRejection(app.call(std::string("big-") + method, "Filesystem", method,
                                 {{"path", "kept.txt"}, {"directory", "DOCUMENTS"}, {"data", big}}));
    EXPECT_EQ(slurp(documents + "/kept.txt"), "kept");
    expectStillServing(app, method);
  }
  EXPECT_EQ(app.finish(), 0);
}

// As root, permissions are moot; the host runs as root without the
// capabilities that override file modes, so a read-only or sealed folder
// refuses it as it would refuse an ordinary user.
TEST(FilesystemFaults, PermissionDeniedOnADirectoryIsAClearRejection) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  HeadlessApp app({"--clock", "virtual"}, {"setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  std::string documents = app.sandbox() + "/Documents";
  auto first = app.call(0, "App", "getInfo");
  ASSERT_TRUE(first.contains("resolve")) << first.dump();
  fs::create_directories(documents + "/locked/inner");
  std::ofstream(documents + "/locked/file.txt") << "kept";
  fs::create_directories(documents + "/sealed");
  ASSERT_EQ(::chmod((documents + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((documents + "/sealed").c_str(), 0), 0);

  struct Case {
    std::string method;
    ScriptObject options;
  };
  int id = 1;
  for (const auto& c : std::vector<Case>{
           {"writeFile", {{"path", "locked/new.txt"}, {"data", "x"}, {"encoding", "utf8"}}},
           {"appendFile", {{"path", "locked/new.txt"}, {"data", "x"}, {"encoding", "utf8"}}},
           {"mkdir", {{"path", "locked/sub"}}},
           {"deleteFile", {{"path", "locked/file.txt"}}},
           {"rmdir", {{"path", "locked/inner"}}},
           {"rename", {{"from", "locked/file.txt"}, {"to", "moved.txt"}}},
           {"copy", {{"from", "ok-0.txt"}, {"to", "locked/copied.txt"}}},
           {"readdir", {{"path", "sealed"}}},
           {"readFile", {{"path", "sealed/x.txt"}}},
       }) {
    SCOPED_TRACE(c.method);
    if (c.method == "copy") expectStillServing(app, "0");
    ScriptObject options = c.options;
    options["directory"] = "DOCUMENTS";
    auto answer = app.call(id++, "Filesystem", c.method, options);
    expectFileRejection(answer);
    expectStillServing(app, std::to_string(id));
  }
  EXPECT_EQ(slurp(documents + "/locked/file.txt"), "kept");
  EXPECT_FALSE(fs::exists(documents + "/locked/new.txt"));
  ::chmod((documents + "/locked").c_str(), 0755);
  ::chmod((documents + "/sealed").c_str(), 0755);
  EXPECT_EQ(app.finish(), 0);
}

TEST(FilesystemFaults, InputClosedWithCallsInFlightEndsCleanly) {
  TestHttpServer server;
  HeadlessApp app;
  auto first = app.call(0, "App", "getInfo");
  ASSERT_TRUE(first.contains("resolve")) << first.dump();
  // A download in flight, chunked reads and writes queued behind it, then
  // the input ends: every call still gets its final answer, once, and the
  // host exits normally.
  app.send({{"id", 1},
            {"plugin", "Filesystem"},
            {"method", "downloadFile"},
            {"options", {{"url", server.url("/ok?size=5000000")}, {"path", "late.bin"}, {"progress", true}}}});
  constexpr int kCalls = 40;
  for (int i = 2; i < kCalls; ++i)
    app.send(
        {{"id", i},
         {"plugin", "Filesystem"},
         {"method", i % 2 ? "writeFile" : "readFileInChunks"},
         {"options",
          {{"path", "f.txt"}, {"directory", "DOCUMENTS"}, {"data", "abc"}, {"encoding", "utf8"}, {"chunkSize", 1}}}});
  EXPECT_EQ(app.finish(), 0);
  std::map<int, int> finals;
  while (auto m = app.next(std::chrono::milliseconds(200))) {
    if (!m->contains("id") || !(*m)["id"].is_number_integer()) continue;
    // A chunk answer is followed by more; the final one carries empty data
    // or is a rejection.
    bool chunk = m->contains("resolve") && (*m)["resolve"].is_object() && (*m)["resolve"].contains("data") &&
                 (*m)["resolve"]["data"] != "";
    if (!chunk || (*m)["id"] == 1) ++finals[(*m)["id"].get<int>()];
  }
  for (int i = 1; i < kCalls; ++i) EXPECT_EQ(finals[i], 1) << "call " << i;
}

TEST(FilesystemFaults, OutputClosedWithCallsInFlightEndsCleanly) {
  TestHttpServer server;
  HeadlessApp app;
  auto first = app.call(0, "App", "getInfo");
  ASSERT_TRUE(first.contains("resolve")) << first.dump();
  app.closeOutput();
  app.send({{"id", 1},
            {"plugin", "Filesystem"},
            {"method", "downloadFile"},
            {"options", {{"url", server.url("/ok?size=100000")}, {"path", "d.bin"}, {"progress", true}}}});
  for (int i = 2; i < 200; ++i)
    app.send({{"id", i},
              {"plugin", "Filesystem"},
              {"method", "readFileInChunks"},
              {"options", {{"path", "ok.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 1}}}});
  // Exits on its own once its input ends, not by SIGPIPE or a crash.
  EXPECT_GE(app.finish(), 0);
}

}  // namespace

namespace {

// What a killed host leaves (a copy's half-built folder, an atomic write's
// named body, a download's named body), planted in every root beside files
// of the user's whose names only look alike: the next start removes the
// leftovers and nothing else, and readdir never lists work in flight.
TEST(FilesystemFaults, WhatAKilledHostLeftIsGoneAtTheNextStart) {
  testing_support::TempDir sandbox;
  auto plant = [&](const std::string& relative, const std::string& contents) {
    fs::create_directories(fs::path(sandbox.file(relative)).parent_path());
    std::ofstream(sandbox.file(relative), std::ios::binary) << contents;
  };
  const char* leftovers[] = {"Documents/.copy-Ab12Cd/f-1.txt", "Documents/deep/.write-Zz9Yy8",
                             "Library/Caches/.download-q1w2e3.tmp", "Library/NoCloud/.copy-XyZ789",
                             "tmp/.write-000000"};
  const char* users[] = {"Documents/.copy-Ab12Cd.txt", "Documents/deep/.write-Zz9Yy", "Documents/deep/notes.txt",
                         "Library/Caches/.download-q1w2e3", "tmp/x.write-000000"};
  for (const char* name : leftovers) plant(name, std::string(4096, 'x'));
  for (const char* name : users) plant(name, "user");

  HeadlessApp app({"--clock", "virtual", "--sandbox", sandbox.path()});
  auto listing = app.call(1, "Filesystem", "readdir", {{"path", "deep"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(listing.contains("resolve")) << listing.dump();
  std::set<std::string> listed;
  for (const auto& entry : listing["resolve"]["files"]) listed.insert(entry["name"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{".write-Zz9Yy", "notes.txt"}));
  for (const char* name : leftovers) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(sandbox.file(name)));
  }
  EXPECT_FALSE(fs::exists(sandbox.file("Documents/.copy-Ab12Cd")));
  for (const char* name : users) {
    SCOPED_TRACE(name);
    EXPECT_EQ(slurp(sandbox.file(name)), "user");
  }

  // Work in flight of this host, as it stands while a copy runs: not listed.
  plant("Documents/deep/.copy-Live01/inner.txt", "in flight");
  plant("Documents/deep/.write-Live02", "in flight");
  auto during = app.call(2, "Filesystem", "readdir", {{"path", "deep"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(during.contains("resolve")) << during.dump();
  EXPECT_EQ(during["resolve"]["files"].size(), 2u) << during.dump();
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
