#include "platform/foundation/url_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/activity.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/download_body_file.h"
#include "platform/foundation/download_body_writer.h"
#include "platform/foundation/download_progress.h"
#include "platform/foundation/finished_delivery.h"
#include "platform/foundation/http_syntax.h"
#include "platform/foundation/log.h"
#include "platform/foundation/redirect_policy.h"
#include "platform/foundation/transfer_policy.h"
#include "platform/foundation/url_request_check.h"
#include "platform/foundation/url_transfer_error.h"

namespace foundation {

namespace {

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

// Past any timeout a request may ask for: the session's clock, not libcurl's,
// decides when a connection has taken too long.
constexpr long kLibcurlConnectTimeoutMs = static_cast<long>(kLongestTransferTimeout * 1000) * 2;
// A body that has not moved for this long gives its writer's memory back, so
// a download waiting on its server holds next to nothing.
constexpr double kTrimAfter = 1.0;

// Lets a timer on another queue wake the session's thread without keeping
// the session, or its libcurl handle, alive.
class Waker {
 public:
  explicit Waker(CURLM* multi) : multi_(multi) {}
  void wake() {
    dispatch::MutexLock lock(mutex_);
    if (multi_) curl_multi_wakeup(multi_);
  }
  void close() {
    dispatch::MutexLock lock(mutex_);
    multi_ = nullptr;
  }

 private:
  dispatch::Mutex mutex_;
  CURLM* multi_ GUARDED_BY(mutex_);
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
  DownloadBodyFile file;
  // Resuming: where the kept body ends when the rest was asked for (-1: the
  // whole is asked for) and the validator sent with that range.
  int64_t resumeFrom = -1;
  std::string resumeValidator;
  bool continuing = false;  // the answer is the rest of the kept body, up to resumeTotal
  int64_t resumeTotal = -1;
  bool refetchWhole = false;  // the partial answer cannot be trusted: ask again for the whole
  bool refetched = false;
  bool partialRefused = false;  // a 206 that is not the range asked for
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
  int writeErrno = 0;
  double timeout = 60.0;
  // The session's timing clock, and when bytes last moved on it.
  const dispatch::Clock* clock = nullptr;
  double lastActivity = 0;
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;
  std::shared_ptr<DownloadProgress> progress = std::make_shared<DownloadProgress>();
  std::unique_ptr<DownloadBodyWriter> writer;  // started with the first bytes of the body
  bool trimmed = false;                        // the writer gave its memory back while nothing arrived
  std::unique_ptr<dispatch::BackgroundActivity> activity;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    writer.reset();
    if (headerList) curl_slist_free_all(headerList);
    if (easy) curl_easy_cleanup(easy);
    if (file.fd >= 0) ::close(file.fd);
  }
};

struct URLSessionImpl : std::enable_shared_from_this<URLSessionImpl> {
  URLSessionConfiguration configuration;
  // The worker clears it at the end, once `invalidated` is set; invalidate()
  // reads it under `mutex` only before that, so it has no one owner to name.
  std::shared_ptr<URLSessionDownloadDelegate> delegate;
  std::shared_ptr<dispatch::SerialQueue> delegateQueue;
  // The callbacks, checked to run there; it outlives every check, since a
  // queued callback holds a task and the task the session.
  dispatch::QueueChecker onDelegateQueue;
  // Timeouts and progress pacing come due on this queue's clock.
  std::shared_ptr<dispatch::DispatchQueue> timingQueue;
  CURLM* multi = nullptr;
  std::shared_ptr<Waker> waker;

  dispatch::Mutex mutex;
  std::deque<std::shared_ptr<URLSessionDownloadTask>> toStart GUARDED_BY(mutex);
  bool invalidated GUARDED_BY(mutex) = false;
  long liveTasks GUARDED_BY(mutex) = 0;  // created and not yet finished
  // An ending session's delegate holds what the page's side gave it: it is
  // background activity until the worker has let go of it.
  std::unique_ptr<dispatch::BackgroundActivity> delegateActivity GUARDED_BY(mutex);

