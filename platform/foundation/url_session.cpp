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

namespace foundation {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Our words for what went wrong, with libcurl's own reason appended.
Error transferError(CURLcode code, const std::string& url, const char* detail, int writeErrno) {
  std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
  long nsCode = kURLErrorUnknown;
  std::string what;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      nsCode = kURLErrorUnsupportedURL;
      what = "the server redirected to a location that is not http or https";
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
std::optional<Error> refuseUnsafeRequest(const URLRequest& request) {
  auto parsed = URL::parse(request.url);
  std::string scheme = parsed ? parsed->scheme() : "";
  for (auto& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!parsed || (scheme != "http" && scheme != "https"))
    return urlError(kURLErrorUnsupportedURL,
                    "Could not download " + request.url + ": only http and https URLs are allowed");
  if (request.httpMethod.empty() || hasLineBreakOrNul(request.httpMethod))
    return urlError(kURLErrorBadURL, "Refused the request: the HTTP method contains CR, LF or NUL");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreakOrNul(name) || name.find(':') != std::string::npos)
      return urlError(kURLErrorBadURL, "Refused the request: a header name is empty or contains CR, LF, NUL or ':'");
    if (hasLineBreakOrNul(value))
      return urlError(kURLErrorBadURL,
                      "Refused the request: the value of header '" + name + "' contains CR, LF or NUL");
  }
  return std::nullopt;
}

// Latest totals, coalesced: the delegate gets one report per turn of its
// queue with whatever has been written by then.
struct ProgressState {
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> expected{-1};
  std::atomic<bool> posted{false};
  SteadyClock::time_point lastPost{};  // writer thread only
  int64_t reported = 0;                // delegate queue only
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
        onWritten_(written_);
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
  std::string tempPath;
  HeaderFields responseHeaders;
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
      {
        std::lock_guard lock(mutex);
        if (invalidated && liveTasks == 0 && toStart.empty() && running.empty()) break;
      }
      long waitMs = 1000;
      curl_multi_timeout(multi, &waitMs);
      if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
      waitMs = std::min(waitMs, nextIdleDeadlineMs());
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

    std::string folder =
        request.downloadDirectory.value_or(Container::root().empty() ? std::string("/tmp") : Container::temporary());
    std::string pattern = folder + "/.download-XXXXXX.tmp";
    t->fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (t->fd < 0) {
      int err = errno;
      return finish(
          task, urlError(kURLErrorCannotCreateFile, "Could not download " + request.url + ": no temporary file in '" +
                                                        folder + "': " + std::strerror(err)));
    }
    t->tempPath = pattern;
    t->timeout = request.timeoutInterval > 0 && std::isfinite(request.timeoutInterval)
                     ? std::min(request.timeoutInterval, 1e7)
                     : 60.0;

    CURL* easy = curl_easy_init();
    t->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(configuration.maximumRedirects));
    // Credentials given for one host stay with it when a redirect leaves it.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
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

    bool hasBody = request.httpBody.has_value();
    if (hasBody) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.httpBody->c_str());
    }
    if (request.httpMethod == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.httpMethod != "GET" || hasBody) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // A body goes without a content type unless the page gave one, and
    // without waiting for 100-continue.
    if (hasBody && !request.valueForHTTPHeaderField("Content-Type"))
      t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    if (hasBody && !request.valueForHTTPHeaderField("Expect"))
      t->headerList = curl_slist_append(t->headerList, "Expect:");
    if (t->headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

    t->lastActivity = SteadyClock::now();
    running[easy] = task;
    curl_multi_add_handle(multi, easy);
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    auto* t = task->transfer_.get();
    size_t length = size * count;
    t->lastActivity = SteadyClock::now();
    auto& progress = *t->progress;
    if (!t->writer) {
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      progress.expected.store(announced > 0 ? announced : -1);
      auto impl = task->impl_;
      // Progress counts bytes on disk, so the writer reports it.
      t->writer = std::make_unique<BodyWriter>(
          t->fd, static_cast<size_t>(std::max(impl->configuration.receiveBufferSize, 16384L)),
          [impl, task, p = t->progress](int64_t written) {
            p->written.store(written);
            if (!impl->delegate) return;
            auto now = SteadyClock::now();
            if (now - p->lastPost < kProgressInterval || p->posted.exchange(true)) return;
            p->lastPost = now;
            postProgress(*impl->delegateQueue, impl->delegate, task->shared_from_this(), p);
          });
    }
    if (!t->writer->append(data, length)) {
      t->writeErrno = t->writer->error();
      return 0;
    }
    return length;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    auto* t = task->transfer_.get();
    std::string_view line(data, size * count);
    t->lastActivity = SteadyClock::now();
    if (line.starts_with("HTTP/")) {
      t->responseHeaders.clear();  // a new response (after a redirect or a 100)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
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
      if (code == CURLE_OK) {
        finish(task, std::nullopt);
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
    if (t->writer) {
      int failure = error ? 0 : t->writer->finish();
      t->writer.reset();
      if (failure && !error)
        error = urlError(kURLErrorCannotWriteToFile, "Could not download " + task->request_.url +
                                                         ": the body could not be written to disk (" +
                                                         std::strerror(failure) + ")");
    }
    if (t->fd >= 0) {
      if (::close(t->fd) != 0 && !error)
        error = urlError(kURLErrorCannotWriteToFile,
                         "Could not download " + task->request_.url + ": " + std::strerror(errno));
      t->fd = -1;
    }
    // A failed transfer leaves no file behind.
    if (error && !t->tempPath.empty()) ::unlink(t->tempPath.c_str());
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
    delegateQueue->async([this, task, handler, location, response, error, tempPath,
                          activity = std::shared_ptr<dispatch::BackgroundActivity>(std::move(activity))]() mutable {
      if (handler) {
        handler(location, response, error);
      } else if (delegate) {
        if (location) delegate->didFinishDownloadingToURL(*task, *location);
      }
      if (location) ::unlink(tempPath.c_str());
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
