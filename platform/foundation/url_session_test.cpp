#include "platform/foundation/url_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/dispatch/activity.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

using foundation::URLRequest;
using foundation::URLSession;
using testing_support::TempDir;
using testing_support::TestHttpServer;

std::string readFile(const std::string& path) { return testing_support::readWholeFile(path); }
std::string pattern(size_t size) { return TestHttpServer::pattern(size); }

size_t entriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// What a completion handler saw; the file's bytes are read while it exists.
struct Outcome {
  std::optional<std::string> body;
  std::shared_ptr<const foundation::URLResponse> response;
  std::optional<foundation::Error> error;
  std::string locationPath;
  size_t entriesWhileOpen = 0;  // what the folder showed while the body existed
};

// Longest wait for an answer that real I/O brings; past it the test fails.
constexpr auto kAnswerWait = std::chrono::seconds(20);

// The sessions here time themselves on a virtual clock, on a queue that the
// test thread runs: no timeout comes due unless a test advances the clock.
class URLSessionTest : public ::testing::Test {
 protected:
  URLRequest request(const std::string& path) {
    URLRequest r;
    r.url = server.url(path);
    r.downloadDirectory = folder.path();
    return r;
  }
  foundation::URLSessionConfiguration configuration() const {
    auto c = foundation::URLSessionConfiguration::defaultSessionConfiguration();
    c.timingQueue = timers;
    return c;
  }
  // Starts the download on the fixture's session; the answer comes on its queue.
  std::future<Outcome> start(const URLRequest& r) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    auto task = session->downloadTaskWithRequest(
        r, [done, folderPath = folder.path()](const std::optional<foundation::URL>& location, const auto& response,
                                              const auto& error) {
          Outcome o{std::nullopt, response, error, "", 0};
          if (location) {
            o.locationPath = location->urlPath();
            o.body = readFile(o.locationPath);
            o.entriesWhileOpen = entriesIn(folderPath);
          }
          done->set_value(o);
        });
    task->resume();
    return future;
  }
  // The answer, or a failed test (never a hang) when it does not come.
  Outcome await(std::future<Outcome>& answer) {
    if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
      ADD_FAILURE() << "no answer came";
      return {};
    }
    return answer.get();
  }
  Outcome fetch(const URLRequest& r) {
    auto answer = start(r);
    return await(answer);
  }
  long status(const Outcome& o) {
    auto http = std::dynamic_pointer_cast<const foundation::HTTPURLResponse>(o.response);
    return http ? http->statusCode() : -1;
  }
  // A temporary file goes once its handler has returned, in the same turn of
  // the session's queue: the answer to a request refused at once comes after.
  void expectFolderEmpty() {
    auto refused = request("/never");
    refused.url = "ftp://127.0.0.1/never";
    EXPECT_TRUE(fetch(refused).error);
    EXPECT_EQ(entriesIn(folder.path()), 0u);
  }

  TestHttpServer server;
  TempDir folder;
  std::shared_ptr<dispatch::VirtualClock> clock = std::make_shared<dispatch::VirtualClock>();
  std::shared_ptr<dispatch::ManualQueue> timers = std::make_shared<dispatch::ManualQueue>(clock);
  std::shared_ptr<URLSession> session = URLSession::sessionWithConfiguration(configuration(), nullptr);
};

TEST_F(URLSessionTest, AnswersAreDeliveredWithTheirBodiesAndResponses) {
  struct Case {
    std::string path;
    long status;
    std::string body;
    int64_t expectedLength;
  };
  for (const auto& c : std::vector<Case>{{"/ok?size=100000", 200, pattern(100000), 100000},
                                         {"/nolength?size=70000", 200, pattern(70000), -1},
                                         {"/ok?size=0", 200, "", 0},
                                         {"/missing", 404, "not found", 9}}) {
    SCOPED_TRACE(c.path);
    auto o = fetch(request(c.path));
    EXPECT_FALSE(o.error);
    ASSERT_TRUE(o.body);
    EXPECT_EQ(*o.body, c.body);
    EXPECT_EQ(status(o), c.status);
    EXPECT_EQ(o.response->expectedContentLength(), c.expectedLength);
    // The body has no name: the folder shows nothing even while it exists.
    EXPECT_TRUE(foundation::isUnnamedBodyLocation(o.locationPath)) << o.locationPath;
    EXPECT_EQ(o.entriesWhileOpen, 0u);
    expectFolderEmpty();
  }
}

