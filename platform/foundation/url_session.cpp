#include "platform/foundation/url_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/activity.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/http_syntax.h"
#include "platform/foundation/log.h"

namespace foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header line's name or value: optional whitespace before, that and the
// line's end after.
std::string trimmedField(std::string_view text) {
  return std::string(trimming(text, kSpaceAndTab, kSpaceTabAndLineEnd));
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Our words for what went wrong, with libcurl's own reason appended.
[[nodiscard]] Error transferError(CURLcode code, const std::string& url, const char* detail, int writeErrno) {
  std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
  long nsCode = kURLErrorUnknown;
  std::string what;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Schemes and redirect targets are checked before libcurl sees them;
      // what is left is an answer libcurl cannot read, such as HTTP/0.9.
      nsCode = kURLErrorBadServerResponse;
      what = "the server answered in a protocol or version that is not supported";
      break;
    case CURLE_URL_MALFORMAT:
      nsCode = kURLErrorBadURL;
      what = "the URL is not valid";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      nsCode = kURLErrorCannotFindHost;
      what = "the server could not be found";
      break;
    case CURLE_COULDNT_CONNECT:
      nsCode = kURLErrorCannotConnectToHost;
      what = "could not connect to the server";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      nsCode = kURLErrorTimedOut;
      what = "the request timed out";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      nsCode = kURLErrorHTTPTooManyRedirects;
      what = "too many redirects";
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      nsCode = kURLErrorNetworkConnectionLost;
      what = "the connection was lost before the whole response arrived";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      nsCode = kURLErrorBadServerResponse;
      what = "the server sent a malformed response";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      nsCode = kURLErrorServerCertificateUntrusted;
      what = "the server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      nsCode = kURLErrorSecureConnectionFailed;
      what = "a secure connection could not be made";
      break;
    case CURLE_WRITE_ERROR:
      nsCode = kURLErrorCannotWriteToFile;
      what = "the body could not be written to disk";
      if (writeErrno) reason = std::strerror(writeErrno);
      break;
    default:
      what = "the transfer failed";
      break;
  }
  return urlError(nsCode, "Could not download " + url + ": " + what + " (" + reason + ")");
}

// Checks what libcurl would otherwise send as given: a CR or LF in a header
// would let the page add headers or whole requests of its own.
[[nodiscard]] std::optional<Error> refuseUnsafeRequest(const URLRequest& request) {
  auto parsed = URL::parse(request.url);
  if (!parsed || !isHttpScheme(parsed->scheme()))
    return urlError(kURLErrorUnsupportedURL,
                    "Could not download " + request.url + ": only http and https URLs are allowed");
  auto unsafe = findUnsafeHttpField(request.httpMethod, request.headers);
  if (!unsafe) return std::nullopt;
  if (unsafe->kind == UnsafeHttpField::Kind::method)
    return urlError(kURLErrorBadURL, "Refused the request: the HTTP method contains CR, LF or NUL");
  return urlError(kURLErrorBadURL, "Refused the request: " + unsafe->description());
}

// Latest totals, coalesced: the delegate gets one report per turn of its
// queue with whatever has been written by then.
struct ProgressState {
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> expected{-1};
  std::atomic<bool> posted{false};
  int64_t reported = 0;  // delegate queue only
};

// Reports go out at most this often; each one wakes the delegate queue.
constexpr auto kProgressInterval = std::chrono::milliseconds(5);

void postProgress(dispatch::DispatchQueue& queue, std::shared_ptr<URLSessionDownloadDelegate> delegate,
                  std::shared_ptr<URLSessionDownloadTask> task, std::shared_ptr<ProgressState> p) {
  queue.async([delegate = std::move(delegate), task = std::move(task), p = std::move(p)] {
    p->posted.store(false);
    int64_t total = p->written.load();
    if (total == p->reported) return;
    delegate->didWriteData(*task, total - p->reported, total, p->expected.load());
    p->reported = total;
  });
}