  // The session's own thread, bound when it starts; what follows is its alone.
  dispatch::ThreadChecker worker;
  std::map<CURL*, std::shared_ptr<URLSessionDownloadTask>> running GUARDED_BY(worker);
  dispatch::TaskHandle timer GUARDED_BY(worker);  // wakes the worker when the next deadline comes
  double timerDue GUARDED_BY(worker) = 0;

  URLSessionImpl(const URLSessionConfiguration& config, std::shared_ptr<URLSessionDownloadDelegate> d,
                 std::string label)
      : configuration(config),
        delegate(std::move(d)),
        delegateQueue(std::make_shared<dispatch::SerialQueue>(std::move(label))),
        onDelegateQueue(delegateQueue.get()),
        timingQueue(configuration.timingQueue ? configuration.timingQueue : delegateQueue) {
    initCurlOnce();
    multi = curl_multi_init();
    waker = std::make_shared<Waker>(multi);
  }
  ~URLSessionImpl() {
    // What is still queued finds the session gone and does nothing.
    waker->close();
    timingQueue.reset();
    configuration.timingQueue.reset();
    delegateQueue.reset();
    if (multi) curl_multi_cleanup(multi);
  }

  dispatch::Clock& clock() const { return timingQueue->clock(); }
  void wake() { waker->wake(); }

  void invalidate() {
    {
      dispatch::MutexLock lock(mutex);
      // The worker lets go of the delegate only once it sees `invalidated`.
      if (!invalidated && delegate) delegateActivity = std::make_unique<dispatch::BackgroundActivity>();
      invalidated = true;
    }
    wake();
  }

  void startWorker() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