// A host ends once no activity is left: by then the callbacks must have let
// go of all they hold, or the host's teardown races their last steps. The
// callbacks are a completion handler, or the delegate of a session that ends
// with its last task.
TEST_F(URLSessionTest, ActivityEndsOnlyAfterTheCallbacksLetGo) {
  static std::atomic<long> activityAtRelease{-1};
  struct Held {
    ~Held() { activityAtRelease = dispatch::BackgroundActivity::count().load(); }
  };
  struct Answering : foundation::URLSessionDownloadDelegate {
    std::shared_ptr<Held> held = std::make_shared<Held>();
    std::shared_ptr<std::promise<void>> done;
    void didFinishDownloadingToURL(foundation::URLSessionDownloadTask&, const foundation::URL&) override {}
    void didCompleteWithError(foundation::URLSessionDownloadTask&, const std::optional<foundation::Error>&) override {
      done->set_value();
    }
  };
  for (bool byDelegate : {false, true}) {
    SCOPED_TRACE(byDelegate ? "delegate" : "handler");
    activityAtRelease = -1;
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    // Only the callbacks hold it: a copy here could be the last one let go
    // of, after a transfer that ended first.
    if (byDelegate) {
      auto delegate = std::make_shared<Answering>();
      delegate->done = done;
      auto own = URLSession::sessionWithConfiguration(configuration(), std::move(delegate));
      own->downloadTaskWithRequest(request("/ok?size=1000"))->resume();
      own->finishTasksAndInvalidate();
    } else {
      session
          ->downloadTaskWithRequest(
              request("/ok?size=1000"),
              [held = std::make_shared<Held>(), done](const auto&, const auto&, const auto&) { done->set_value(); })
          ->resume();
    }
    ASSERT_EQ(answered.wait_for(kAnswerWait), std::future_status::ready);
    auto until = std::chrono::steady_clock::now() + kAnswerWait;
    while ((dispatch::BackgroundActivity::count().load() > 0 || activityAtRelease.load() < 0) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(activityAtRelease.load(), 1) << "the callbacks were let go of after the activity had ended";
  }
}

TEST_F(URLSessionTest, RedirectsAreFollowedOnlyToHttp) {
  auto upper = request("/ok?size=3");
  upper.url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/ok?size=3";
  EXPECT_EQ(fetch(upper).body, std::optional<std::string>("abc"));

  auto followed = fetch(request("/redirect?to=%2Fok%3Fsize%3D5"));
  EXPECT_FALSE(followed.error);
  EXPECT_EQ(followed.body, std::optional<std::string>("abcde"));
  EXPECT_EQ(followed.response->url(), server.url("/ok?size=5"));

  auto toFile = fetch(request("/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd"));
  ASSERT_TRUE(toFile.error);
  EXPECT_EQ(toFile.error->code, foundation::kURLErrorUnsupportedURL);
  EXPECT_FALSE(toFile.body);
  expectFolderEmpty();
}

TEST_F(URLSessionTest, FailedTransfersLeaveNoFile) {
  struct Case {
    std::string path;
    double timeout;
    long code;
  };
  for (const auto& c : std::vector<Case>{{"/short", 60, foundation::kURLErrorNetworkConnectionLost}}) {
    SCOPED_TRACE(c.path);
    auto r = request(c.path);
    r.timeoutInterval = c.timeout;
    auto o = fetch(r);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, c.code);
    EXPECT_EQ(o.error->domain, foundation::kURLErrorDomain);
    EXPECT_NE(o.error->description().find(r.url), std::string::npos) << o.error->description();
    EXPECT_FALSE(o.body);
    EXPECT_EQ(entriesIn(folder.path()), 0u);
  }
  auto refused = request("/ok");
  refused.url = "http://127.0.0.1:1/ok";
  auto o = fetch(refused);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code, foundation::kURLErrorCannotConnectToHost);
  // libcurl's reason is part of the description.
  EXPECT_NE(o.error->description().find("(Failed to connect"), std::string::npos) << o.error->description();
}