// Writes the body on a thread of its own so that receiving the next bytes
// and writing the last ones overlap; the disk, not the socket, is usually the
// slower side. Holds at most kMaxQueued chunks: past that the session thread
// waits, so a slow disk slows the transfer instead of filling memory.
class BodyWriter {
 public:
  static constexpr size_t kMaxQueued = 8;

  BodyWriter(int fd, size_t chunkSize, std::function<void(int64_t)> onWritten)
      : fd_(fd), chunkSize_(chunkSize), onWritten_(std::move(onWritten)), thread_([this] { loop(); }) {
    current_.reserve(chunkSize_);
  }
  ~BodyWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // False once a write has failed.
  bool append(const char* data, size_t length) {
    while (length > 0) {
      size_t n = std::min(length, chunkSize_ - current_.size());
      current_.insert(current_.end(), data, data + n);
      data += n;
      length -= n;
      if (current_.size() == chunkSize_ && !push()) return false;
    }
    return error() == 0;
  }
  // Writes what is left and waits for it; the errno of a failed write, or 0.
  int finish() {
    if (!current_.empty()) push();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_ != 0; });
    return error_;
  }
  int error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  bool push() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.size() < kMaxQueued || error_ != 0; });
    if (error_) return false;
    queue_.push_back(std::move(current_));
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      current_ = {};
      current_.reserve(chunkSize_);
    }
    current_.clear();
    wake_.notify_all();
    return true;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Stopping without finish() means the transfer failed: the rest is dropped.
      if (stop_) return;
      if (error_) {
        queue_.clear();
        idle_.notify_all();
        continue;
      }
      std::vector<char> chunk = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      int failure = 0;
      size_t done = 0;
      while (done < chunk.size()) {
        ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          failure = errno;
          break;
        }
        done += static_cast<size_t>(n);
      }
      if (!failure) {
        written_ += static_cast<int64_t>(chunk.size());
        if (onWritten_) onWritten_(written_);
      }
      lock.lock();
      writing_ = false;
      if (failure) error_ = failure;
      if (spare_.size() < kMaxQueued) spare_.push_back(std::move(chunk));
      idle_.notify_all();
    }
  }

  int fd_;
  size_t chunkSize_;
  std::function<void(int64_t)> onWritten_;
  std::vector<char> current_;  // session thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  bool writing_ = false;
  bool stop_ = false;
  int error_ = 0;
  int64_t written_ = 0;  // writer thread only
  std::thread thread_;
};

}  // namespace

Error urlError(long code, const std::string& description) { return Error{kURLErrorDomain, code, description}; }

DirectoryDescriptor::~DirectoryDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool isUnnamedBodyLocation(const std::string& path) { return path.starts_with("/proc/self/fd/"); }

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (sameNameIgnoringCase(n, name)) return v;
  return std::nullopt;
}

void URLRequest::setValue(const std::string& value, const std::string& name) {
  std::erase_if(headers, [&](const auto& field) { return sameNameIgnoringCase(field.first, name); });
  headers.emplace_back(name, value);
}