  void run() {
    worker.check("URLSession worker");
    for (;;) {
      startPending();
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      collectFinished();
      double now = clock().now();
      checkCancelsAndTimeouts(now);
      std::optional<double> nextDue = postDueProgress(now);
      {
        dispatch::MutexLock lock(mutex);
        if (invalidated && liveTasks == 0 && toStart.empty() && running.empty()) break;
      }
      for (auto& [easy, task] : running) {
        auto* t = task->transfer_.get();
        double deadline = t->lastActivity + t->timeout;
        if (t->writer && !t->trimmed) deadline = std::min(deadline, t->lastActivity + kTrimAfter);
        nextDue = nextDue ? std::min(*nextDue, deadline) : deadline;
      }
      bool overdue = armTimer(nextDue);
      // The timer wakes the thread for the session's own deadlines; a look at
      // least every second also catches a virtual clock that was moved while
      // the timer was being set.
      long waitMs = 1000;
      curl_multi_timeout(multi, &waitMs);
      if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
      if (overdue) waitMs = 0;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
    timer.cancel();
    // Every callback is posted by now; let them run, then let go of the delegate.
    delegateQueue->flush();
    delegate.reset();
    std::unique_ptr<dispatch::BackgroundActivity> ended;
    dispatch::MutexLock lock(mutex);
    ended = std::move(delegateActivity);
  }

  // Makes sure a timer on the timing queue wakes the thread by `due`; true
  // when that time has already come, so the thread must not wait.
  bool armTimer(std::optional<double> due) REQUIRES(worker) {
    if (!due) return false;
    double now = clock().now();
    if (*due <= now) return true;
    if (timer.valid() && timerDue > now && timerDue <= *due) return false;
    timer.cancel();
    timerDue = *due;
    timer = timingQueue->asyncAfter(*due - now, [weak = std::weak_ptr<Waker>(waker)] {
      if (auto w = weak.lock()) w->wake();
    });
    return false;
  }

  void startPending() REQUIRES(worker) {
    std::deque<std::shared_ptr<URLSessionDownloadTask>> batch;
    {
      dispatch::MutexLock lock(mutex);
      batch.swap(toStart);
    }
    for (auto& task : batch) start(task);
  }

  void start(const std::shared_ptr<URLSessionDownloadTask>& task) REQUIRES(worker) {
    auto& request = task->request_;
    auto* t = task->transfer_.get();
    if (task->cancelRequested_) return finish(task, cancelledBeforeStartError(request.url));
    if (auto refusal = refuseUnsafeRequest(request)) return finish(task, *refusal);
    auto opened = openDownloadBody(request);
    if (!opened) return finish(task, opened.error());
    t->file = std::move(*opened);
    t->timeout = transferTimeout(request.timeoutInterval);
    t->clock = &clock();
    t->url = request.url;
    t->method = request.httpMethod;
    t->body = request.httpBody;
    t->headers = request.headers;
    if (t->file.resuming) askForTheRest(request, *t);
    auto cookie = request.valueForHTTPHeaderField("Cookie");
    t->cookieFromStore = !cookie || (request.storeCookieHeader && *cookie == *request.storeCookieHeader);
    userInfoOf(request.url, t->user, t->password);
    t->easy = curl_easy_init();
    configure(task);
  }

  // The caller asked for the bytes after the kept body, with its validator.
  // A range that does not start there is dropped: the whole is fetched.
  static void askForTheRest(const URLRequest& request, URLSessionDownloadTask::Transfer& t) {
    struct stat info;
    auto range = request.valueForHTTPHeaderField("Range");
    if (::fstat(t.file.fd, &info) == 0 && info.st_size > 0 && range == "bytes=" + std::to_string(info.st_size) + "-") {
      t.resumeFrom = info.st_size;
      t.resumeValidator = request.valueForHTTPHeaderField("If-Range").value_or("");
      return;
    }
    dropRangeHeaders(t);
  }

  static void dropRangeHeaders(URLSessionDownloadTask::Transfer& t) {
    std::erase_if(t.headers, [](const auto& field) {
      return sameNameIgnoringCase(field.first, "Range") || sameNameIgnoringCase(field.first, "If-Range");
    });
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

  // Sets every option for the current hop and starts it; after a redirect
  // the same handle is reset and used again, so connections are kept.
  void configure(const std::shared_ptr<URLSessionDownloadTask>& task) REQUIRES(worker) {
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
    // libcurl calls back with the bare task only inside curl_multi_perform on
    // this thread, while `running` holds the task.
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
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kLibcurlConnectTimeoutMs);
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

    t->lastActivity = t->clock->now();
    running[easy] = task;
    curl_multi_add_handle(multi, easy);
  }

  static bool isRedirect(long status) { return isRedirectStatus(status); }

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
                                                    const char* next) REQUIRES(worker) {
    auto* t = task->transfer_.get();
    auto& request = task->request_;
    std::string target = next;
    if (++t->redirects > configuration.maximumRedirects)
      return tooManyRedirectsError(request.url, configuration.maximumRedirects);
    auto from = originOf(t->url);
    auto to = originOf(target);
    if (!to || !isHttpScheme(to->scheme)) return redirectNotHttpError(request.url, target);
    if (request.redirectAllowed && !request.redirectAllowed(target))
      return redirectNotAllowedError(request.url, target);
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
    if (auto next = redirectRewrite(t->status, t->method); next.dropsBody) {
      t->method = next.method;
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
    task->impl_->worker.check("URLSession body callback");
    auto* t = task->transfer_.get();
    size_t length = size * count;
    // A body that keeps arriving keeps libcurl reading within one perform;
    // refusing the next block ends the transfer now rather than after it.
    if (task->cancelRequested_) return CURL_WRITEFUNC_ERROR;
    t->lastActivity = t->clock->now();
    // The body of a redirect is not the download's.
    if (isRedirect(t->status) && hasLocation(*t)) return length;
    auto& progress = *t->progress;
    auto limit = task->request_.maximumBodyBytes;
    if (!t->writer) {
      curl_off_t announced = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (t->file.resuming) {
        // The rest of the body, right after what we have; anything else is the whole body again.
        off_t have = ::lseek(t->file.fd, 0, SEEK_END);
        bool continues = t->continuing && have == t->resumeFrom;
        if (!continues && (::ftruncate(t->file.fd, 0) != 0 || ::lseek(t->file.fd, 0, SEEK_SET) != 0)) {
          t->writeErrno = errno;
          return 0;
        }
        t->continuing = continues;
        if (continues) {
          t->received = have;
          announced = t->resumeTotal;
        }
      }
      progress.expect(announced > 0 ? announced : -1);
      if (limit && announced > *limit) {
        t->tooLarge = true;
        return 0;
      }
      t->writer = std::make_unique<DownloadBodyWriter>(
          t->file.fd, static_cast<size_t>(std::max(task->impl_->configuration.writeChunkSize, 16384L)),
          announced > 0 ? static_cast<off_t>(announced) : off_t{-1});
    }
    if (limit && t->received + static_cast<int64_t>(length) > *limit) {
      t->tooLarge = true;
      return 0;
    }
    t->trimmed = false;
    if (!t->writer->append(data, length)) {
      t->writeErrno = t->writer->error();
      return 0;
    }
    // Progress counts bytes as they arrive; the session thread reports them.
    t->received += static_cast<int64_t>(length);
    progress.arrived(t->received);
    return length;
  }

  // At the end of a final answer's headers: false ends the transfer. A 206
  // is taken only as the rest of a kept body or as the range the caller
  // asked for itself; an untrusted rest makes the whole be asked for once.
  static bool answerIsUsable(URLSessionDownloadTask::Transfer& t) {
    auto meaning = answerMeaning(
        {t.status, t.responseHeaders, t.headers, t.resumeFrom, t.resumeValidator, t.file.resuming, t.refetched});
    if (meaning.verdict == AnswerVerdict::kNotFinal) return true;
    t.continuing = meaning.verdict == AnswerVerdict::kContinues;
    switch (meaning.verdict) {
      case AnswerVerdict::kContinues:
        t.resumeTotal = meaning.total;
        return true;
      case AnswerVerdict::kFetchWhole:
        t.refetchWhole = true;
        return false;
      case AnswerVerdict::kPartialRefused:
        t.partialRefused = true;
        return false;
      default:
        return true;
    }
  }

  // The same request again without the range: the kept body is discarded.
  void fetchWholeAgain(const std::shared_ptr<URLSessionDownloadTask>& task) REQUIRES(worker) {
    auto* t = task->transfer_.get();
    t->refetchWhole = false;
    t->refetched = true;
    t->resumeFrom = -1;
    t->continuing = false;
    t->received = 0;
    dropRangeHeaders(*t);
    curl_multi_remove_handle(multi, t->easy);
    running.erase(t->easy);
    if (::ftruncate(t->file.fd, 0) != 0) return finish(task, bodyNotWrittenError(task->request_.url, errno));
    curl_easy_reset(t->easy);
    configure(task);
  }

  static bool hasLocation(const URLSessionDownloadTask::Transfer& t) {
    return std::any_of(t.responseHeaders.begin(), t.responseHeaders.end(),
                       [](const auto& field) { return sameNameIgnoringCase(field.first, "Location"); });
  }

  // Hands the latest totals to the delegate queue, at most every
  // DownloadProgress::kInterval per task; when the next one is due, if any
  // bytes wait for it.
  std::optional<double> postDueProgress(double now) REQUIRES(worker) {
    std::optional<double> nextDue;
    if (!delegate) return nextDue;
    for (auto& [easy, task] : running) {
      if (task->handler_) continue;
      if (task->transfer_->progress->due(now, nextDue)) postProgress(task, task->transfer_->progress);
    }
    return nextDue;
  }

  void postProgress(const std::shared_ptr<URLSessionDownloadTask>& task, std::shared_ptr<DownloadProgress> progress) {
    delegateQueue->async([delegate = delegate, task, progress = std::move(progress)] {
      task->impl_->onDelegateQueue.check("URLSession progress report");
      if (auto report = progress->take())
        delegate->didWriteData(*task, report->bytesWritten, report->totalBytesWritten, report->totalBytesExpected);
    });
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    task->impl_->worker.check("URLSession header callback");
    auto* t = task->transfer_.get();
    std::string_view line(data, size * count);
    t->lastActivity = t->clock->now();
    if (line.starts_with("HTTP/")) {
      t->responseHeaders.clear();  // a new response (after a 100)
      auto space = line.find(' ');
      t->status = space == std::string_view::npos
                      ? 0
                      : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->responseHeaders.emplace_back(trimmedField(line.substr(0, colon)), trimmedField(line.substr(colon + 1)));
    } else if (trimmedField(line).empty() && !answerIsUsable(*t)) {
      return 0;
    }
    return size * count;
  }

  static int onTransferInfo(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* task = static_cast<URLSessionDownloadTask*>(user);
    task->impl_->worker.check("URLSession progress callback");
    auto* t = task->transfer_.get();
    if (downloaded != t->lastDown || uploaded != t->lastUp) {
      t->lastDown = downloaded;
      t->lastUp = uploaded;
      t->lastActivity = t->clock->now();
    }
    return 0;
  }

  void collectFinished() REQUIRES(worker) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running.find(message->easy_handle);
      if (it == running.end()) continue;
      auto task = it->second;
      CURLcode code = message->data.result;
      auto* t = task->transfer_.get();
      char* next = nullptr;
      bool redirectsOnward = code == CURLE_OK && isRedirect(t->status) && hasLocation(*t) &&
                             curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next;
      switch (finishedStep({code == CURLE_OK, redirectsOnward, task->cancelRequested_, t->refetchWhole,
                            t->partialRefused, t->tooLarge})) {
        case FinishedStep::kFollowRedirect:
          if (auto failure = followRedirect(task, next)) finish(task, failure);
          break;
        case FinishedStep::kSucceed:
          finish(task, std::nullopt);
          break;
        case FinishedStep::kCancelled:
          finish(task, cancelledError(task->request_.url));
          break;
        case FinishedStep::kFetchWholeAgain:
          fetchWholeAgain(task);
          break;
        case FinishedStep::kPartialRefused:
          finish(task, partialAnswerError(task->request_.url));
          break;
        case FinishedStep::kTooLarge:
          finish(task, bodyTooLargeError(task->request_.url, *task->request_.maximumBodyBytes));
          break;
        case FinishedStep::kFailed:
          finish(task,
                 transferError(code, task->request_.url, task->transfer_->errorBuffer, task->transfer_->writeErrno));
          break;
      }
    }
  }