TEST_F(URLSessionTest, UnsafeRequestsAreNeverSent) {
  struct Case {
    const char* name;
    std::function<void(URLRequest&)> spoil;
  };
  for (const auto& c : std::vector<Case>{
           {"method with CRLF", [](URLRequest& r) { r.httpMethod = "GET / HTTP/1.1\r\nX: y"; }},
           {"header value with LF",
            [](URLRequest& r) {
              r.headers.push_back({"X-A", "1\nX-B: 2"});
            }},
           {"header name with CR",
            [](URLRequest& r) {
              r.headers.push_back({"X-A\r", "1"});
            }},
           {"header value with NUL",
            [](URLRequest& r) {
              r.headers.push_back({"X-A", std::string("a\0b", 3)});
            }},
           {"ftp URL", [](URLRequest& r) { r.url = "ftp://127.0.0.1/x"; }},
           {"file URL", [](URLRequest& r) { r.url = "file:///etc/passwd"; }},
       }) {
    SCOPED_TRACE(c.name);
    auto r = request("/echo");
    c.spoil(r);
    auto o = fetch(r);
    ASSERT_TRUE(o.error);
    EXPECT_FALSE(o.body);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(URLSessionTest, SendsMethodHeadersAndBodyAsGiven) {
  auto r = request("/echo?q=1");
  r.httpMethod = "PUT";
  r.headers = {{"X-Token", "abc"}, {"X-Empty", ""}};
  r.httpBody = "payload";
  auto o = fetch(r);
  ASSERT_TRUE(o.body);
  auto echo = nlohmann::json::parse(*o.body);
  EXPECT_EQ(echo["method"], "PUT");
  EXPECT_EQ(echo["query"]["q"], "1");
  EXPECT_EQ(echo["body"], "payload");
  EXPECT_EQ(echo["headers"]["x-token"], "abc");
  EXPECT_EQ(echo["headers"]["x-empty"], "");
  // A body goes without a content type of libcurl's choosing.
  EXPECT_FALSE(echo["headers"].contains("content-type"));
  EXPECT_FALSE(echo["headers"].contains("expect"));
}

TEST_F(URLSessionTest, CredentialsStayWithTheirHostOnRedirect) {
  auto other = "http://localhost:" + std::to_string(server.port()) + "/echo";
  auto sameHost = server.url("/echo");
  for (const auto& [target, forwarded] : std::vector<std::pair<std::string, bool>>{{other, false}, {sameHost, true}}) {
    SCOPED_TRACE(target);
    auto r = request("/redirect?to=" + target);
    r.url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/redirect?to=" + target;
    r.headers = {{"Authorization", "Bearer page-token"},
                 {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                 {"Cookie", "sid=1"},
                 {"X-Other", "kept"}};
    auto o = fetch(r);
    ASSERT_TRUE(o.body) << (o.error ? o.error->description() : "");
    auto echo = nlohmann::json::parse(*o.body);
    EXPECT_EQ(echo["headers"].contains("authorization"), forwarded) << echo.dump();
    EXPECT_EQ(echo["headers"].contains("proxy-authorization"), forwarded) << echo.dump();
    EXPECT_EQ(echo["headers"].contains("cookie"), forwarded) << echo.dump();
    EXPECT_EQ(echo["headers"]["x-other"], "kept");
  }
  // URL user info alone, to another port and to another host, and on to a
  // second hop that comes back: once left behind, credentials stay behind.
  TestHttpServer otherPort;
  for (const auto& [target, forwarded] : std::vector<std::pair<std::string, bool>>{
           {otherPort.url("/echo"), false},
           {other, false},
           {server.url("/redirect?to=" + server.url("/echo")), true},
           {"http://localhost:" + std::to_string(server.port()) + "/redirect?to=" + server.url("/echo"), false}}) {
    SCOPED_TRACE(target);
    auto r = request("/redirect");
    std::string encoded;
    for (unsigned char ch : target) {
      static const char* hex = "0123456789ABCDEF";
      if (std::isalnum(ch)) {
        encoded += static_cast<char>(ch);
      } else {
        encoded += '%';
        encoded += hex[ch >> 4];
        encoded += hex[ch & 15];
      }
    }
    r.url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/redirect?to=" + encoded;
    auto o = fetch(r);
    ASSERT_TRUE(o.body) << (o.error ? o.error->description() : "");
    auto echo = nlohmann::json::parse(*o.body);
    EXPECT_EQ(echo["headers"].contains("authorization"), forwarded) << echo.dump();
  }
}

TEST_F(URLSessionTest, RedirectsChangeTheMethodAsThePlatformDoes) {
  struct Case {
    std::string status;
    std::string method;
    std::string sentMethod;
    bool bodyKept;
  };
  for (const auto& c : std::vector<Case>{{"301", "POST", "GET", false},
                                         {"302", "POST", "GET", false},
                                         {"303", "POST", "GET", false},
                                         {"303", "PUT", "GET", false},
                                         {"301", "PUT", "PUT", true},
                                         {"302", "DELETE", "DELETE", true},
                                         {"307", "POST", "POST", true},
                                         {"308", "PUT", "PUT", true}}) {
    SCOPED_TRACE(c.status + " " + c.method);
    auto r = request("/redirect?status=" + c.status + "&to=%2Fecho");
    r.httpMethod = c.method;
    r.httpBody = "payload";
    r.headers = {{"Content-Type", "text/plain"}};
    auto o = fetch(r);
    ASSERT_TRUE(o.body) << (o.error ? o.error->description() : "");
    auto echo = nlohmann::json::parse(*o.body);
    EXPECT_EQ(echo["method"], c.sentMethod);
    EXPECT_EQ(echo["body"], c.bodyKept ? "payload" : "");
    EXPECT_EQ(echo["headers"].contains("content-type"), c.bodyKept);
    EXPECT_EQ(status(o), 200);
  }
}

// Stands in for the bridge's store: records what the session hands it.
class RecordingCookieStorage : public foundation::HTTPCookieStorage {
 public:
  void storeCookies(const std::string& url, const std::vector<std::string>& values) override {
    std::lock_guard lock(mutex);
    for (const auto& v : values) stored.push_back(url + " " + v);
  }
  std::optional<std::string> cookieHeaderFor(const std::string& url, const std::string&, const std::string&) override {
    std::lock_guard lock(mutex);
    asked.push_back(url);
    return "from=store";
  }
  std::mutex mutex;
  std::vector<std::string> stored, asked;
};

TEST_F(URLSessionTest, EveryRedirectResponseHandsItsCookiesToTheStore) {
  auto storage = std::make_shared<RecordingCookieStorage>();
  auto second = server.url("/redirect?set=two%3D2&to=%2Fecho");
  auto r = request("/redirect?set=one%3D1&to=" + std::string("%2Fredirect%3Fset%3Dtwo%253D2%26to%3D%252Fecho"));
  r.cookieStorage = storage;
  auto o = fetch(r);
  ASSERT_TRUE(o.body) << (o.error ? o.error->description() : "");
  auto echo = nlohmann::json::parse(*o.body);
  // The store's cookies for each hop, not the first request's.
  EXPECT_EQ(echo["headers"]["cookie"], "from=store");
  std::lock_guard lock(storage->mutex);
  ASSERT_EQ(storage->stored.size(), 2u);
  EXPECT_TRUE(storage->stored[0].ends_with(" one=1")) << storage->stored[0];
  EXPECT_EQ(storage->stored[1], second + " two=2");
  EXPECT_EQ(storage->asked.size(), 2u);
}

TEST_F(URLSessionTest, FailuresAreDescribedAsWhatTheyAre) {
  struct Case {
    std::string path;
    long code;
    std::string mentions;
    std::string never;
  };
  for (const auto& c : std::vector<Case>{
           {"/http09", foundation::kURLErrorBadServerResponse, "protocol or version that is not supported",
            "redirected"},
           {"/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd", foundation::kURLErrorUnsupportedURL,
            "redirected to a location that is not http or https", "HTTP/0.9"},
       }) {
    SCOPED_TRACE(c.path);
    auto o = fetch(request(c.path));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, c.code);
    EXPECT_NE(o.error->description().find(c.mentions), std::string::npos) << o.error->description();
    EXPECT_EQ(o.error->description().find(c.never), std::string::npos) << o.error->description();
  }
}

TEST_F(URLSessionTest, ABodyOverTheLimitEndsTheTransferAndLeavesNoFile) {
  struct Case {
    std::string path;
    int64_t limit;
    bool fits;
  };
  for (const auto& c : std::vector<Case>{{"/ok?size=300000", 299999, false},
                                         {"/ok?size=300000", 300000, true},
                                         {"/nolength?size=300000", 299999, false},
                                         {"/nolength?size=300000", 300000, true},
                                         {"/ok?size=0", 0, true}}) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    auto r = request(c.path);
    r.maximumBodyBytes = c.limit;
    auto o = fetch(r);
    EXPECT_EQ(o.error.has_value(), !c.fits);
    EXPECT_EQ(o.body.has_value(), c.fits);
    if (o.error) {
      EXPECT_NE(o.error->description().find("\"maxBytes\""), std::string::npos) << o.error->description();
    }
    expectFolderEmpty();
  }
}

// The body's blocks are reserved ahead of the writes when its length is
// announced; a body that ends early and is kept for a resume holds only what
// arrived, in bytes and in space on the disk.
TEST_F(URLSessionTest, ABodyKeptAfterAnEarlyEndHoldsOnlyWhatArrived) {
  constexpr size_t kAnnounced = 48u << 20, kSent = 3u << 20;
  const std::string path = "/ranged?size=" + std::to_string(kAnnounced) + "&cut=" + std::to_string(kSent) + "&etag=k";
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed body linked for a resume" : "named resume file");
    TempDir kept;
    std::string keptPath = kept.file("partial.bin");
    auto r = request(path);
    if (unnamed) {
      int fd = ::open(kept.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      r.partialBodyFolder = std::make_shared<const foundation::DirectoryDescriptor>(fd);
      r.partialBodyName = "partial.bin";
    } else {
      std::ofstream(keptPath).flush();
      r.resumeBodyPath = keptPath;
    }
    auto o = fetch(r);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code, foundation::kURLErrorNetworkConnectionLost);
    EXPECT_EQ(readFile(keptPath), pattern(kSent));
    struct stat info {};
    ASSERT_EQ(::stat(keptPath.c_str(), &info), 0);
    // A little over the bytes for the file system's own blocks, far from the announced length.
    EXPECT_LT(static_cast<size_t>(info.st_blocks) * 512, kSent + (1u << 20));
  }
}

