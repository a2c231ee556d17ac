/*
 * Runs downloads end to end through the plugin's call interface and judges each by its answer, by
 * the requests a local HTTP server recorded and by the files left under a temporary container. The
 * fixture shares one plugin, bridge and server within a test, so running ids, queued downloads,
 * cookies and kept parts carry over from one call to the next. One helper blocks until the answer
 * arrives; another returns the sink at once, so a test can cancel, count or queue while a transfer
 * is still open. Two tests skip the network and feed the progress delegate by hand. The container
 * root is static state, so setup replaces it and teardown puts the former one back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/host_bridge_services.h"
#include "host/host_cookie_store.h"
#include "platform/foundation/container.h"
#include "plugins/filesystem/download_file_method.h"
#include "plugins/filesystem/progress_delegate.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/virtual_main.h"
#include "tests/support/waiting_sink.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WaitingSink;

// Exposes "downloadFile" the way the Filesystem plugin does.
class DownloadTestPlugin : public PluginBase {
 public:
  using PluginBase::PluginBase;
  // One object serves both methods, so a cancel can find a download that an earlier call started.
  // It is public because tests also swap its gate and prepare a request without sending it.
  LegacyFilesystemImplementation legacyImplementation;
  std::string getIdentifier() const override { return "FilesystemPlugin"; }
  std::string getJsName() const override { return "Filesystem"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override {
    return {{"downloadFile", kReturnPromise}, {"cancelDownload", kReturnPromise}};
  }
  // A true result means only that the method name is known. Success or failure of the work itself
  // reaches the caller through the call's sink, possibly after this has returned.
  bool invoke(const std::string& method, const PluginCallRef& call) override {
    if (method == "cancelDownload") {
      legacyImplementation.cancelDownload(call);
      return true;
    }
    if (method != "downloadFile") return false;
    runDownloadFile(*this, legacyImplementation, call);
    return true;
  }
};

// Records events under a mutex, because a test may read them while a download is still emitting.
// The lock protects only access through these methods; code that touches the inherited list
// directly must do so while no download is running.
class LockedBridge : public testing_support::FakeBridge {
 public:
  void emitEvent(const std::string& pluginName, const std::string& eventName, const std::optional<ScriptObject>& data,
                 bool retain) override {
    {
      std::lock_guard lock(mutex);
      FakeBridge::emitEvent(pluginName, eventName, data, retain);
    }
    // Notified once the lock is released, so a woken waiter does not block on the mutex straight
    // away. The event is already in the list by then, so the waiter's check finds it.
    wake.notify_all();
  }
  // Returns a copy, so the caller can walk the events without holding the lock while more arrive.
  std::vector<testing_support::EmittedEvent> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // True once an event of that name has been emitted (20 s at most).
  bool waitForEvent(const std::string& eventName) {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so an event emitted before this call counts
    // too. On timeout the result is the condition's last value, which is false if the event never
    // came.
    return wake.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.name == eventName; });
    });
  }
  std::mutex mutex;
  std::condition_variable wake;
};

std::string readFile(const std::string& path) { return testing_support::readWholeFile(path); }
std::string pattern(size_t size) { return TestHttpServer::pattern(size); }

// Gives the file URL text that the tests expect in answers and log lines, leaving any escaping to
// the URL type instead of joining strings by hand.
std::string fileUrl(const std::string& path) { return foundation::URL::fileURLWithPath(path).absoluteString(); }

// The order of the fields matters. The former root is read first, before setup changes it, and the
// bridge has to exist before the plugin that is built on it. Destruction runs the other way round,
// so the fixture lets go of the plugin before the server and the container disappear.
class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installHostBridgeServices();
    // A fatal failure here keeps the test body from running, so no test writes into a root that
    // was not switched to the temporary folder.
    ASSERT_TRUE(foundation::Container::setRoot(container.path()));
    // Taken from the container after the switch, so the configuration handed to the plugin names
    // the same root that the path helpers use.
    bridge->configuration.containerPath = foundation::Container::root();
  }
  // If no root was set before the test, the saved value is empty and the current path is kept, so
  // an empty root is never installed.
  void TearDown() override { foundation::Container::setRoot(previousRoot.empty() ? container.path() : previousRoot); }

  // Makes one call and blocks until it is answered, so when this returns a test can check files
  // and requests without further waiting.
  CallAnswer download(ScriptObject options) {
    auto sink = std::make_shared<WaitingSink>();
    auto call =
        std::make_shared<PluginCall>(ScriptObject(++lastId), "Filesystem", "downloadFile", std::move(options), sink);
    EXPECT_TRUE(plugin->invoke("downloadFile", call));
    // Drops the test's own reference before waiting, so the call lives on only through whatever
    // the plugin still holds.
    call.reset();
    auto answer = sink->wait();
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(CallAnswer{false, std::nullopt, "no answer", std::nullopt, std::nullopt});
  }
  // Starts a download and gives the sink its answer will reach.
  std::shared_ptr<WaitingSink> startDownload(ScriptObject options) {
    // The call is a local here, so the test's reference ends on return, just as the blocking
    // helper drops it by hand. Only the sink is left to follow the download.
    auto sink = std::make_shared<WaitingSink>();
    auto call =
        std::make_shared<PluginCall>(ScriptObject(++lastId), "Filesystem", "downloadFile", std::move(options), sink);
    EXPECT_TRUE(plugin->invoke("downloadFile", call));
    return sink;
  }
  // Waits for the cancel's own answer. The cancelled download answers separately, through the sink
  // it was started with.
  CallAnswer cancelDownload(ScriptObject options) {
    auto sink = std::make_shared<WaitingSink>();
    auto call =
        std::make_shared<PluginCall>(ScriptObject(++lastId), "Filesystem", "cancelDownload", std::move(options), sink);
    EXPECT_TRUE(plugin->invoke("cancelDownload", call));
    call.reset();
    auto answer = sink->wait();
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(CallAnswer{false, std::nullopt, "no answer", std::nullopt, std::nullopt});
  }
  std::string documents(const std::string& relative = "") const {
    return foundation::Container::documents() + (relative.empty() ? "" : "/" + relative);
  }
  // Every entry under the container except its standard folders and cookies.
  std::vector<std::string> filesUnder(const std::string& folder) const {
    std::vector<std::string> out;
    // The folder must exist, since the iterator throws otherwise. Directories are left out, so an
    // empty folder that stays behind does not show in the result, and links to folders are neither
    // listed nor entered. Names are relative to the folder searched.
    for (auto& e : fs::recursive_directory_iterator(folder))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), folder).string());
    // Directory order is unspecified; sorting makes the list comparable with a fixed one and lets
    // a test rely on positions, such as ".json" coming before ".part" for the same stem.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Works on a snapshot and keeps the order in which the events were emitted, which the check for
  // rising byte counts depends on.
  std::vector<testing_support::EmittedEvent> progressEvents() {
    std::vector<testing_support::EmittedEvent> out;
    for (auto& e : bridge->snapshot())
      if (e.name == "progress") out.push_back(e);
    return out;
  }

  std::string previousRoot = foundation::Container::root();
  testing_support::VirtualMain main;
  TempDir container;
  TestHttpServer server;
  std::shared_ptr<LockedBridge> bridge = std::make_shared<LockedBridge>();
  std::shared_ptr<DownloadTestPlugin> plugin =
      std::make_shared<DownloadTestPlugin>(bridge, "FilesystemPlugin", "Filesystem");
  // Incremented before use, so the first call gets id 1 and each call made through the helpers has
  // an id of its own within the test.
  int lastId = 0;
};

// The option is matched by exact name and case: "CACHE" goes to the caches folder while "cache"
// falls back to Documents. An absent option and the other names listed here, such as "TEMPORARY"
// and "DATA", end up in Documents as well.
TEST_F(DownloadFileTest, DirectoryOptionChoosesTheRoot) {
  struct Case {
    std::optional<std::string> directory;
    std::string root;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, foundation::Container::documents()},
                                         {"DOCUMENTS", foundation::Container::documents()},
                                         {"TEMPORARY", foundation::Container::documents()},
                                         {"DATA", foundation::Container::documents()},
                                         {"LIBRARY_NO_CLOUD", foundation::Container::documents()},
                                         {"cache", foundation::Container::documents()},
                                         {"CACHE", foundation::Container::caches()},
                                         {"LIBRARY", foundation::Container::library()}}) {
    SCOPED_TRACE(c.directory.value_or("(absent)"));
    ScriptObject options = {{"url", server.url("/ok?size=10")}, {"path", "f.bin"}};
    if (c.directory) options["directory"] = *c.directory;
    auto answer = download(options);
    ASSERT_TRUE(answer.success) << answer.message;
    EXPECT_EQ(answer.data, (ScriptObject{{"path", fileUrl(c.root + "/f.bin")}}));
    EXPECT_EQ(readFile(c.root + "/f.bin"), pattern(10));
    // Several cases share the Documents folder. Removing the file makes each case prove its own
    // write instead of finding the one before.
    fs::remove(c.root + "/f.bin");
  }
}

TEST_F(DownloadFileTest, NestedPathCreatesParentsAndASecondDownloadReplacesTheFile) {
  testing_support::LogCapture log;
  auto first = download({{"url", server.url("/ok?size=300")}, {"path", "a/b/c.bin"}});
  ASSERT_TRUE(first.success) << first.message;
  EXPECT_TRUE(first.data->at("path").get<std::string>().ends_with("/Documents/a/b/c.bin"));
  // Has to be checked before the second download, because the same log capture covers both and the
  // message is expected from then on.
  EXPECT_FALSE(log.contains("File already exists."));
  EXPECT_TRUE(log.contains("Attempting to write to file destination: " + fileUrl(documents("a/b/c.bin"))));
  EXPECT_TRUE(log.contains("Downloaded file successfully! " + fileUrl(documents("a/b/c.bin"))));

  // The second body is shorter, 7 bytes after 300. If the old file were written over in place, its
  // tail would remain and the comparison with the 7-byte pattern would fail.
  auto second = download({{"url", server.url("/ok?size=7")}, {"path", "a/b/c.bin"}});
  ASSERT_TRUE(second.success) << second.message;
  EXPECT_EQ(readFile(documents("a/b/c.bin")), pattern(7));
  EXPECT_TRUE(log.contains("File already exists. Attempting to remove file before writing."));
  EXPECT_EQ(filesUnder(documents()), std::vector<std::string>{"a/b/c.bin"});
}

TEST_F(DownloadFileTest, FailuresRejectAndLeaveNothingAtTheDestination) {
  testing_support::TempDir elsewhere;
  // Written once for all the cases: each failure has to leave it as it was, so the next case
  // starts from the same state.
  std::ofstream(documents("keep.bin")) << "old";
  struct Case {
    std::string name;
    std::string url;
    std::string message;  // prefix
    std::optional<std::string> code;
    // Tells whether the answer carries a transport error. The 404 is a complete HTTP exchange and
    // has none, while a cut body, a refused redirect and a refused connection each bring one.
    bool underlying;
  };
  for (const auto& c : std::vector<Case>{
           {"404", server.url("/missing"), "Error downloading file: " + server.url("/missing"), "DOWNLOAD", false},
           {"cut short", server.url("/short"), "Could not download " + server.url("/short"), "DOWNLOAD", true},
           {"redirect to a file URL", server.url("/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd"), "Could not download",
            "DOWNLOAD", true},
           {"nothing listening", "http://127.0.0.1:1/x", "Could not download http://127.0.0.1:1/x", "DOWNLOAD", true},
       }) {
    SCOPED_TRACE(c.name);
    auto answer = download({{"url", c.url}, {"path", "keep.bin"}});
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message.starts_with(c.message)) << answer.message;
    // The 404 message ends with the URL and is compared in full. For the other cases only the
    // beginning is fixed, so they are checked as prefixes.
    if (c.name == "404") {
      EXPECT_EQ(answer.message, c.message);
    }
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.error.has_value(), c.underlying);
    // The earlier file is untouched and no temporary file is left beside it.
    EXPECT_EQ(readFile(documents("keep.bin")), "old");
    EXPECT_EQ(filesUnder(documents()), std::vector<std::string>{"keep.bin"});
  }
}

TEST_F(DownloadFileTest, ReadTimeoutEndsAStalledBody) {
  // The option is in milliseconds, so the stalled body is given up after 0.3 seconds with a
  // timeout error.
  auto answer = download({{"url", server.url("/slow")}, {"path", "slow.bin"}, {"readTimeout", 300}});
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.code, "DOWNLOAD");
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code, foundation::kURLErrorTimedOut);
  EXPECT_TRUE(filesUnder(documents()).empty());
}

TEST_F(DownloadFileTest, MissingOptionsAreRejectedBeforeAnyRequest) {
  auto noUrl = download({{"path", "x.bin"}});
  EXPECT_FALSE(noUrl.success);
  EXPECT_EQ(noUrl.message, "Must provide a URL");
  // Refusals of the options themselves carry a message but no code, unlike failures of the
  // download, which answer with "DOWNLOAD".
  EXPECT_FALSE(noUrl.code);
  auto noPath = download({{"url", server.url("/ok?size=1")}});
  EXPECT_FALSE(noPath.success);
  EXPECT_EQ(noPath.message, "Invalid file path");
  EXPECT_FALSE(noPath.code);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadFileTest, PathsThatLeaveTheRootAreRefusedAndNothingIsFetched) {
  TempDir outside;
  outside.write("sentinel", "untouched");
  // Two links under the root: "out" leads to a folder elsewhere and "in" to a sibling folder. They
  // look alike by name, so the refusal has to depend on where a link leads and not on its being a
  // link.
  fs::create_directory_symlink(outside.path(), documents("out"));
  fs::create_directories(documents("inner"));
  fs::create_directory_symlink(documents("inner"), documents("in"));
  // Some paths climb above the root: "a/../../escape.bin" enters a, returns to the root and then
  // goes one level higher. Others, such as "", "." and "a/..", name the root itself and so no
  // file. The last has an embedded NUL and needs its length of 3 given, because a plain literal
  // would end after the "a".
  for (const std::string& path :
       std::vector<std::string>{"../escape.bin", "a/../../escape.bin", "/../escape.bin", "out/sentinel", "out/new.bin",
                                "", ".", "/", "a/..", std::string("a\0b", 3)}) {
    SCOPED_TRACE(path);
    auto answer = download({{"url", server.url("/ok?size=4")}, {"path", path}});
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.message, "Invalid file path");
    EXPECT_FALSE(answer.code);
  }
  // An empty request list shows that the path is judged before anything is sent, not when the file
  // is put in place.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(outside.read("sentinel"), "untouched");
  EXPECT_FALSE(fs::exists(outside.file("new.bin")));
  // A link that stays inside the root is fine.
  auto inside = download({{"url", server.url("/ok?size=4")}, {"path", "in/ok.bin"}});
  EXPECT_TRUE(inside.success) << inside.message;
  EXPECT_EQ(readFile(documents("inner/ok.bin")), "abcd");
}

TEST_F(DownloadFileTest, UnsafeMethodOrHeadersAreRefusedWithoutARequest) {
  // The first three cases try to slip a line break into the method, a header value and a header
  // name. The rest set headers that govern framing, host or connection: a Content-Length of 5, for
  // instance, would not match the 11 bytes of "hello world". The lower-case "transfer-encoding"
  // shows that other spellings are caught too.
  for (const auto& options :
       std::vector<ScriptObject>{{{"method", "GET\r\nX-Injected: 1"}},
                                 {{"headers", {{"X-A", "1\r\nX-Injected: 1"}}}},
                                 {{"headers", {{"X-A\n", "1"}}}},
                                 {{"data", "hello world"}, {"headers", {{"Content-Length", "5"}}}},
                                 {{"headers", {{"transfer-encoding", "chunked"}}}},
                                 {{"headers", {{"Host", "elsewhere"}}}},
                                 {{"headers", {{"Connection", "keep-alive"}}}}}) {
    SCOPED_TRACE(options.dump());
    // The options are copied because the loop variable is const, and the URL and path are added
    // here so that each case lists only what makes it refused.
    ScriptObject call = options;
    call["url"] = server.url("/echo");
    call["path"] = "e.json";
    auto answer = download(call);
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message.starts_with("Refused the request: ")) << answer.message;
    EXPECT_FALSE(answer.code);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(filesUnder(documents()).empty());
}

TEST_F(DownloadFileTest, RequestCarriesMethodHeadersParamsAndBody) {
  auto answer = download({{"url", server.url("/echo")},
                          {"path", "echo.json"},
                          {"method", "POST"},
                          {"headers", {{"X-Token", "t1"}, {"Accept", "application/json"}}},
                          {"params", {{"q", "a b"}, {"n", 2}}},
                          {"data", "raw body"}});
  ASSERT_TRUE(answer.success) << answer.message;
  auto echo = nlohmann::json::parse(readFile(documents("echo.json")));
  EXPECT_EQ(echo["method"], "POST");
  // Parameters travel as text, so the number 2 arrives as "2", and "a b" is back to its plain form
  // once the server has decoded the query.
  EXPECT_EQ(echo["query"], (nlohmann::json{{"n", "2"}, {"q", "a b"}}));
  EXPECT_EQ(echo["headers"]["x-token"], "t1");
  EXPECT_EQ(echo["headers"]["accept"], "application/json");
  EXPECT_EQ(echo["body"], "raw body");
  // libcurl labels a posted body as form data unless told otherwise; the request must not claim a
  // type the caller did not give.
  EXPECT_FALSE(echo["headers"].contains("content-type"));
}

TEST_F(DownloadFileTest, UrlIsEncodedOnce) {
  // A plain space becomes %20, while a %20 already in the URL stays as it is. Encoding the second
  // one again would ask for /echo/a%2520b.txt.
  for (const auto& [url, target] : std::vector<std::pair<std::string, std::string>>{
           {server.url("/echo/a b.txt"), "/echo/a%20b.txt"},
           {server.url("/echo/a%20b.txt"), "/echo/a%20b.txt"},
       }) {
    SCOPED_TRACE(url);
    auto answer = download({{"url", url}, {"path", "e.json"}});
    ASSERT_TRUE(answer.success) << answer.message;
    EXPECT_EQ(server.requests().back().target, target);
  }
}

TEST_F(DownloadFileTest, TimeoutComesFromConnectThenReadTimeout) {
  struct Case {
    ScriptObject options;
    double seconds;
  };
  // Milliseconds become seconds, so 5000 gives 5. The connect timeout wins when both are set, the
  // read timeout counts when it is alone, and with neither the request gets 600 seconds.
  for (const auto& c : std::vector<Case>{{{{"connectTimeout", 5000}}, 5},
                                         {{{"readTimeout", 2000}}, 2},
                                         {{{"connectTimeout", 5000}, {"readTimeout", 2000}}, 5},
                                         {ScriptObject::object(), 600}}) {
    SCOPED_TRACE(c.options.dump());
    ScriptObject options = c.options;
    options["url"] = server.url("/ok");
    options["path"] = "t.bin";
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(ScriptObject(1), "Filesystem", "downloadFile", options, sink);
    // Builds the request without starting the transfer, so the timeout can be read from it
    // directly and the test need not wait for one to pass.
    auto prepared = plugin->legacyImplementation.prepareDownload(call, bridge->configuration);
    // Two things can be missing here, the outer result and the prepared download inside it, and
    // both are needed before the request is read.
    ASSERT_TRUE(prepared && *prepared);
    EXPECT_EQ((*prepared)->request.timeoutInterval, c.seconds);
    // No download runs for this call, so the test answers it by hand.
    call->resolve();
  }
}

TEST_F(DownloadFileTest, CookiesOfAResponseGoWithTheNextRequestToTheSite) {
  // The query decodes to "session=xyz; Path=/". The path covers the whole site, so the cookie also
  // goes with the request to /echo, and only its name and value are sent back, not the attribute.
  auto login = download({{"url", server.url("/cookie?set=session%3Dxyz%3B%20Path%3D%2F")}, {"path", "c.txt"}});
  ASSERT_TRUE(login.success) << login.message;
  auto next = download({{"url", server.url("/echo")}, {"path", "e.json"}});
  ASSERT_TRUE(next.success) << next.message;
  auto echo = nlohmann::json::parse(readFile(documents("e.json")));
  EXPECT_EQ(echo["headers"]["cookie"], "session=xyz");
}

TEST_F(DownloadFileTest, ProgressEventsReportTheUrlAsGivenAndHonestTotals) {
  struct Case {
    std::string url;
    bool progress;
    int64_t contentLength;
  };
  // With a known length the events carry it as the total. Without one the total is 0, so a
  // listener can tell that the size is unknown and is not handed a guess. The last case shows that
  // no event is emitted unless progress is asked for.
  for (const auto& c : std::vector<Case>{{server.url("/ok?size=2000000"), true, 2000000},
                                         {server.url("/nolength?size=2000000"), true, 0},
                                         {server.url("/ok?size=2000000"), false, 0}}) {
    SCOPED_TRACE(c.url + (c.progress ? " with progress" : " without"));
    // The bridge keeps events for the whole test, so those of the case before must go first. The
    // preceding download has been answered by now.
    bridge->events.clear();
    auto answer = download({{"url", c.url}, {"path", "p.bin"}, {"progress", c.progress}});
    ASSERT_TRUE(answer.success) << answer.message;
    auto events = progressEvents();
    if (!c.progress) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(events.empty());
    // Byte counts may repeat but must not fall, and the last value is kept to compare with the
    // full size where every report goes through.
    int64_t last = 0;
    for (const auto& e : events) {
      EXPECT_FALSE(e.retained);
      EXPECT_EQ(e.data->at("url"), c.url);
      EXPECT_EQ(e.data->at("contentLength"), c.contentLength);
      EXPECT_GE(e.data->at("bytes").get<int64_t>(), last);
      last = e.data->at("bytes").get<int64_t>();
    }
    // The virtual clock stands still: with a known length only the first
    // report passes the throttle; without one every report goes through.
    if (c.contentLength > 0) {
      EXPECT_EQ(events.size(), 1u);
    } else {
      // With no throttling the final report covers the whole body, so a page still learns the full
      // size at the end.
      EXPECT_EQ(last, 2000000);
    }
  }
}

// The throttle, fed directly on the virtual clock.
TEST_F(DownloadFileTest, ProgressIsThrottledToTenthsOfASecondOnlyWhenTheTotalIsKnown) {
  // Serves only as the task argument of the delegate's methods; the byte counts come from the
  // steps below.
  auto idleTask = foundation::URLSession::sharedSession()->downloadTaskWithRequest(foundation::URLRequest{});
  struct Step {
    double at;
    int64_t written;
    int64_t expected;
    bool reported;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // With a total of 100, the report at 0.11 passes because 0.11 s have gone by since the one at 0.
  // Those at 0.15 and 0.2 come 0.04 and 0.09 s after it and are dropped, and 0.22 passes again.
  // The last step has all 100 bytes but comes 0.03 s later and is dropped as well: completion gets
  // no exception. With a total of -1 or 0 nothing is held back.
  for (const auto& c : std::vector<Case>{
           {"known total",
            {{0, 10, 100, true},
             {0.05, 20, 100, false},
             {0.11, 30, 100, true},
             {0.15, 40, 100, false},
             {0.2, 50, 100, false},
             {0.22, 60, 100, true},
             {0.25, 100, 100, false}}},
           {"no total", {{0, 10, -1, true}, {0.01, 20, -1, true}, {0.02, 30, 0, true}}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int64_t, int64_t>> emitted;
    ProgressDelegate delegate([](const auto&, const auto&, const auto&) {},
                              [&](int64_t bytes, int64_t total) { emitted.emplace_back(bytes, total); });
    EXPECT_EQ(delegate.lastEmitTimestamp, 0);
    // The steps are offsets from this reading, so the table does not depend on where the virtual
    // clock begins.
    double start = main.clock().now();
    std::vector<std::pair<int64_t, int64_t>> expected;
    for (const auto& s : c.steps) {
      main.clock().set(start + s.at);
      delegate.didWriteData(*idleTask, 0, s.written, s.expected);
      // Totals below 1 are expected to be handed on as 0, so both -1 and 0 read as unknown to the
      // receiver.
      if (s.reported) expected.emplace_back(s.written, s.expected < 1 ? 0 : s.expected);
    }
    EXPECT_EQ(emitted, expected);
  }
}

// A success is handed on when the file arrives and not again when the task
// ends cleanly; an error at the end is handed on as well.
TEST_F(DownloadFileTest, DelegateHandsOnTheArrivedFileAndEveryErrorAtTheEnd) {
  auto idleTask = foundation::URLSession::sharedSession()->downloadTaskWithRequest(foundation::URLRequest{});
  int calls = 0;
  std::optional<foundation::URL> seen;
  ProgressDelegate delegate(
      [&](const std::optional<foundation::URL>& location, const auto&, const auto&) {
        ++calls;
        seen = location;
      },
      [](int64_t, int64_t) {});
  auto location = foundation::URL::fileURLWithPath("/tmp/x");
  delegate.didFinishDownloadingToURL(*idleTask, location);
  // Ending without an error must not call the handler a second time, which would report the same
  // download twice. The count stays at 1 and the location is still the one that arrived.
  delegate.didCompleteWithError(*idleTask, std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, std::optional<foundation::URL>(location));
  delegate.didCompleteWithError(*idleTask, foundation::urlError(foundation::kURLErrorCancelled, "x"));
  EXPECT_EQ(calls, 2);
}

TEST_F(DownloadFileTest, ManyDownloadsAtOnce) {
  constexpr int kDownloads = 8;
  std::vector<std::shared_ptr<WaitingSink>> sinks;
  // Each body has its own length, from 50000 to 50007 bytes, so a file that received another
  // download's data would not match. Half of the calls ask for progress, so both kinds run side by
  // side.
  for (int i = 0; i < kDownloads; ++i) {
    auto sink = std::make_shared<WaitingSink>();
    sinks.push_back(sink);
    auto call = std::make_shared<PluginCall>(ScriptObject(i), "Filesystem", "downloadFile",
                                             ScriptObject{{"url", server.url("/ok?size=" + std::to_string(50000 + i))},
                                                          {"path", "many/" + std::to_string(i) + ".bin"},
                                                          {"progress", i % 2 == 0}},
                                             sink);
    plugin->invoke("downloadFile", call);
  }
  for (int i = 0; i < kDownloads; ++i) {
    // The answers are collected in starting order, but the downloads may end in any order: each
    // has its own sink, which holds its answer until asked.
    auto answer = sinks[i]->wait();
    ASSERT_TRUE(answer && answer->success);
    EXPECT_EQ(readFile(documents("many/" + std::to_string(i) + ".bin")), pattern(50000 + i));
  }
}

TEST_F(DownloadFileTest, AFolderOrAnotherDirectorysRootIsNeverReplaced) {
  fs::create_directories(documents("tree/sub"));
  std::ofstream(documents("tree/sub/keep.txt")) << "kept";
  // This folder and Caches lie within the library root, so a path under "LIBRARY" can name the
  // root of another directory option or a folder set apart like one.
  fs::create_directories(foundation::Container::library() + "/NoCloud");
  std::ofstream(foundation::Container::caches() + "/cached.bin") << "cached";
  struct Case {
    std::string directory;
    std::string path;
    std::string mentions;
  };
  // Unlike paths that leave the root, these are refused with the code "DOWNLOAD" and a reason in
  // the message. Slashes around the name make no difference: "/Caches/" is refused just as
  // "Caches" is.
  for (const auto& c : std::vector<Case>{{"DOCUMENTS", "tree", "is a folder"},
                                         {"DOCUMENTS", "tree/sub/", "is a folder"},
                                         {"LIBRARY", "Caches", "is the folder of another directory"},
                                         {"LIBRARY", "NoCloud", "is the folder of another directory"},
                                         {"LIBRARY", "/Caches/", "is the folder of another directory"}}) {
    SCOPED_TRACE(c.directory + " " + c.path);
    auto answer = download({{"url", server.url("/ok?size=4")}, {"path", c.path}, {"directory", c.directory}});
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message.starts_with("Unable to download file: ")) << answer.message;
    EXPECT_NE(answer.message.find(c.mentions), std::string::npos) << answer.message;
    EXPECT_EQ(answer.code, "DOWNLOAD");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readFile(documents("tree/sub/keep.txt")), "kept");
  EXPECT_EQ(readFile(foundation::Container::caches() + "/cached.bin"), "cached");
  EXPECT_TRUE(fs::is_directory(foundation::Container::library() + "/NoCloud"));
  // A file at the destination is still replaced.
  std::ofstream(documents("tree/file.bin")) << "old";
  auto replaced = download({{"url", server.url("/ok?size=4")}, {"path", "tree/file.bin"}});
  ASSERT_TRUE(replaced.success) << replaced.message;
  EXPECT_EQ(readFile(documents("tree/file.bin")), "abcd");
}

TEST_F(DownloadFileTest, ALeadingSlashAndAMissingRootStayUnderTheRoot) {
  // A root that is missing when the download is asked for is created again. That differs from one
  // that vanishes while a download waits in the queue, which makes that download fail.
  fs::remove_all(foundation::Container::caches());
  struct Case {
    std::string directory;
    std::string path;
    std::string lands;
  };
  // Leading and doubled slashes collapse, so "//a//b.bin" lands at a/b.bin under the root and is
  // never taken as a path from the file system's own root.
  for (const auto& c : std::vector<Case>{{"DOCUMENTS", "/lead.bin", documents("lead.bin")},
                                         {"DOCUMENTS", "//a//b.bin", documents("a/b.bin")},
                                         {"CACHE", "/new/c.bin", foundation::Container::caches() + "/new/c.bin"}}) {
    SCOPED_TRACE(c.directory + " " + c.path);
    auto answer = download({{"url", server.url("/ok?size=3")}, {"path", c.path}, {"directory", c.directory}});
    ASSERT_TRUE(answer.success) << answer.message;
    EXPECT_EQ(answer.data, (ScriptObject{{"path", fileUrl(c.lands)}}));
    EXPECT_EQ(readFile(c.lands), "abc");
  }
}

TEST_F(DownloadFileTest, TheBodyIsInvisibleWhileItArrivesAndNothingStaysAfterAFailure) {
  fs::create_directories(documents("d"));
  auto sink = std::make_shared<WaitingSink>();
  auto call = std::make_shared<PluginCall>(
      ScriptObject(++lastId), "Filesystem", "downloadFile",
      ScriptObject{{"url", server.url("/slow")}, {"path", "d/slow.bin"}, {"readTimeout", 500}, {"progress", true}},
      sink);
  EXPECT_TRUE(plugin->invoke("downloadFile", call));
  call.reset();
  // Ensures the request has reached the server before the folder is looked at; checked earlier,
  // the container would be empty simply because nothing had begun.
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(20)));
  // The server has sent its first bytes; the folder shows none of them.
  EXPECT_TRUE(filesUnder(container.path()).empty());
  // The body stalls, so the 500 ms read timeout is what ends this download. The same search
  // afterwards covers the whole container, not just the destination folder.
  auto answer = sink->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_TRUE(filesUnder(container.path()).empty());
}

TEST_F(DownloadFileTest, AReadOnlyRootWithAWritableFolderTakesDownloads) {
  fs::create_directories(documents("open"));
  // Takes write permission from the root folder only. The folder inside was made beforehand and
  // stays writable, so the download succeeds only if it needs to create nothing in the root
  // itself.
  fs::permissions(documents(), fs::perms::owner_read | fs::perms::owner_exec);
  // Tries to create an unnamed file in the folder. If that works, the mode does not restrict this
  // process, as for a privileged user, and a passing test would prove nothing.
  if (int probe = ::open(documents().c_str(), O_TMPFILE | O_RDWR, 0600); probe >= 0) {
    ::close(probe);
    // Put back before the skip, since the skip leaves the test at once and the folder would
    // otherwise stay read-only.
    fs::permissions(documents(), fs::perms::owner_all);
    // Run under setpriv --bounding-set=-dac_override,-dac_read_search,-fowner to see it bind.
    GTEST_SKIP() << "folder modes do not bind this process";
  }
  auto answer = download({{"url", server.url("/ok?size=5")}, {"path", "open/f.bin"}});
  // Restored before the assertion, which returns from the test on failure and would leave the
  // folder without write permission.
  fs::permissions(documents(), fs::perms::owner_all);
  ASSERT_TRUE(answer.success) << answer.message;
  EXPECT_EQ(readFile(documents("open/f.bin")), "abcde");
}

TEST_F(DownloadFileTest, CookiesSetByARedirectAreKept) {
  auto moved =
      download({{"url", server.url("/redirect?set=hop%3D1%3B%20Path%3D%2F&to=%2Fok%3Fsize%3D2")}, {"path", "r.bin"}});
  ASSERT_TRUE(moved.success) << moved.message;
  // The cookie came with the redirect and not with the final answer from /ok, so it appears here
  // only if the headers of the intermediate response were taken into account.
  auto next = download({{"url", server.url("/echo")}, {"path", "e.json"}});
  ASSERT_TRUE(next.success) << next.message;
  auto echo = nlohmann::json::parse(readFile(documents("e.json")));
  EXPECT_EQ(echo["headers"]["cookie"], "hop=1");
}

TEST_F(DownloadFileTest, MaxBytesRefusesALargerBodyAndKeepsTheOldFile) {
  std::ofstream(documents("big.bin")) << "old";
  struct Case {
    std::string url;
    int64_t maxBytes;
    bool fits;
  };
  // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999. The second
  // case announces no length, so the excess can be noticed only by counting the bytes that arrive.
  // The case that fits comes last because it replaces the old content the others check for.
  for (const auto& c : std::vector<Case>{{server.url("/ok?size=1000"), 999, false},
                                         {server.url("/nolength?size=1000"), 999, false},
                                         {server.url("/ok?size=1000"), 1000, true}}) {
    SCOPED_TRACE(c.url + " maxBytes " + std::to_string(c.maxBytes));
    auto answer = download({{"url", c.url}, {"path", "big.bin"}, {"maxBytes", c.maxBytes}});
    EXPECT_EQ(answer.success, c.fits) << answer.message;
    if (!c.fits) {
      EXPECT_EQ(answer.code, "DOWNLOAD");
      EXPECT_NE(answer.message.find("\"maxBytes\""), std::string::npos) << answer.message;
      EXPECT_EQ(readFile(documents("big.bin")), "old");
    } else {
      EXPECT_EQ(readFile(documents("big.bin")), pattern(1000));
    }
    EXPECT_EQ(filesUnder(documents()), std::vector<std::string>{"big.bin"});
  }
}

TEST_F(DownloadFileTest, ALinkFlippedWhileDownloadsRunNeverLeadsOutside) {
  TempDir outside;
  fs::create_directories(documents("inner"));
  std::atomic<bool> stop{false};
  // Another process's view: "flip" is a link to a folder inside the root one
  // moment and to a folder outside it the next.
  std::thread flipper([&] {
    // The new link is prepared under another name in the same folder and then renamed over "flip".
    // A rename swaps the entry in one step, so a lookup sees the old link or the new one and never
    // a gap between them.
    std::string next = documents(".flip-next");
    for (bool out = false; !stop.load(); out = !out) {
      ::unlink(next.c_str());
      // The inner target is relative and resolves from the folder that holds the link. If the link
      // cannot be made, the round is skipped, and the loop still switches to the other target.
      if (::symlink(out ? outside.path().c_str() : "inner", next.c_str()) != 0) continue;
      ::rename(next.c_str(), documents("flip").c_str());
      std::this_thread::yield();
    }
  });
  constexpr int kRounds = 2000;
  int landed = 0;
  // A round may succeed or be refused, depending on where the link points at that moment. Both are
  // accepted here; what counts is where the files ended up. Each round has a file name of its own,
  // so no file hides another in the counts.
  for (int i = 0; i < kRounds; ++i) {
    auto answer = download({{"url", server.url("/ok?size=8")}, {"path", "flip/r" + std::to_string(i) + ".bin"}});
    if (answer.success) ++landed;
  }
  // The link has to stop moving and the thread has to end before the folders are counted and the
  // captured locals go away.
  stop = true;
  flipper.join();
  size_t escaped = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(outside.path())) ++escaped;
  EXPECT_EQ(escaped, 0u);
  // The ones that were placed are beneath the root.
  size_t inside = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(documents("inner"))) ++inside;
  // Each success reported to the page must match one file in the inner folder, so a download that
  // claims success without placing its file fails here too.
  EXPECT_EQ(inside, static_cast<size_t>(landed));
  // Keeps the number of placed files in the test report, because the checks above would also hold
  // if no round had succeeded.
  RecordProperty("placed", landed);
}

TEST_F(DownloadFileTest, ADownloadWithAnIdCanBeCancelledAndTheIdUsedAgain) {
  std::ofstream(documents("keep.bin")) << "old";
  for (bool progress : {false, true}) {
    SCOPED_TRACE(progress ? "with progress" : "without");
    // The server's list grows through the whole test, so each round waits for one request more
    // than there were and does not count from zero.
    size_t before = server.requests().size();
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(
        ScriptObject(++lastId), "Filesystem", "downloadFile",
        ScriptObject{{"url", server.url("/slow")}, {"path", "keep.bin"}, {"id", "big"}, {"progress", progress}}, sink);
    EXPECT_TRUE(plugin->invoke("downloadFile", call));
    call.reset();
    ASSERT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(20)));
    // The id is taken while the download runs.
    auto twice = download({{"url", server.url("/ok?size=1")}, {"path", "other.bin"}, {"id", "big"}});
    EXPECT_FALSE(twice.success);
    EXPECT_EQ(twice.code, "DOWNLOAD");
    EXPECT_EQ(twice.message, "A download with the id 'big' is already running");

    // The cancel is answered with true because the download is still held by the slow server. Its
    // own answer is then read from the first sink, with a code that sets it apart from an ordinary
    // failure.
    auto cancel = cancelDownload({{"id", "big"}});
    ASSERT_TRUE(cancel.success) << cancel.message;
    EXPECT_EQ(cancel.data, (ScriptObject{{"cancelled", true}}));
    auto answer = sink->wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(answer->message, "The download was cancelled");
    EXPECT_EQ(answer->code, "DOWNLOAD_CANCELLED");
    EXPECT_EQ(readFile(documents("keep.bin")), "old");
    EXPECT_EQ(filesUnder(documents()), std::vector<std::string>{"keep.bin"});
  }
  // Free again once the page heard of the cancel.
  auto again = download({{"url", server.url("/ok?size=3")}, {"path", "keep.bin"}, {"id", "big"}});
  ASSERT_TRUE(again.success) << again.message;
  EXPECT_EQ(readFile(documents("keep.bin")), "abc");
}

TEST_F(DownloadFileTest, ADownloadCancelledWhileItsBodyStreamsIsCancelledAndLeavesNothing) {
  // The server sends as fast as it can, so libcurl is reading when the cancel comes.
  constexpr uint64_t kBody = uint64_t{1} << 30;
  auto sink = std::make_shared<WaitingSink>();
  auto call = std::make_shared<PluginCall>(ScriptObject(++lastId), "Filesystem", "downloadFile",
                                           ScriptObject{{"url", server.url("/ok?size=" + std::to_string(kBody))},
                                                        {"path", "stream/big.bin"},
                                                        {"id", "stream"},
                                                        {"progress", true}},
                                           sink);
  EXPECT_TRUE(plugin->invoke("downloadFile", call));
  call.reset();
  // The first progress event shows that body bytes have arrived, which a recorded request alone
  // would not.
  ASSERT_TRUE(bridge->waitForEvent("progress"));
  auto cancel = cancelDownload({{"id", "stream"}});
  ASSERT_TRUE(cancel.success) << cancel.message;
  EXPECT_EQ(cancel.data, (ScriptObject{{"cancelled", true}}));
  auto answer = sink->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->code, "DOWNLOAD_CANCELLED");
  EXPECT_EQ(answer->message, "The download was cancelled");
  // Searches the entire root, so a partial file kept somewhere other than the destination would be
  // found as well.
  EXPECT_EQ(filesUnder(foundation::Container::root()), std::vector<std::string>{});
}

// When the cancel answers, the download has answered, its id is free and a
// second cancel finds nothing; in every round, with and without progress.
TEST_F(DownloadFileTest, ACancelAnswersOnceTheIdIsFree) {
  for (int round = 0; round < 10; ++round) {
    bool progress = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (progress ? " with progress" : ""));
    size_t before = server.requests().size();
    auto held =
        startDownload({{"url", server.url("/silent")}, {"path", "held.bin"}, {"id", "r"}, {"progress", progress}});
    // Once the server has the request, the download is known to be under way, so the cancel meets
    // a running transfer and not one still being set up.
    ASSERT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(20)));
    auto cancel = cancelDownload({{"id", "r"}});
    ASSERT_TRUE(cancel.success) << cancel.message;
    EXPECT_EQ(cancel.data, (ScriptObject{{"cancelled", true}}));
    // Read without waiting, on purpose: the download's answer must already be there when the
    // cancel's arrives. Waiting here would hide the wrong order.
    auto answers = held->answers();
    ASSERT_EQ(answers.size(), 1u) << "the download had not answered when its cancel did";
    EXPECT_EQ(answers[0].code, "DOWNLOAD_CANCELLED");
    EXPECT_EQ(cancelDownload({{"id", "r"}}).data, (ScriptObject{{"cancelled", false}}));
    // Using the id again straight after the cancel fails with the message about a running download
    // if the id was not released in time.
    auto again = download({{"url", server.url("/ok?size=3")}, {"path", "again.bin"}, {"id", "r"}});
    ASSERT_TRUE(again.success) << again.message;
    EXPECT_FALSE(fs::exists(documents("held.bin")));
  }
}

// Counts this process's entries in /proc, which exists on Linux. The iterator's own descriptor is
// part of each count, so two results can be compared but neither is an exact figure.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Past the number that run at once, downloads wait their turn holding no
// descriptor and sending nothing; a waiting one can be cancelled, and the
// next starts as soon as a running one ends.
TEST_F(DownloadFileTest, DownloadsBeyondTheLimitWaitTheirTurn) {
  // Replaced before any download starts, so all of them pass through the small gate: two run and
  // the rest queue.
  plugin->legacyImplementation.gate = std::make_shared<DownloadGate>(2);
  auto& gate = *plugin->legacyImplementation.gate;
  size_t before = server.requests().size();
  auto a = startDownload({{"url", server.url("/silent")}, {"path", "a.bin"}, {"id", "a"}});
  auto b = startDownload({{"url", server.url("/silent")}, {"path", "b.bin"}, {"id", "b"}, {"progress", true}});
  ASSERT_TRUE(server.waitForRequests(before + 2, std::chrono::seconds(20)));
  // Taken once both running downloads have reached the server, so their descriptors are part of
  // the baseline and any increase would come from the queued ones.
  size_t descriptors = openDescriptors();
  std::vector<std::shared_ptr<WaitingSink>> waiting;
  for (int i = 0; i < 200; ++i)
    waiting.push_back(startDownload({{"url", server.url("/ok?size=3")},
                                     {"path", "w" + std::to_string(i) + ".bin"},
                                     {"id", "w" + std::to_string(i)},
                                     {"progress", i % 2 == 0}}));
  EXPECT_EQ(gate.running(), 2u);
  EXPECT_EQ(gate.waiting(), 200u);
  EXPECT_EQ(openDescriptors(), descriptors);
  // A waiting download's id is taken, and a cancel takes it out of the queue.
  auto taken = download({{"url", server.url("/ok?size=1")}, {"path", "x.bin"}, {"id", "w0"}});
  EXPECT_EQ(taken.message, "A download with the id 'w0' is already running");
  // Starts at 1 and leaves w0 in the queue, so that one download is there to take the place freed
  // later. Each cancelled one must have answered by the time its cancel does, even though it never
  // ran.
  for (int i = 1; i < 200; ++i) {
    auto cancel = cancelDownload({{"id", "w" + std::to_string(i)}});
    EXPECT_EQ(cancel.data, (ScriptObject{{"cancelled", true}}));
    auto answers = waiting[i]->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, "DOWNLOAD_CANCELLED");
  }
  EXPECT_EQ(gate.waiting(), 1u);
  // Still only the two requests of the running downloads: neither the 200 queued ones nor the
  // refused duplicate id reached the server.
  EXPECT_EQ(server.requests().size(), before + 2);
  // Ending a running one starts the first that waits.
  EXPECT_EQ(cancelDownload({{"id", "a"}}).data, (ScriptObject{{"cancelled", true}}));
  // The download b still holds one of the two places, so w0 can finish only by taking the one that
  // a gave up.
  auto first = waiting[0]->wait();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->success) << first->message;
  EXPECT_EQ(readFile(documents("w0.bin")), "abc");
  EXPECT_EQ(cancelDownload({{"id", "b"}}).data, (ScriptObject{{"cancelled", true}}));
  EXPECT_EQ(filesUnder(documents()), std::vector<std::string>{"w0.bin"});
  // Read right after the last cancel has answered, so the place must be given back before that
  // answer and not some time later.
  EXPECT_EQ(gate.running(), 0u);
}

// Hands answers on, noting how many downloads ran as each one was given.
class GateSeeingSink final : public CallSink {
 public:
  explicit GateSeeingSink(std::shared_ptr<DownloadGate> gate) : gate_(std::move(gate)) {}
  void deliver(const PluginCall& call, const CallAnswer& answer) override {
    // Noted before the answer is passed on, because passing it on wakes the waiting test, which
    // then reads this value.
    runningAtAnswer = static_cast<long>(gate_->running());
    inner.deliver(call, answer);
  }
  bool accepting() const override { return true; }
  // Starts at -1 so that a sink which was never given an answer is not mistaken for one that saw
  // no download running.
  std::atomic<long> runningAtAnswer{-1};
  WaitingSink inner;

 private:
  std::shared_ptr<DownloadGate> gate_;
};

// A download that fails as its turn comes, before any request, has let go
// of its place by the time the page hears, as one that ends does.
TEST_F(DownloadFileTest, ADownloadRefusedAtItsTurnFreesItsPlaceBeforeThePageHears) {
  // With a single place, the second download has to wait until the first ends, which lets the test
  // change the disk in between.
  auto gate = std::make_shared<DownloadGate>(1);
  plugin->legacyImplementation.gate = gate;
  size_t before = server.requests().size();
  auto running = startDownload({{"url", server.url("/silent")}, {"path", "a.bin"}, {"id", "a"}});
  ASSERT_TRUE(server.waitForRequests(before + 1, std::chrono::seconds(20)));
  auto sink = std::make_shared<GateSeeingSink>(gate);
  auto call = std::make_shared<PluginCall>(
      ScriptObject(++lastId), "Filesystem", "downloadFile",
      ScriptObject{{"url", server.url("/ok?size=3")}, {"path", "later/b.bin"}, {"directory", "CACHE"}, {"id", "b"}},
      sink);
  ASSERT_TRUE(plugin->invoke("downloadFile", call));
  call.reset();
  // Confirms that the download was accepted while its root still existed. The failure that follows
  // therefore belongs to its turn and not to the moment it was asked for.
  EXPECT_EQ(gate->waiting(), 1u);
  // Its root is gone by its turn.
  fs::remove_all(foundation::Container::caches());
  // Ends the running download and so gives the waiting one its turn, which fails on the missing
  // folder before a request is made.
  EXPECT_EQ(cancelDownload({{"id", "a"}}).data, (ScriptObject{{"cancelled", true}}));
  auto answer = sink->inner.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(answer->code, "DOWNLOAD");
  // Zero means that the failed download had already left the gate when its answer was delivered.
  // If it had still held its place, this would read 1.
  EXPECT_EQ(sink->runningAtAnswer.load(), 0);
  EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(DownloadFileTest, CancellingAnUnknownIdChangesNothing) {
  for (const auto& options : std::vector<ScriptObject>{{{"id", "nothing"}}, {{"id", 5}}, ScriptObject::object()}) {
    SCOPED_TRACE(options.dump());
    auto answer = cancelDownload(options);
    // An unknown id is not an error: the call succeeds and says that nothing was cancelled. An id
    // that is no string, like 5, or none at all is rejected.
    if (options.contains("id") && options["id"].is_string()) {
      ASSERT_TRUE(answer.success);
      EXPECT_EQ(answer.data, (ScriptObject{{"cancelled", false}}));
    } else {
      EXPECT_FALSE(answer.success);
      EXPECT_EQ(answer.message, "Must provide an id");
    }
  }
}

TEST_F(DownloadFileTest, ResumeAsksForTheRestAndFallsBackToTheWholeBody) {
  struct Case {
    std::string query;
    std::string firstTag;  // the validator of the cut answer
  };
  constexpr size_t kSize = 300000;
  for (const auto& c :
       std::vector<Case>{{"etag=v1", "\"v1\""}, {"etag=v1&changing=1", "\"v1-0\""}, {"etag=v1&norange=1", "\"v1\""}}) {
    SCOPED_TRACE(c.query);
    // The first answer breaks off after 120000 of the 300000 bytes, so the second attempt asks for
    // the bytes from offset 120000 on, the missing 180000.
    std::string url = server.url("/ranged?size=" + std::to_string(kSize) + "&cutonce=120000&" + c.query);
    size_t before = server.requests().size();
    auto first = download({{"url", url}, {"path", "r.bin"}, {"resume", true}});
    EXPECT_FALSE(first.success);
    EXPECT_EQ(first.code, "DOWNLOAD");
    // Nothing of the attempt is under a root.
    EXPECT_TRUE(filesUnder(documents()).empty());
    auto second = download({{"url", url}, {"path", "r.bin"}, {"resume", true}});
    ASSERT_TRUE(second.success) << second.message;
    EXPECT_EQ(readFile(documents("r.bin")), pattern(kSize));
    auto requests = server.requests();
    // One more request must be enough in each case, whether or not the server goes along with the
    // range, and the file has to be whole at the end.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().header("Range"), "bytes=120000-");
    // The validator kept from the cut answer goes with the range, so a server whose resource has
    // changed can send the whole body instead of a rest that does not fit.
    EXPECT_EQ(requests.back().header("If-Range"), c.firstTag);
    // Nothing is kept once the file is whole.
    EXPECT_TRUE(filesUnder(container.path() + "/HostState/Downloads").empty());
    // Removed so that the next case begins with nothing at the destination and its check after the
    // cut attempt can expect an empty folder.
    fs::remove(documents("r.bin"));
  }
  // A kept Last-Modified date vouches for the rest as an ETag does.
  {
    std::string url = server.url("/ranged?size=" + std::to_string(kSize) + "&cutonce=120000&lastmodified=1");
    size_t before = server.requests().size();
    EXPECT_FALSE(download({{"url", url}, {"path", "r.bin"}, {"resume", true}}).success);
    auto second = download({{"url", url}, {"path", "r.bin"}, {"resume", true}});
    ASSERT_TRUE(second.success) << second.message;
    EXPECT_EQ(readFile(documents("r.bin")), pattern(kSize));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().header("If-Range"), "Mon, 01 Jan 2024 00:00:00 GMT");
    fs::remove(documents("r.bin"));
  }
  // Without "resume" a failed attempt leaves nothing anywhere.
  auto plain = download({{"url", server.url("/ranged?size=1000&cut=10&etag=x")}, {"path", "p.bin"}});
  EXPECT_FALSE(plain.success);
  EXPECT_TRUE(filesUnder(container.path()).empty());
}

// The record of what a kept part is of must be in place for the part to be
// kept: when it cannot be (here a folder stands where it goes), the part is
// dropped with it, and the next try asks for the whole resource.
TEST_F(DownloadFileTest, APartWhoseRecordCannotBeKeptIsNotKept) {
  constexpr size_t kSize = 300000;
  std::string url = server.url("/ranged?size=" + std::to_string(kSize) + "&cutonce=120000&etag=v1");
  std::string kept = container.path() + "/HostState/Downloads";
  // A first cut attempt shows the names of the part and of its record.
  EXPECT_FALSE(download({{"url", url}, {"path", "r.bin"}, {"resume", true}}).success);
  auto names = filesUnder(kept);
  ASSERT_EQ(names.size(), 2u);
  // The helper sorts its result, so the record comes first and the part second. The names are read
  // from disk here, so the test does not have to know how they are formed.
  ASSERT_TRUE(names[0].ends_with(".json") && names[1].ends_with(".part")) << names[0] << " " << names[1];
  std::string record = kept + "/" + names[0];
  fs::remove(record);
  fs::remove(kept + "/" + names[1]);
  // A folder with the record's name keeps a file from being put there, which makes storing the
  // record fail while the part itself could still be written.
  ASSERT_TRUE(fs::create_directory(record));

  // The new tag makes this a different URL for the same destination. The test counts on the part
  // and record having the same names as before, so the folder is in the way of this attempt too.
  std::string again = server.url("/ranged?size=" + std::to_string(kSize) + "&cutonce=120000&etag=v2");
  EXPECT_FALSE(download({{"url", again}, {"path", "r.bin"}, {"resume", true}}).success);
  EXPECT_FALSE(fs::exists(kept + "/" + names[1])) << "a part kept without its record";
  // The blocking folder does not spoil this check, since only files are listed.
  EXPECT_TRUE(filesUnder(kept).empty());
  fs::remove(record);
  size_t before = server.requests().size();
  auto whole = download({{"url", again}, {"path", "r.bin"}, {"resume", true}});
  ASSERT_TRUE(whole.success) << whole.message;
  EXPECT_EQ(readFile(documents("r.bin")), pattern(kSize));
  // A single request without a range: with no part left over, the download starts afresh and
  // completes in one go.
  ASSERT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(server.requests().back().header("Range"), "") << "asked for a rest it had no record of";
}

// A server that answers the range falsely never makes a resolved file
// that is not the resource: the rest is refused, the kept part dropped and
// the whole asked for again, without a range.
TEST_F(DownloadFileTest, AResumeTakesOnlyTheExactRestOfTheSameResource) {
  constexpr size_t kSize = 300000;
  // After "newtag" the resource is 1000 bytes longer and made of other bytes.
  std::string changed(kSize + 1000, '\0');
  // Shifts the pattern by 7 so that the new resource differs from the old one in content as well
  // as length. A file joined from the first 120000 old bytes and a new rest would not match it.
  for (size_t i = 0; i < changed.size(); ++i) changed[i] = TestHttpServer::patternByte(i + 7);
  struct Case {
    std::string query;
    std::string resource;  // what the server holds once the resume is asked for
  };
  // Each query makes the answer to the range request wrong in its own way. The last case also
  // changes the resource, so the finished file has to be the new one from its first byte.
  for (const auto& c : std::vector<Case>{{"etag=v1&lie=nocontentrange", pattern(kSize)},
                                         {"etag=v1&lie=shortrange", pattern(kSize)},
                                         {"etag=v1&lie=nototal", pattern(kSize)},
                                         {"etag=v1&lie=before", pattern(kSize)},
                                         {"etag=v1&lie=multipart", pattern(kSize)},
                                         {"etag=v1&lie=weaktag", pattern(kSize)},
                                         {"lastmodified=1&lie=newdate", pattern(kSize)},
                                         {"etag=v1&lie=newtag", changed}}) {
    SCOPED_TRACE(c.query);
    std::string url = server.url("/ranged?size=" + std::to_string(kSize) + "&cutonce=120000&" + c.query);
    size_t before = server.requests().size();
    EXPECT_FALSE(download({{"url", url}, {"path", "r.bin"}, {"resume", true}}).success);
    auto second = download({{"url", url}, {"path", "r.bin"}, {"resume", true}});
    ASSERT_TRUE(second.success) << second.message;
    std::string got = readFile(documents("r.bin"));
    // Sizes are compared first because a mismatch there prints two short numbers. The contents are
    // compared as a plain condition, so a failure does not print hundreds of thousands of bytes.
    EXPECT_EQ(got.size(), c.resource.size());
    EXPECT_TRUE(got == c.resource) << "the file is not the resource";
    auto requests = server.requests();
    // Three requests: the one that was cut, the range that is refused and the whole body. The last
    // two belong to the same call, so the page gets one successful answer and does not have to try
    // again.
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before + 1].header("Range"), "bytes=120000-");
    EXPECT_EQ(requests.back().header("Range"), "");
    // The validator is dropped together with the range, as it means something only beside one.
    EXPECT_EQ(requests.back().header("If-Range"), "");
    EXPECT_TRUE(filesUnder(container.path() + "/HostState/Downloads").empty());
    fs::remove(documents("r.bin"));
  }
}

// A 206 that no range was asked for is not the resource.
TEST_F(DownloadFileTest, APartialAnswerToAWholeRequestIsRefused) {
  std::ofstream(documents("keep.bin")) << "old";
  // Every request of this one is answered with a range, even one without Range.
  auto answer = download({{"url", server.url("/ranged?size=1000&etag=v1&alwayspartial=1")}, {"path", "keep.bin"}});
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.code, "DOWNLOAD");
  ASSERT_TRUE(answer.error);
  // Reported as a bad answer from the server and not as a broken connection, since the transfer
  // itself may have gone through in full.
  EXPECT_EQ(answer.error->code, foundation::kURLErrorBadServerResponse);
  EXPECT_EQ(readFile(documents("keep.bin")), "old");
}

}  // namespace
