// "downloadFile" through `hybrid-app --headless` against a server on
// 127.0.0.1: the stored file, the "progress" events, the rejections, a
// download still in flight when the page's input ends, and one cancelled by
// its id.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/headless_app.h"
#include "tests/support/test_http_server.h"

using testing_support::HeadlessApp;
using testing_support::TestHttpServer;

namespace {

// The host must carry "downloadFile": without it every test here fails at
// once, saying so, rather than on some later answer.
::testing::AssertionResult hostHasDownloads(HeadlessApp& app) {
  // Sent with empty options, so a host that has the method finds no url to fetch. Only the code
  // UNIMPLEMENTED counts as missing; any other answer, a rejection included, passes.
  auto probe = app.call("probe", "Filesystem", "downloadFile", ScriptObject::object());
  if (probe.contains("reject") && probe["reject"].value("code", "") == "UNIMPLEMENTED")
    return ::testing::AssertionFailure() << "the host has no Filesystem.downloadFile: " << probe.dump();
  return ::testing::AssertionSuccess();
}

TEST(DownloadHeadless, StoresTheFileAndReportsProgress) {
  TestHttpServer server;
  HeadlessApp app;
  ASSERT_TRUE(hostHasDownloads(app));
  // Added before the download is asked for, so that no progress event can come ahead of its
  // listener.
  auto listening = app.call(1, "Filesystem", "addListener", {{"eventName", "progress"}});
  ASSERT_TRUE(listening.contains("resolve")) << listening.dump();

  std::string url = server.url("/nolength?size=3000000");
  auto answer = app.call(2, "Filesystem", "downloadFile", {{"url", url}, {"path", "d/file.bin"}, {"progress", true}});
  ASSERT_TRUE(answer.contains("resolve")) << answer.dump();
  std::string stored = app.sandbox() + "/Documents/d/file.bin";
  EXPECT_TRUE(answer["resolve"]["path"].get<std::string>().ends_with("/Documents/d/file.bin"));
  EXPECT_EQ(std::filesystem::file_size(stored), 3000000u);

  // Stays -1 when no progress event came, so the check after the loop fails on silence as well as
  // on a wrong count.
  int64_t last = -1;
  for (const auto& m : app.skipped) {
    if (m.value("event", "") != "progress") continue;
    EXPECT_EQ(m["plugin"], "Filesystem");
    EXPECT_EQ(m["data"]["url"], url);
    // This route is expected to give no total: contentLength is 0 in each event, and the size
    // shows only in bytes, 3000000 in the last one.
    EXPECT_EQ(m["data"]["contentLength"], 0);
    last = m["data"]["bytes"].get<int64_t>();
  }
  EXPECT_EQ(last, 3000000);
}

TEST(DownloadHeadless, RejectsWithTheDownloadMessages) {
  TestHttpServer server;
  HeadlessApp app;
  ASSERT_TRUE(hostHasDownloads(app));
  struct Case {
    ScriptObject options;
    ScriptObject reject;
  };
  // In order: no url, no path, a path that climbs out of its folder, and a url the server has
  // nothing for. Only the last is expected to carry a code.
  for (const auto& c : std::vector<Case>{
           {{{"path", "x"}}, {{"message", "Must provide a URL"}}},
           {{{"url", server.url("/ok?size=1")}}, {{"message", "Invalid file path"}}},
           {{{"url", server.url("/ok?size=1")}, {"path", "../x"}}, {{"message", "Invalid file path"}}},
           {{{"url", server.url("/missing")}, {"path", "m"}},
            {{"message", "Error downloading file: " + server.url("/missing")}, {"code", "DOWNLOAD"}}},
       }) {
    SCOPED_TRACE(c.options.dump());
    auto answer = app.call(3, "Filesystem", "downloadFile", c.options);
    // The whole object is compared, so a code turning up in one of the first three rejections
    // fails here too.
    EXPECT_EQ(answer["reject"], c.reject) << answer.dump();
  }
  // A failed download must leave nothing under its destination's name.
  EXPECT_FALSE(std::filesystem::exists(app.sandbox() + "/Documents/m"));
}

TEST(DownloadHeadless, TheHostWaitsForADownloadWhenInputEnds) {
  TestHttpServer server;
  HeadlessApp app;
  ASSERT_TRUE(hostHasDownloads(app));
  // send() does not wait for the answer as call() does, so the input can end with the 20000000
  // bytes still on their way.
  app.send({{"id", 9},
            {"plugin", "Filesystem"},
            {"method", "downloadFile"},
            {"options", {{"url", server.url("/ok?size=20000000")}, {"path", "late.bin"}}}});
  EXPECT_EQ(app.finish(), 0);
  // Looked for only after finish(): the answer must come even though the input has ended by then.
  auto answer = app.waitFor([](const ScriptObject& m) { return m.value("id", 0) == 9; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("resolve")) << answer->dump();
  EXPECT_EQ(std::filesystem::file_size(app.sandbox() + "/Documents/late.bin"), 20000000u);
}

TEST(DownloadHeadless, ADownloadWithAnIdIsCancelledThroughTheHost) {
  TestHttpServer server;
  HeadlessApp app;
  ASSERT_TRUE(hostHasDownloads(app));
  // The server holds the request, so the download is running when the cancel comes.
  app.send({{"id", 4},
            {"plugin", "Filesystem"},
            {"method", "downloadFile"},
            {"options", {{"url", server.url("/silent")}, {"path", "held.bin"}, {"id", "held"}}}});
  // An id that no download carries is answered with false, not rejected, and the held download
  // stays there for the next cancel.
  auto unknown = app.call(5, "Filesystem", "cancelDownload", {{"id", "other"}});
  EXPECT_EQ(unknown["resolve"], (ScriptObject{{"cancelled", false}})) << unknown.dump();
  auto cancel = app.call(6, "Filesystem", "cancelDownload", {{"id", "held"}});
  EXPECT_EQ(cancel["resolve"], (ScriptObject{{"cancelled", true}})) << cancel.dump();
  // The download's answer came first: once the cancel answers, it is over.
  EXPECT_TRUE(
      std::any_of(app.skipped.begin(), app.skipped.end(), [](const ScriptObject& m) { return m.value("id", 0) == 4; }));
  // The check above looks only at what was read before the cancel's answer, which proves the
  // order; this takes the message out to check its content.
  auto answer = app.take([](const ScriptObject& m) { return m.value("id", 0) == 4; });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["reject"],
            (ScriptObject{{"message", "The download was cancelled"}, {"code", "DOWNLOAD_CANCELLED"}}))
      << answer->dump();
  EXPECT_FALSE(std::filesystem::exists(app.sandbox() + "/Documents/held.bin"));
}

}  // namespace