// Records delegate callbacks in order.
class RecordingDelegate : public foundation::URLSessionDownloadDelegate {
 public:
  void didWriteData(foundation::URLSessionDownloadTask&, int64_t bytesWritten, int64_t totalBytesWritten,
                    int64_t totalBytesExpected) override {
    std::lock_guard lock(mutex);
    sumOfIncrements += bytesWritten;
    totals.push_back(totalBytesWritten);
    expected.push_back(totalBytesExpected);
    order.push_back("write");
    wake.notify_all();
  }
  void didFinishDownloadingToURL(foundation::URLSessionDownloadTask&, const foundation::URL& location) override {
    std::lock_guard lock(mutex);
    body = readFile(location.urlPath());
    order.push_back("finish");
  }
  void didCompleteWithError(foundation::URLSessionDownloadTask&, const std::optional<foundation::Error>& e) override {
    std::lock_guard lock(mutex);
    error = e;
    order.push_back("complete");
    done = true;
    wake.notify_all();
  }
  bool waitDone() {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, kAnswerWait, [&] { return done; });
  }
  bool waitForTotal(int64_t total) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, kAnswerWait, [&] { return !totals.empty() && totals.back() == total; });
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  int64_t sumOfIncrements = 0;
  std::vector<int64_t> totals, expected;
  std::vector<std::string> order;
  std::optional<std::string> body;
  std::optional<foundation::Error> error;
};