std::string URLResponse::description() const {
  return "<URLResponse " + url_ + " expected length " + std::to_string(expectedContentLength_) + ">";
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& name) const {
  for (const auto& [n, v] : headers_)
    if (sameNameIgnoringCase(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HTTPURLResponse::valuesForHTTPHeaderField(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers_)
    if (sameNameIgnoringCase(n, name)) values.push_back(v);
  return values;
}

std::string HTTPURLResponse::description() const {
  std::string text = "<HTTPURLResponse " + url() + " status " + std::to_string(statusCode_) + " headers {";
  bool first = true;
  for (const auto& [n, v] : headers_) {
    text += (first ? " " : ", ") + n + ": " + v;
    first = false;
  }
  return text + " }>";
}

// ---- the session

struct URLSessionDownloadTask::Transfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  int fd = -1;
  bool unnamed = false;   // an O_TMPFILE body: closing it is removing it
  bool resuming = false;  // the body is the caller's named partial file
  std::string tempPath;
  HeaderFields responseHeaders;
  long status = 0;  // of the response being received
  // The request of the current hop of the redirect chain.
  std::string url;
  std::string method;
  std::optional<std::string> body;
  HeaderFields headers;
  bool cookieFromStore = true;  // the Cookie header (if any) is the store's
  bool crossedOrigin = false;   // once set, page credentials stay behind
  std::string user, password;   // the first URL's user info, for its own origin only
  int redirects = 0;
  int64_t received = 0;  // body bytes of the final response
  bool tooLarge = false;
  int64_t queuedTotal = 0;  // last total handed to the delegate queue
  SteadyClock::time_point lastProgressPost{};
  int writeErrno = 0;
  double timeout = 60.0;
  SteadyClock::time_point lastActivity = SteadyClock::now();
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;
  std::shared_ptr<ProgressState> progress = std::make_shared<ProgressState>();
  std::unique_ptr<BodyWriter> writer;  // started with the first bytes of the body
  std::unique_ptr<dispatch::BackgroundActivity> activity;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    writer.reset();
    if (headerList) curl_slist_free_all(headerList);
    if (easy) curl_easy_cleanup(easy);
    if (fd >= 0) ::close(fd);
  }
};

struct URLSessionImpl : std::enable_shared_from_this<URLSessionImpl> {
  URLSessionConfiguration configuration;
  std::shared_ptr<URLSessionDownloadDelegate> delegate;  // worker thread clears it at the end
  std::unique_ptr<dispatch::SerialQueue> delegateQueue;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<std::shared_ptr<URLSessionDownloadTask>> toStart;
  bool invalidated = false;
  long liveTasks = 0;  // created and not yet finished

  // Worker thread only.
  std::map<CURL*, std::shared_ptr<URLSessionDownloadTask>> running;

  URLSessionImpl(const URLSessionConfiguration& config, std::shared_ptr<URLSessionDownloadDelegate> d,
                 std::string label)
      : configuration(config),
        delegate(std::move(d)),
        delegateQueue(std::make_unique<dispatch::SerialQueue>(std::move(label))) {
    initCurlOnce();
    multi = curl_multi_init();
  }
  ~URLSessionImpl() {
    delegateQueue.reset();
    if (multi) curl_multi_cleanup(multi);
  }

  void wake() { curl_multi_wakeup(multi); }

  void invalidate() {
    {
      std::lock_guard lock(mutex);
      invalidated = true;
    }
    wake();
  }

  void startWorker() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

  void run() {
    for (;;) {
      startPending();
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      collectFinished();
      checkCancelsAndTimeouts();
      long progressDue = postDueProgress();
      {
        std::lock_guard lock(mutex);
        if (invalidated && liveTasks == 0 && toStart.empty() && running.empty()) break;
      }
      long waitMs = 1000;
      curl_multi_timeout(multi, &waitMs);
      if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
      waitMs = std::min(waitMs, nextIdleDeadlineMs());
      if (progressDue >= 0) waitMs = std::min(waitMs, progressDue);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
    // Every callback is posted by now; let them run, then let go of the delegate.
    delegateQueue->flush();
    delegate.reset();
  }

  long nextIdleDeadlineMs() {
    long best = 1000;
    auto now = SteadyClock::now();
    for (auto& [easy, task] : running) {
      auto deadline = task->transfer_->lastActivity + std::chrono::duration_cast<SteadyClock::duration>(
                                                          std::chrono::duration<double>(task->transfer_->timeout));
      long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      best = std::min(best, std::max(0L, ms));
    }
    return best;
  }

  void startPending() {
    std::deque<std::shared_ptr<URLSessionDownloadTask>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(toStart);
    }
    for (auto& task : batch) start(task);
  }