  // `now` is on the timing queue's clock, as every deadline is.
  void checkCancelsAndTimeouts(double now) REQUIRES(worker) {
    std::vector<std::pair<std::shared_ptr<URLSessionDownloadTask>, Error>> ended;
    for (auto& [easy, task] : running) {
      auto* t = task->transfer_.get();
      if (task->cancelRequested_) {
        ended.emplace_back(task, cancelledError(task->request_.url));
      } else if (now >= t->lastActivity + t->timeout) {
        ended.emplace_back(task, timedOutError(task->request_.url, t->timeout));
      } else if (t->writer && !t->trimmed && now >= t->lastActivity + kTrimAfter) {
        // A failed write shows at the next bytes, as any other does.
        (void)t->writer->trim();
        t->trimmed = true;
      }
    }
    for (auto& [task, error] : ended) finish(task, error);
  }

  // The final response, and the handle out of the multi: read before the
  // handle is let go of.
  std::shared_ptr<const URLResponse> detach(const std::shared_ptr<URLSessionDownloadTask>& task) REQUIRES(worker) {
    auto* t = task->transfer_.get();
    std::shared_ptr<const URLResponse> response;
    if (!t->easy) return response;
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
    return response;
  }

  // What a finished task hands to the delegate queue: its results, its body
  // and what the callbacks hold.
  struct FinishedReport {
    std::weak_ptr<URLSessionImpl> session;
    std::shared_ptr<URLSessionDownloadDelegate> delegate;
    std::shared_ptr<URLSessionDownloadTask> task;
    DownloadCompletionHandler handler;
    FinishedDelivery delivery;
    std::shared_ptr<const URLResponse> response;
    std::string tempPath;
    int bodyFd = -1;
    bool unnamed = false;
    std::shared_ptr<dispatch::BackgroundActivity> activity;