TEST_F(URLSessionTest, DelegateSeesHonestProgressThenFinishThenCompletion) {
  for (const auto& [path, expectedTotal] :
       std::vector<std::pair<std::string, int64_t>>{{"/ok?size=3000000", 3000000}, {"/nolength?size=3000000", -1}}) {
    SCOPED_TRACE(path);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::sessionWithConfiguration(configuration(), delegate);
    session->downloadTaskWithRequest(request(path))->resume();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(delegate->waitDone());
    std::lock_guard lock(delegate->mutex);
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(delegate->body, pattern(3000000));
    ASSERT_FALSE(delegate->totals.empty());
    EXPECT_TRUE(std::is_sorted(delegate->totals.begin(), delegate->totals.end()));
    EXPECT_EQ(delegate->totals.back(), 3000000);
    EXPECT_EQ(delegate->sumOfIncrements, 3000000);
    for (auto e : delegate->expected) EXPECT_EQ(e, expectedTotal);
    ASSERT_GE(delegate->order.size(), 3u);
    EXPECT_EQ(delegate->order[delegate->order.size() - 2], "finish");
    EXPECT_EQ(delegate->order.back(), "complete");
  }
}

TEST_F(URLSessionTest, ManyDownloadsRunAtOnceAndCount) {
  auto before = dispatch::BackgroundActivity::count().load();
  constexpr int kDownloads = 12;
  // Shared with the handlers, which may outlive a failed wait.
  struct Answers {
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::string> bodies = std::vector<std::string>(kDownloads);
  };
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < kDownloads; ++i) {
    auto task = session->downloadTaskWithRequest(
        request("/ok?size=" + std::to_string(1000 * (i + 1))),
        [answers, i](const std::optional<foundation::URL>& location, const auto&, const auto&) {
          std::lock_guard lock(answers->m);
          if (location) answers->bodies[i] = readFile(location->urlPath());
          ++answers->finished;
          answers->cv.notify_all();
        });
    task->resume();
  }
  EXPECT_GT(dispatch::BackgroundActivity::count().load(), before);
  std::unique_lock lock(answers->m);
  ASSERT_TRUE(answers->cv.wait_for(lock, kAnswerWait, [&] { return answers->finished == kDownloads; }));
  for (int i = 0; i < kDownloads; ++i) EXPECT_EQ(answers->bodies[i], pattern(1000 * (i + 1)));
}