  void start(const std::shared_ptr<URLSessionDownloadTask>& task) {
    auto& request = task->request_;
    auto* t = task->transfer_.get();
    if (task->cancelRequested_) return finish(task, urlError(kURLErrorCancelled, "Cancelled " + request.url));
    if (auto refusal = refuseUnsafeRequest(request)) return finish(task, *refusal);
    if (auto failure = openBody(request, *t)) return finish(task, *failure);
    t->timeout = request.timeoutInterval > 0 && std::isfinite(request.timeoutInterval)
                     ? std::min(request.timeoutInterval, 1e7)
                     : 60.0;
    t->url = request.url;
    t->method = request.httpMethod;
    t->body = request.httpBody;
    t->headers = request.headers;
    auto cookie = request.valueForHTTPHeaderField("Cookie");
    t->cookieFromStore = !cookie || (request.storeCookieHeader && *cookie == *request.storeCookieHeader);
    userInfoOf(request.url, t->user, t->password);
    t->easy = curl_easy_init();
    configure(task);
  }

  static void userInfoOf(const std::string& url, std::string& user, std::string& password) {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* text = nullptr;
      if (curl_url_get(u, CURLUPART_USER, &text, CURLU_URLDECODE) == CURLUE_OK && text) user = text;
      curl_free(text);
      text = nullptr;
      if (curl_url_get(u, CURLUPART_PASSWORD, &text, CURLU_URLDECODE) == CURLUE_OK && text) password = text;
      curl_free(text);
    }
    curl_url_cleanup(u);
  }

  // The body goes to an unnamed file in the folder asked for, so nothing
  // shows while it arrives and nothing stays if the process dies. A file
  // system without O_TMPFILE gets a hidden named file instead.
  [[nodiscard]] std::optional<Error> openBody(const URLRequest& request, URLSessionDownloadTask::Transfer& t) {
    if (request.resumeBodyPath) {
      t.fd = ::open(request.resumeBodyPath->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (t.fd >= 0) {
        t.resuming = true;
        t.tempPath = *request.resumeBodyPath;
        return std::nullopt;
      }
    }
    std::string folder;
    if (request.downloadDirectoryDescriptor) {
      folder = "/proc/self/fd/" + std::to_string(request.downloadDirectoryDescriptor->fd());
      t.fd = ::openat(request.downloadDirectoryDescriptor->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } else {
      folder =
          request.downloadDirectory.value_or(Container::root().empty() ? std::string("/tmp") : Container::temporary());
      t.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    }
    if (t.fd >= 0) {
      t.unnamed = true;
      t.tempPath = "/proc/self/fd/" + std::to_string(t.fd);
      return std::nullopt;
    }
    if (errno == EOPNOTSUPP || errno == EISDIR) {
      std::string pattern = folder + "/.download-XXXXXX.tmp";
      t.fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
      if (t.fd >= 0) {
        t.tempPath = pattern;
        return std::nullopt;
      }
    }
    int err = errno;
    std::string shown =
        request.downloadDirectoryDescriptor ? std::string("the destination folder") : "'" + folder + "'";
    return urlError(kURLErrorCannotCreateFile, "Could not download " + request.url + ": no temporary file in " + shown +
                                                   ": " + std::strerror(err));
  }

  // Sets every option for the current hop and starts it; after a redirect
  // the same handle is reset and used again, so connections are kept.
  void configure(const std::shared_ptr<URLSessionDownloadTask>& task) {
    auto* t = task->transfer_.get();
    CURL* easy = t->easy;
    if (t->headerList) {
      curl_slist_free_all(t->headerList);
      t->headerList = nullptr;
    }
    t->responseHeaders.clear();
    t->status = 0;
    t->errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, not by libcurl: the method, the body,
    // the credentials and the cookies of each hop are decided per hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    if (!t->crossedOrigin && !t->user.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, t->user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, t->password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, configuration.receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->timeout * 1000));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "hybrid-app");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLSessionImpl::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLSessionImpl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &URLSessionImpl::onTransferInfo);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, task.get());

    bool hasBody = t->body.has_value();
    if (hasBody) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, t->body->c_str());
    }
    if (t->method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (t->method != "GET" || hasBody) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t->method.c_str());
    }
    auto has = [&](const char* name) {
      return std::any_of(t->headers.begin(), t->headers.end(),
                         [&](const auto& field) { return sameNameIgnoringCase(field.first, name); });
    };
    for (const auto& [name, value] : t->headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // A body goes without a content type unless the page gave one, and
    // without waiting for 100-continue.
    if (hasBody && !has("Content-Type")) t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    if (hasBody && !has("Expect")) t->headerList = curl_slist_append(t->headerList, "Expect:");
    if (t->headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

    t->lastActivity = SteadyClock::now();
    running[easy] = task;
    curl_multi_add_handle(multi, easy);
  }

  static bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
  };
  static std::optional<Origin> originOf(const std::string& url) {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
      curl_url_cleanup(u);
      return std::nullopt;
    }
    auto part = [&](CURLUPart which, unsigned flags) {
      char* text = nullptr;
      std::string out;
      if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) out = text;
      curl_free(text);
      for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    Origin o{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    curl_url_cleanup(u);
    return o;
  }
  static std::string withoutUserInfo(const std::string& url) {
    CURLU* u = curl_url();
    std::string out = url;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      curl_url_set(u, CURLUPART_USER, nullptr, 0);
      curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
      char* text = nullptr;
      if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
      curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
  }

  // Takes the next hop of a redirect as the platform's URL loading does: a
  // 303 (and a 301 or 302 answering a POST) goes on as GET without the body;
  // 307 and 308 keep both. Leaving the origin (scheme, host or port) leaves
  // the page's credentials behind for the rest of the chain.
  [[nodiscard]] std::optional<Error> followRedirect(const std::shared_ptr<URLSessionDownloadTask>& task,
                                                    const char* next) {
    auto* t = task->transfer_.get();
    auto& request = task->request_;
    std::string target = next;
    if (++t->redirects > configuration.maximumRedirects)
      return urlError(kURLErrorHTTPTooManyRedirects, "Could not download " + request.url +
                                                         ": too many redirects (more than " +
                                                         std::to_string(configuration.maximumRedirects) + ")");
    auto from = originOf(t->url);
    auto to = originOf(target);
    if (!to || !isHttpScheme(to->scheme))
      return urlError(kURLErrorUnsupportedURL, "Could not download " + request.url +
                                                   ": the server redirected to a location that is not http or https (" +
                                                   target + ")");
    if (request.cookieStorage) {
      std::vector<std::string> setCookies;
      for (const auto& [name, value] : t->responseHeaders)
        if (sameNameIgnoringCase(name, "Set-Cookie")) setCookies.push_back(value);
      // The store is not ours: whatever goes wrong there must not end the session's thread.
      try {
        if (!setCookies.empty()) request.cookieStorage->storeCookies(t->url, setCookies);
      } catch (const std::exception& e) {
        systemLog(std::string("Could not keep the cookies of a redirect: ") + e.what());
      }
    }
    auto drop = [&](const char* name) {
      std::erase_if(t->headers, [&](const auto& field) { return sameNameIgnoringCase(field.first, name); });
    };
    if ((t->status == 303 && t->method != "HEAD") || ((t->status == 301 || t->status == 302) && t->method == "POST")) {
      t->method = "GET";
      t->body.reset();
      for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language"}) drop(name);
    }
    if (!from || !(*from == *to)) t->crossedOrigin = true;
    if (t->crossedOrigin) {
      drop("Authorization");
      drop("Proxy-Authorization");
      if (!t->cookieFromStore) drop("Cookie");
      t->cookieFromStore = true;
      target = withoutUserInfo(target);
    }
    if (t->cookieFromStore) {
      drop("Cookie");
      if (request.cookieStorage) {
        std::optional<std::string> header;
        try {
          header = request.cookieStorage->cookieHeaderFor(target, request.url, t->method);
        } catch (const std::exception& e) {
          systemLog(std::string("Could not read the cookies for a redirect: ") + e.what());
        }
        if (header && !hasLineBreakOrNul(*header)) t->headers.emplace_back("Cookie", *header);
      }
    }
    t->url = target;
    curl_multi_remove_handle(multi, t->easy);
    running.erase(t->easy);
    curl_easy_reset(t->easy);
    configure(task);
    return std::nullopt;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    auto* t = task->transfer_.get();
    size_t length = size * count;
    // A body that keeps arriving keeps libcurl reading within one perform;
    // refusing the next block ends the transfer now rather than after it.
    if (task->cancelRequested_) return CURL_WRITEFUNC_ERROR;
    t->lastActivity = SteadyClock::now();
    // The body of a redirect is not the download's.
    if (isRedirect(t->status) && hasLocation(*t)) return length;
    auto& progress = *t->progress;
    auto limit = task->request_.maximumBodyBytes;
    if (!t->writer) {
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (t->resuming) {
        // The rest of the body, right after what we have; anything else is the whole body again.
        off_t have = ::lseek(t->fd, 0, SEEK_END);
        bool continues = have > 0 && t->status == 206 && continuesAt(*t, have);
        if (!continues && (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) != 0)) {
          t->writeErrno = errno;
          return 0;
        }
        if (continues) {
          t->received = have;
          if (announced > 0) announced += have;
        }
      }
      progress.expected.store(announced > 0 ? announced : -1);
      if (limit && announced > *limit) {
        t->tooLarge = true;
        return 0;
      }
      auto impl = task->impl_;
      t->writer = std::make_unique<BodyWriter>(
          t->fd, static_cast<size_t>(std::max(impl->configuration.receiveBufferSize, 16384L)), nullptr);
    }
    if (limit && t->received + static_cast<int64_t>(length) > *limit) {
      t->tooLarge = true;
      return 0;
    }
    if (!t->writer->append(data, length)) {
      t->writeErrno = t->writer->error();
      return 0;
    }
    // Progress counts bytes as they arrive; the session thread reports them.
    t->received += static_cast<int64_t>(length);
    progress.written.store(t->received);
    return length;
  }

  static bool continuesAt(const URLSessionDownloadTask::Transfer& t, off_t offset) {
    for (const auto& [name, value] : t.responseHeaders)
      if (sameNameIgnoringCase(name, "Content-Range"))
        return value.starts_with("bytes " + std::to_string(offset) + "-");
    return false;
  }

  static bool hasLocation(const URLSessionDownloadTask::Transfer& t) {
    return std::any_of(t.responseHeaders.begin(), t.responseHeaders.end(),
                       [](const auto& field) { return sameNameIgnoringCase(field.first, "Location"); });
  }

  // Hands the latest totals to the delegate queue, at most every
  // kProgressInterval per task; the time until the next one is due, or -1.
  long postDueProgress() {
    if (!delegate) return -1;
    long soonest = -1;
    auto now = SteadyClock::now();
    for (auto& [easy, task] : running) {
      if (task->handler_) continue;
      auto* t = task->transfer_.get();
      auto& p = t->progress;
      if (p->written.load() == t->queuedTotal) continue;
      auto due = t->lastProgressPost + kProgressInterval;
      if (now < due) {
        long ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        soonest = soonest < 0 ? ms : std::min(soonest, ms);
        continue;
      }
      if (p->posted.exchange(true)) {
        soonest = soonest < 0 ? 1 : std::min(soonest, 1L);
        continue;
      }
      t->queuedTotal = p->written.load();
      t->lastProgressPost = now;
      postProgress(*delegateQueue, delegate, task, p);
    }
    return soonest;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    auto* t = task->transfer_.get();
    std::string_view line(data, size * count);
    t->lastActivity = SteadyClock::now();
    if (line.starts_with("HTTP/")) {
      t->responseHeaders.clear();  // a new response (after a 100)
      auto space = line.find(' ');
      t->status = space == std::string_view::npos
                      ? 0
                      : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->responseHeaders.emplace_back(trimmedField(line.substr(0, colon)), trimmedField(line.substr(colon + 1)));
    }
    return size * count;
  }

  static int onTransferInfo(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<URLSessionDownloadTask*>(user)->transfer_.get();
    if (downloaded != t->lastDown || uploaded != t->lastUp) {
      t->lastDown = downloaded;
      t->lastUp = uploaded;
      t->lastActivity = SteadyClock::now();
    }
    return 0;
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running.find(message->easy_handle);
      if (it == running.end()) continue;
      auto task = it->second;
      CURLcode code = message->data.result;
      auto* t = task->transfer_.get();
      char* next = nullptr;
      if (code == CURLE_OK && isRedirect(t->status) && hasLocation(*t) &&
          curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        if (auto failure = followRedirect(task, next)) finish(task, failure);
      } else if (code == CURLE_OK) {
        finish(task, std::nullopt);
      } else if (task->cancelRequested_) {
        finish(task, urlError(kURLErrorCancelled, "Cancelled the download of " + task->request_.url));
      } else if (t->tooLarge) {
        finish(task, urlError(kURLErrorCannotWriteToFile,
                              "Could not download " + task->request_.url + ": the body is larger than the " +
                                  std::to_string(*task->request_.maximumBodyBytes) + " bytes \"maxBytes\" allows"));
      } else {
        finish(task,
               transferError(code, task->request_.url, task->transfer_->errorBuffer, task->transfer_->writeErrno));
      }
    }
  }

  void checkCancelsAndTimeouts() {
    std::vector<std::pair<std::shared_ptr<URLSessionDownloadTask>, Error>> ended;
    auto now = SteadyClock::now();
    for (auto& [easy, task] : running) {
      auto* t = task->transfer_.get();
      if (task->cancelRequested_) {
        ended.emplace_back(task, urlError(kURLErrorCancelled, "Cancelled the download of " + task->request_.url));
      } else if (std::chrono::duration<double>(now - t->lastActivity).count() > t->timeout) {
        ended.emplace_back(task, urlError(kURLErrorTimedOut, "Could not download " + task->request_.url +
                                                                 ": the request timed out (nothing arrived for " +
                                                                 std::to_string(t->timeout) + " s)"));
      }
    }
    for (auto& [task, error] : ended) finish(task, error);
  }

  void finish(const std::shared_ptr<URLSessionDownloadTask>& task, std::optional<Error> error) {
    auto* t = task->transfer_.get();
    std::shared_ptr<const URLResponse> response;
    if (t->easy) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      char* effective = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (status > 0)
        response = std::make_shared<HTTPURLResponse>(effective ? effective : task->request_.url, status,
                                                     t->responseHeaders, length);
      curl_multi_remove_handle(multi, t->easy);
      running.erase(t->easy);
    }
    const auto& request = task->request_;
    bool keepPartial = error && t->received > 0 &&
                       (t->resuming || (t->unnamed && request.partialBodyFolder && !request.partialBodyName.empty()));
    if (t->writer) {
      int failure = error && !keepPartial ? 0 : t->writer->finish();
      t->writer.reset();
      if (failure && !error)
        error = urlError(kURLErrorCannotWriteToFile, "Could not download " + task->request_.url +
                                                         ": the body could not be written to disk (" +
                                                         std::strerror(failure) + ")");
    }
    // An unnamed body stays open until the callbacks are done with it;
    // closing it then is removing it.
    if (keepPartial && t->unnamed && t->fd >= 0) {
      int folder = request.partialBodyFolder->fd();
      std::string self = "/proc/self/fd/" + std::to_string(t->fd);
      ::unlinkat(folder, request.partialBodyName.c_str(), 0);
      ::linkat(AT_FDCWD, self.c_str(), folder, request.partialBodyName.c_str(), AT_SYMLINK_FOLLOW);
    }
    int bodyFd = -1;
    if (t->fd >= 0) {
      if (t->unnamed && !error) {
        bodyFd = t->fd;
      } else if (::close(t->fd) != 0 && !error) {
        error = urlError(kURLErrorCannotWriteToFile,
                         "Could not download " + task->request_.url + ": " + std::strerror(errno));
      }
      t->fd = -1;
    }
    bool unnamed = t->unnamed;
    // A failed transfer leaves no file behind, except a partial body kept
    // (out of the page's reach) for a later resume.
    if (error && !unnamed && !t->resuming && !t->tempPath.empty()) ::unlink(t->tempPath.c_str());
    task->response_ = response;
    task->error_ = error;
    std::optional<URL> location;
    if (!error) location = URL::fileURLWithPath(t->tempPath);
    // The last bytes are always reported before the finish.
    if (!error && delegate && !task->handler_) postProgress(*delegateQueue, delegate, task, t->progress);
    std::string tempPath = t->tempPath;
    auto activity = std::move(t->activity);
    auto handler = task->handler_;
    // Release libcurl's handle now; the callbacks need only the results.
    task->transfer_.reset();
    delegateQueue->async([this, task, handler, location, response, error, tempPath, bodyFd, unnamed,
                          activity = std::shared_ptr<dispatch::BackgroundActivity>(std::move(activity))]() mutable {
      if (handler) {
        handler(location, response, error);
      } else if (delegate) {
        if (location) delegate->didFinishDownloadingToURL(*task, *location);
      }
      if (bodyFd >= 0) ::close(bodyFd);
      if (location && !unnamed) ::unlink(tempPath.c_str());
      if (!handler && delegate) delegate->didCompleteWithError(*task, error);
      task->finished_ = true;
      activity.reset();
      {
        std::lock_guard lock(mutex);
        --liveTasks;
      }
      wake();
    });
  }
};

