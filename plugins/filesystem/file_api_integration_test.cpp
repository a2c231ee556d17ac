// The methods beyond the file API through `hybrid-app --headless`: page
// URLs, digests, free space, an upload to a server on 127.0.0.1 with its
// progress, and a watch that answers each change until it is stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/headless_app.h"
#include "tests/support/test_http_server.h"

using testing_support::HeadlessApp;
using testing_support::TestHttpServer;

namespace {

TEST(FileApiHeadless, PageUrlsDigestsAndFreeSpace) {
  HeadlessApp app;
  // The folder "m" does not exist yet, so the write needs recursive; the space in the name is
  // there for the URL check below.
  auto written = app.call(
      1, "Filesystem", "writeFile",
      {{"path", "m/a b.txt"}, {"directory", "CACHE"}, {"data", "abc"}, {"encoding", "utf8"}, {"recursive", true}});
  ASSERT_TRUE(written.contains("resolve")) << written.dump();
  // The uri goes in without a directory, so the root has to be found from the location itself. The
  // file lies in the caches folder and must come out under "caches", its space written as %20.
  auto page = app.call(2, "Filesystem", "getPageUrl", {{"path", written["resolve"]["uri"]}});
  EXPECT_EQ(page["resolve"], (ScriptObject{{"url", "app://localhost/__container__/caches/m/a%20b.txt"}}));
  auto hash =
      app.call(3, "Filesystem", "hashFile", {{"path", "m/a b.txt"}, {"directory", "CACHE"}, {"algorithm", "md5"}});
  // The well-known MD5 of the three bytes "abc", so this checks the digest and its hex form as
  // well as the file that was read.
  EXPECT_EQ(hash["resolve"], (ScriptObject{{"algorithm", "md5"}, {"hash", "900150983cd24fb0d6963f7d28e17f72"}}));
  auto space = app.call(4, "Filesystem", "getFreeSpace");
  ASSERT_TRUE(space.contains("resolve")) << space.dump();
  EXPECT_LE(space["resolve"]["free"].get<uint64_t>(), space["resolve"]["total"].get<uint64_t>());
  // A location in none of the container's folders is rejected, not given a URL.
  auto outside = app.call(5, "Filesystem", "getPageUrl", {{"path", "/etc/hostname"}});
  EXPECT_EQ(outside["reject"]["code"], "ZR-PLUG-FILE-0006") << outside.dump();
  EXPECT_EQ(app.finish(), 0);
}

TEST(FileApiHeadless, UploadsWithProgressAndTheServersAnswer) {
  TestHttpServer server;
  HeadlessApp app;
  std::filesystem::create_directories(app.sandbox() + "/Documents");
  // Written by the test itself, not through the plugin, so the upload is checked apart from
  // writeFile.
  std::ofstream(app.sandbox() + "/Documents/up.bin", std::ios::binary) << TestHttpServer::pattern(200000);
  ASSERT_TRUE(app.call(1, "Filesystem", "addListener", {{"eventName", "progress"}}).contains("resolve"));
  std::string url = server.url("/echo");
  auto answer =
      app.call(2, "Filesystem", "uploadFile",
               {{"url", url}, {"path", "up.bin"}, {"directory", "DOCUMENTS"}, {"fieldName", "f"}, {"progress", true}});
  ASSERT_TRUE(answer.contains("resolve")) << answer.dump();
  EXPECT_EQ(answer["resolve"]["status"], 200);
  auto echo = ScriptObject::parse(answer["resolve"]["body"].get<std::string>());
  // The echoed body is the whole form, so the file's bytes are searched for inside it; finding all
  // 200000 in one run shows that none were lost or changed.
  EXPECT_NE(echo["body"].get<std::string>().find(TestHttpServer::pattern(200000)), std::string::npos);
  int64_t last = -1;
  for (const auto& m : app.skipped)
    if (m.value("event", "") == "progress") last = m["data"]["bytes"].get<int64_t>();
  EXPECT_GT(last, 200000) << "the whole form, file and part headers";
  // A line break in the method would begin a header of its own in the request. The call must be
  // rejected before anything is sent: the server's count stays at the one upload above.
  auto refused = app.call(3, "Filesystem", "uploadFile",
                          {{"url", url}, {"path", "up.bin"}, {"directory", "DOCUMENTS"}, {"method", "PUT\r\nX: y"}});
  EXPECT_TRUE(refused.contains("reject")) << refused.dump();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(app.finish(), 0);
}

TEST(FileApiHeadless, AWatchAnswersEachChangeUntilStopped) {
  HeadlessApp app;
  std::filesystem::create_directories(app.sandbox() + "/Documents/w");
  // A watch answers many times under its own id, so it is sent without waiting and its answers are
  // picked out by content.
  app.send({{"id", "w"},
            {"plugin", "Filesystem"},
            {"method", "watch"},
            {"options", {{"path", "w"}, {"directory", "DOCUMENTS"}}}});
  auto isAnswer = [](const char* kind, const char* path) {
    return [=](const ScriptObject& m) {
      // This id is a string while the other calls use numbers; fetched as a ScriptObject, it can
      // be compared whichever it is. is_object() keeps out the null that ends the watch.
      return m.value("id", ScriptObject()) == "w" && m.contains("resolve") && m["resolve"].is_object() &&
             m["resolve"].value("kind", "") == kind && m["resolve"].value("path", "") == path;
    };
  };
  // Nothing is written before "ready": a change made earlier could be missed.
  ASSERT_TRUE(app.take(isAnswer("ready", "")));
  auto write = app.call(1, "Filesystem", "writeFile",
                        {{"path", "w/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "n"}, {"encoding", "utf8"}});
  ASSERT_TRUE(write.contains("resolve")) << write.dump();
  // The path is relative to the watched folder: "n.txt", though it was written as "w/n.txt".
  EXPECT_TRUE(app.take(isAnswer("created", "n.txt")));
  auto stop = app.call(2, "Filesystem", "stopWatch", {{"id", "w"}});
  EXPECT_TRUE(stop.contains("resolve")) << stop.dump();
  // Stopping gives two answers: one to stopWatch itself, and a last null under the watch's id that
  // ends it.
  EXPECT_TRUE(app.take([](const ScriptObject& m) {
    return m.value("id", ScriptObject()) == "w" && m.contains("resolve") && m["resolve"].is_null();
  }));
  EXPECT_EQ(app.finish(), 0);
}

// A download into a watched folder, its body written unnamed beside its
// destination: the page hears of the finished file only.
TEST(FileApiHeadless, ADownloadIntoAWatchedFolderShowsOnlyTheFinishedFile) {
  TestHttpServer server;
  HeadlessApp app;
  std::filesystem::create_directories(app.sandbox() + "/Documents/w");
  app.send({{"id", "w"},
            {"plugin", "Filesystem"},
            {"method", "watch"},
            {"options", {{"path", "w"}, {"directory", "DOCUMENTS"}}}});
  // Takes each kind of change, "ready" too, so that the loop at the end sees every one that was
  // left over.
  auto isChange = [](const ScriptObject& m) {
    return m.value("id", ScriptObject()) == "w" && m.contains("resolve") && m["resolve"].is_object();
  };
  ASSERT_TRUE(app.take([&](const ScriptObject& m) { return isChange(m) && m["resolve"]["kind"] == "ready"; }));
  auto got = app.call(1, "Filesystem", "downloadFile",
                      {{"url", server.url("/ok?size=300000")}, {"path", "w/d.bin"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(got.contains("resolve")) << got.dump();
  // Waiting for this before the stop makes sure the watch had time to report the finished file.
  ASSERT_TRUE(app.take([&](const ScriptObject& m) {
    return isChange(m) && m["resolve"]["kind"] == "created" && m["resolve"]["path"] == "d.bin";
  }));
  auto stop = app.call(2, "Filesystem", "stopWatch", {{"id", "w"}});
  EXPECT_TRUE(stop.contains("resolve")) << stop.dump();
  for (const auto& m : app.skipped)
    if (isChange(m)) {
      // "ready" has an empty path, and all else must name d.bin. A change reported for the
      // unfinished body, under whatever name, would fail here.
      EXPECT_EQ(m["resolve"]["path"], m["resolve"]["kind"] == "ready" ? "" : "d.bin") << m.dump();
    }
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