TEST_F(URLSessionTest, TimeoutsComeDueOnTheTimingQueuesClock) {
  // Far longer than the wait for an answer: only the virtual clock can end these.
  constexpr double kTimeout = 30;
  // Stalled before any answer, and in the body after its first bytes. The
  // clock moves once the stall has begun, or those bytes would count as new.
  for (int64_t bytesBeforeStall : {0, 10}) {
    const char* path = bytesBeforeStall ? "/slow" : "/silent";
    SCOPED_TRACE(path);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::sessionWithConfiguration(configuration(), delegate);
    auto r = request(path);
    r.timeoutInterval = kTimeout;
    size_t before = server.requests().size();
    session->downloadTaskWithRequest(r)->resume();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(server.waitForRequests(before + 1, kAnswerWait));
    if (bytesBeforeStall) {
      ASSERT_TRUE(delegate->waitForTotal(bytesBeforeStall));
    }
    {
      std::lock_guard lock(delegate->mutex);
      EXPECT_FALSE(delegate->done) << "ended before its time";
    }
    timers->advanceBy(kTimeout + 1);
    ASSERT_TRUE(delegate->waitDone());
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, foundation::kURLErrorTimedOut);
    EXPECT_EQ(delegate->error->description(),
              "Could not download " + r.url + ": the request timed out (nothing arrived for 30.000000 s)");
    EXPECT_FALSE(delegate->body);
    EXPECT_EQ(entriesIn(folder.path()), 0u);
  }
}

TEST_F(URLSessionTest, CancelEndsAStalledTransfer) {
  // Cancelled while possibly still waiting to start, and once the body has
  // stalled after its first ten bytes, whose report marks that point.
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "stalled in the body" : "right after resume");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = URLSession::sessionWithConfiguration(configuration(), delegate);
    auto task = session->downloadTaskWithRequest(request("/slow"));
    task->resume();
    if (stalled) {
      ASSERT_TRUE(delegate->waitForTotal(10));
    }
    task->cancel();
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(delegate->waitDone());
    std::lock_guard lock(delegate->mutex);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, foundation::kURLErrorCancelled);
    EXPECT_FALSE(delegate->body);
    if (stalled) {
      EXPECT_EQ(delegate->order, (std::vector<std::string>{"write", "complete"}));
    } else {
      // The first bytes may or may not have come before the cancel; a finish never does.
      EXPECT_EQ(std::count(delegate->order.begin(), delegate->order.end(), "finish"), 0);
      EXPECT_EQ(std::count(delegate->order.begin(), delegate->order.end(), "complete"), 1);
      EXPECT_EQ(delegate->order.back(), "complete");
    }
    EXPECT_EQ(entriesIn(folder.path()), 0u);
  }
}

TEST_F(URLSessionTest, ProgressIsReportedAsBytesArrive) {
  // Ten bytes, then nothing: they are reported while the transfer stalls.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = URLSession::sessionWithConfiguration(configuration(), delegate);
  auto task = session->downloadTaskWithRequest(request("/slow"));
  task->resume();
  EXPECT_TRUE(delegate->waitForTotal(10));
  task->cancel();
  session->finishTasksAndInvalidate();
  ASSERT_TRUE(delegate->waitDone());
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->expected.front(), 100);
  EXPECT_EQ(entriesIn(folder.path()), 0u);
}

}  // namespace