URLSessionDownloadTask::URLSessionDownloadTask(std::shared_ptr<URLSessionImpl> session, URLRequest request,
                                               DownloadCompletionHandler handler, uint64_t identifier)
    : impl_(std::move(session)), request_(std::move(request)), handler_(std::move(handler)), identifier_(identifier) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->liveTasks;
}

URLSessionDownloadTask::~URLSessionDownloadTask() {
  if (resumed_) return;
  {
    std::lock_guard lock(impl_->mutex);
    --impl_->liveTasks;
  }
  impl_->wake();
}

std::shared_ptr<const URLResponse> URLSessionDownloadTask::response() const { return response_; }
std::optional<Error> URLSessionDownloadTask::error() const { return error_; }

void URLSessionDownloadTask::resume() {
  auto impl = impl_;
  if (!impl || resumed_.exchange(true)) return;
  transfer_ = std::make_unique<Transfer>();
  transfer_->activity = std::make_unique<dispatch::BackgroundActivity>();
  {
    std::lock_guard lock(impl->mutex);
    impl->toStart.push_back(shared_from_this());
  }
  impl->wake();
}

namespace {
std::atomic<uint64_t> nextTaskIdentifier{1};
}

URLSession::URLSession(const URLSessionConfiguration& configuration,
                       std::shared_ptr<URLSessionDownloadDelegate> delegate, const std::string& label)
    : impl_(std::make_shared<URLSessionImpl>(configuration, std::move(delegate), label)) {
  impl_->startWorker();
}

