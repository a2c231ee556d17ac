// Uploads through the Filesystem plugin as the bridge calls it, sent with the
// host's requests to a local server.
#include <gtest/gtest.h>

#include "host/host_bridge_services.h"
#include "plugins/filesystem/file_api_test_fixture.h"
#include "plugins/filesystem/upload_file_method.h"
#include "tests/support/test_http_server.h"

namespace {

// Builds the plugin on a FakeBridge, whose recorded events the progress checks read, and gives
// each test a server of its own, so its list of requests starts empty.
class UploadTest : public FileApiTest {
 protected:
  void SetUp() override {
    FileApiTest::SetUp();
    installHostBridgeServices();
    bridge = std::make_shared<testing_support::FakeBridge>();
    bridged = std::make_shared<FilesystemPlugin>(bridge, "FilesystemPlugin", "Filesystem");
    bridged->load();
  }
  // Reads the server's JSON account of the request out of the answer's body. A failed answer is
  // recorded and yields an empty value; text that is not JSON gives a discarded value, since parse
  // is told not to throw.
  ScriptObject echoOf(const CallAnswer& answer) {
    EXPECT_TRUE(answer.success) << answer.message;
    if (!answer.success || !answer.data) return {};
    EXPECT_EQ((*answer.data)["status"], 200);
    auto parsed = ScriptObject::parse((*answer.data)["body"].get<std::string>(), nullptr, false);
    return parsed;
  }
  testing_support::TestHttpServer server;
};

TEST_F(UploadTest, RawBodyIsTheFileWithTheGivenMethodAndHeaders) {
  // With no fieldName the file itself is the body, so these 300000 bytes must come back unchanged,
  // and the last progress event must give the same number as both bytes and contentLength.
  std::string content = testing_support::TestHttpServer::pattern(300000);
  write("Documents/up/body.bin", content);
  auto answer = settle("uploadFile", {{"url", server.url("/echo?x=1")},
                                      {"path", "up/body.bin"},
                                      {"directory", "DOCUMENTS"},
                                      {"method", "PUT"},
                                      {"headers", {{"X-Token", "t1"}}},
                                      {"progress", true}});
  auto echo = echoOf(answer);
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["body"], content);
  // Stops the test unless exactly one request arrived, as the next lines index the list.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Token"), "t1");
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ((*answer.data)["headers"]["Content-Type"], "application/json");
  // Progress as downloads report it, ending at the whole body.
  ASSERT_FALSE(bridge->events.empty());
  const auto& last = bridge->events.back();
  EXPECT_EQ(last.name, "progress");
  EXPECT_EQ(*last.data, (ScriptObject{{"url", server.url("/echo?x=1")}, {"bytes", 300000}, {"contentLength", 300000}}));
}