    void deliver() {
      task->impl_->onDelegateQueue.check("URLSession finished report");
      if (delivery.handler) handler(delivery.location, response, delivery.error);
      if (delivery.didFinishDownloading) delegate->didFinishDownloadingToURL(*task, *delivery.location);
      releaseDeliveredBody(bodyFd, delivery.location.has_value(), unnamed, tempPath);
      if (delivery.didComplete) delegate->didCompleteWithError(*task, delivery.error);
      task->finished_ = true;
      // What the callbacks hold (the plugin's, the page's) is let go of
      // before the activity ends: a host waits for that end before it exits,
      // and none of it may be torn down while the process ends.
      handler = nullptr;
      delegate.reset();
      task.reset();
      activity.reset();
      // The task and its callbacks are held here; the session only through
      // a weak reference, as from every queued block.
      auto self = session.lock();
      if (!self) return;
      {
        dispatch::MutexLock lock(self->mutex);
        --self->liveTasks;
      }
      self->wake();
    }
  };

  void finish(const std::shared_ptr<URLSessionDownloadTask>& task, std::optional<Error> error) REQUIRES(worker) {
    auto* t = task->transfer_.get();
    auto response = detach(task);
    const auto& request = task->request_;
    if (!error && restCutShort(t->continuing, t->received, t->resumeTotal))
      error = restCutShortError(request.url, t->received, t->resumeTotal);
    int bodyFd = placeFinishedBody(t->file, request, t->received, t->writer, error);
    task->response_ = response;
    task->error_ = error;
    auto delivery = finishedDelivery({task->handler_ != nullptr, delegate != nullptr, error, t->file.tempPath});
    // The last bytes are always reported before the finish.
    if (delivery.lastProgress) postProgress(task, t->progress);
    FinishedReport report{weak_from_this(),
                          delegate,
                          task,
                          nullptr,
                          std::move(delivery),
                          response,
                          t->file.tempPath,
                          bodyFd,
                          t->file.unnamed,
                          std::shared_ptr<dispatch::BackgroundActivity>(std::move(t->activity))};
    // Moved from the task into the block: the worker thread may hold the
    // task past the callbacks, and what the handler captured must not be let
    // go of there, after the activity has ended.
    report.handler = std::move(task->handler_);
    task->handler_ = nullptr;
    // Release libcurl's handle now; the callbacks need only the results.
    task->transfer_.reset();
    delegateQueue->async([report = std::move(report)]() mutable { report.deliver(); });
  }
};

URLSessionDownloadTask::URLSessionDownloadTask(std::shared_ptr<URLSessionImpl> session, URLRequest request,
                                               DownloadCompletionHandler handler, uint64_t identifier)
    : impl_(std::move(session)), request_(std::move(request)), handler_(std::move(handler)), identifier_(identifier) {
  dispatch::MutexLock lock(impl_->mutex);
  ++impl_->liveTasks;
}

URLSessionDownloadTask::~URLSessionDownloadTask() {
  if (resumed_) return;
  {
    dispatch::MutexLock lock(impl_->mutex);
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
    dispatch::MutexLock lock(impl->mutex);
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