URLSession::~URLSession() { impl_->invalidate(); }

std::shared_ptr<URLSession> URLSession::sharedSession() {
  // Never destroyed: its threads serve the whole process.
  static auto* shared = new std::shared_ptr<URLSession>(std::make_shared<URLSession>(
      URLSessionConfiguration::defaultSessionConfiguration(), nullptr, "url-session.shared"));
  return *shared;
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::shared_ptr<URLSessionDownloadDelegate> delegate) {
  return std::make_shared<URLSession>(configuration, std::move(delegate), "url-session.delegate");
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
  return std::shared_ptr<URLSessionDownloadTask>(
      new URLSessionDownloadTask(impl_, request, nullptr, nextTaskIdentifier.fetch_add(1)));
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(const URLRequest& request,
                                                                            DownloadCompletionHandler handler) {
  // Without a handler the task reports to the delegate.
  return std::shared_ptr<URLSessionDownloadTask>(
      new URLSessionDownloadTask(impl_, request, std::move(handler), nextTaskIdentifier.fetch_add(1)));
}

void URLSession::finishTasksAndInvalidate() { impl_->invalidate(); }

void URLSessionDownloadTask::cancel() {
  cancelRequested_ = true;
  if (impl_) impl_->wake();
}

}  // namespace foundation