TEST_F(UploadTest, MultipartCarriesTheFieldsAndTheFile) {
  write("Documents/photo.jpg", "JPEGDATA");
  // Giving fieldName makes the body multipart, and with no method given a POST is expected. The
  // fileName option takes the place of the name in the path.
  auto answer = settle("uploadFile", {{"url", server.url("/echo")},
                                      {"path", "photo.jpg"},
                                      {"directory", "DOCUMENTS"},
                                      {"fieldName", "upload"},
                                      {"fileName", "renamed.jpg"},
                                      {"contentType", "image/jpeg"},
                                      {"fields", {{"album", "holidays"}, {"count", 3}}}});
  auto echo = echoOf(answer);
  EXPECT_EQ(echo["method"], "POST");
  std::string body = echo["body"].get<std::string>();
  // Each piece runs from its name through the blank line to the CRLF that closes the content. The
  // number 3 is expected as text. The pieces are searched for one by one, which leaves their order
  // open.
  for (std::string part : {"name=\"album\"\r\n\r\nholidays\r\n", "name=\"count\"\r\n\r\n3\r\n",
                           "name=\"upload\"; filename=\"renamed.jpg\"\r\nContent-Type: image/jpeg\r\n\r\nJPEGDATA\r\n"})
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  EXPECT_NE(server.requests()[0].header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_TRUE(bridge->events.empty()) << "progress was not asked for";
}

TEST_F(UploadTest, UnsafeRequestsAndBadLocationsAreRefusedBeforeAnythingIsSent) {
  write("Documents/a.txt", "a");
  ScriptObject base{{"url", server.url("/echo")}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}};
  // Copies base, sets one option and then lays more over the result, so a case differs from a
  // valid upload only in the options it names.
  auto with = [&](const char* key, ScriptObject value, ScriptObject more = ScriptObject::object()) {
    ScriptObject options = base;
    options[key] = std::move(value);
    for (const auto& [k, v] : more.items()) options[k] = v;
    return options;
  };
  // An empty code means the rejection must carry none, not that the code is ignored. Strings
  // holding a NUL are built with their length, 12 for text/plain, the NUL and x (10 + 1 + 1),
  // because a plain literal would end at the NUL.
  struct Case {
    ScriptObject options;
    std::optional<std::string> code;
  } cases[] = {
      {with("url", "ftp://127.0.0.1/x"), std::nullopt},
      {with("url", "file:///etc/passwd"), std::nullopt},
      {with("method", "POST\r\nX: y"), std::nullopt},
      {with("headers", {{"X-A", "1\r\nInjected: yes"}}), std::nullopt},
      {with("headers", {{"X-A\nB", "1"}}), std::nullopt},
      {with("fieldName", "f\r\nX: y"), std::nullopt},
      {with("fileName", "a\r\n.txt", {{"fieldName", "f"}}), std::nullopt},
      {with("contentType", "text/plain\r\nX-Injected: yes"), std::nullopt},
      {with("contentType", "text/plain\nX-Injected: yes"), std::nullopt},
      {with("contentType", std::string("text/plain\0x", 12)), std::nullopt},
      {with("contentType", "image/png\r\nX: y", {{"fieldName", "f"}}), std::nullopt},
      {with("fields", {{"a\rb", "1"}}, {{"fieldName", "f"}}), std::nullopt},
      {with("headers", {{"X-A", std::string("1\0", 2)}}), std::nullopt},
      {with("path", "missing.txt"), "ZR-PLUG-FILE-0008"},
      {with("path", "../outside.txt"), "ZR-PLUG-FILE-0006"},
      {with("path", std::string("a\0b", 3)), "ZR-PLUG-FILE-0006"},
      {ScriptObject{{"path", "a.txt"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0005"},
      {ScriptObject{{"url", server.url("/echo")}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0005"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.options.dump(-1, ' ', false, ScriptObject::error_handler_t::replace));
    auto answer = settle("uploadFile", c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, c.code) << answer.message;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The page never decides where the body ends: a length of its own would
// make the rest of the file read as another request.
TEST_F(UploadTest, HeadersThatFrameTheRequestAreRefused) {
  // Fourteen bytes: with a length of 5 the request would end after "the w", leaving the nine bytes
  // "hole file" on the connection.
  write("Documents/a.txt", "the whole file");
  // The spellings differ in case and one starts with a space, so the refusal must not depend on an
  // exact match of the name.
  for (std::string name : {"Content-Length", "content-length", "CONTENT-LENGTH", " Content-Length", "Transfer-Encoding",
                           "Host", "Connection", "Expect", "TE", "te", "Trailer", "Upgrade"}) {
    for (bool multipart : {false, true}) {
      SCOPED_TRACE(name + (multipart ? " (multipart)" : " (raw)"));
      ScriptObject options{
          {"url", server.url("/echo")}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"headers", {{name, "5"}}}};
      if (multipart) options["fieldName"] = "f";
      auto answer = settle("uploadFile", options);
      EXPECT_FALSE(answer.success);
      EXPECT_FALSE(answer.code);
      // The rejection has no code, so only the message tells this refusal from the others.
      EXPECT_NE(answer.message.find("frames the request"), std::string::npos) << answer.message;
    }
  }
  EXPECT_TRUE(server.requests().empty());
  // Other headers go as given, and the length sent is the file's.
  auto sent = settle(
      "uploadFile",
      {{"url", server.url("/echo")}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"headers", {{"X-Length", "5"}}}});
  auto echo = echoOf(sent);
  EXPECT_EQ(echo["body"], "the whole file");
  ASSERT_EQ(server.requests().size(), 1u);
  // The length comes from the 14 bytes of the file, while X-Length keeps its 5: a name is not
  // refused merely for containing "Length".
  EXPECT_EQ(server.requests()[0].header("Content-Length"), "14");
  EXPECT_EQ(server.requests()[0].header("X-Length"), "5");
}

// "readTimeout" is an idle timer, as for downloads.
TEST_F(UploadTest, ASilentServerRejectsWithTheTimeout) {
  write("Documents/a.txt", "a");
  auto answer =
      settle("uploadFile",
             {{"url", server.url("/silent")}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"readTimeout", 300}});
  EXPECT_FALSE(answer.success);
  // The answer's code says that the upload failed, the error inside it says why. The assertion
  // between the two checks keeps a missing error from being dereferenced.
  EXPECT_EQ(answer.code, kUploadErrorCode);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, foundation::kURLErrorTimedOut);
}

TEST_F(UploadTest, ServerAnswersAndTransferFailuresReachThePage) {
  write("Documents/a.txt", "a");
  // An HTTP error status is still an answer: the call succeeds with the 404 and its body, and the
  // page has to look at the status itself.
  auto missing = settle("uploadFile", {{"url", server.url("/missing")}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(missing.success) << missing.message;
  EXPECT_EQ((*missing.data)["status"], 404);
  EXPECT_EQ((*missing.data)["body"], "not found");
  // A redirect is answered, not followed with the body.
  auto moved = settle("uploadFile", {{"url", server.url("/redirect?to=http%3A%2F%2F127.0.0.1%3A1%2F")},
                                     {"path", "a.txt"},
                                     {"directory", "DOCUMENTS"}});
  // The redirect leads to port 1 of this machine, the same target that is rejected below, so
  // following it would not have produced this 302.
  ASSERT_TRUE(moved.success) << moved.message;
  EXPECT_EQ((*moved.data)["status"], 302);
  auto refused = settle("uploadFile", {{"url", "http://127.0.0.1:1/"}, {"path", "a.txt"}, {"directory", "DOCUMENTS"}});
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.code, kUploadErrorCode);
}

}  // namespace
