// The URL-loading system: requests, responses and download tasks that stream
// a response body to a temporary file. Each session runs its transfers on a
// thread of its own (one libcurl multi handle) and calls back on a serial
// queue of its own; its timeouts come due on the clock of its timing queue.
// The shared session lives for the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"

namespace foundation {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// NSURLError codes the session reports.
enum URLErrorCode : long {
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  // A policy of the app refused the connection (a redirect to an origin its
  // capabilities do not list).
  kURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorBadServerResponse = -1011,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
  kURLErrorCannotCreateFile = -3000,
  kURLErrorCannotWriteToFile = -3003,
  kURLErrorUnknown = -1,
};

[[nodiscard]] Error urlError(long code, const std::string& description);

// Cookies of a request chain, kept by whoever owns them (the bridge's store).
// The session asks it for every request of a redirect chain and hands it the
// cookies of every redirect response; the last response's cookies are left
// to the caller. Called on the session's thread.
class HTTPCookieStorage {
 public:
  virtual ~HTTPCookieStorage() = default;
  virtual void storeCookies(const std::string& url, const std::vector<std::string>& setCookieValues) = 0;
  // The Cookie header for `url`, in a chain that started at `firstURL` and
  // now uses `method` (same-site rules depend on both).
  virtual std::optional<std::string> cookieHeaderFor(const std::string& url, const std::string& firstURL,
                                                     const std::string& method) = 0;
};

// An open folder descriptor shared by a request and whoever prepared it;
// closed when the last holder lets go.
class DirectoryDescriptor {
 public:
  explicit DirectoryDescriptor(int fd) : fd_(fd) {}
  ~DirectoryDescriptor();
  DirectoryDescriptor(const DirectoryDescriptor&) = delete;
  DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The location handed out for a body that has no name: a /proc/self/fd path
// that stays valid until the callback returns. Link it into place with
// linkat(AT_SYMLINK_FOLLOW); a location of another form is a named file.
bool isUnnamedBodyLocation(const std::string& path);

struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
  HeaderFields headers;
  // Longest wait for the connection or for the next bytes, in seconds of
  // the session's timing queue.
  double timeoutInterval = 60.0;
  std::optional<std::string> httpBody;
  // Folder the body is streamed into while it arrives; the container's tmp/
  // when absent. Put it on the destination's file system so the finished
  // file can be renamed into place.
  std::optional<std::string> downloadDirectory;
  // Folder for the body, as an open descriptor; wins over downloadDirectory.
  // The body is an unnamed file there (O_TMPFILE): invisible while it
  // arrives and gone with the process, whatever ends it.
  std::shared_ptr<const DirectoryDescriptor> downloadDirectoryDescriptor;
  // A longer body ends the transfer with an error and leaves no file.
  std::optional<int64_t> maximumBodyBytes;
  // Resuming: the body so far, a named file, with Range ("bytes=N-", N its
  // length) and If-Range (a strong ETag or a date) set by the caller. Only a
  // 206 that is provably the rest is appended: one range from N to the
  // resource's known end, the same validator back. Any other 206 makes the
  // whole be asked for again without a range; a 200 starts it again. A
  // failed transfer leaves it in place, longer.
  std::optional<std::string> resumeBodyPath;
  // A failed transfer that got some body keeps it under this name in this
  // folder (the unnamed body linked there), for a later resume.
  std::shared_ptr<const DirectoryDescriptor> partialBodyFolder;
  std::string partialBodyName;
  // Cookies for every request of the chain. `storeCookieHeader` is the
  // Cookie value the store gave for the first request: a Cookie header equal
  // to it is the store's and is worked out again for each redirect; any
  // other Cookie header is the caller's own and never leaves its origin.
  std::shared_ptr<HTTPCookieStorage> cookieStorage;
  std::optional<std::string> storeCookieHeader;
  // Asked for every redirect target; one it refuses ends the transfer with
  // an error before the target is asked for anything. Absent: any http(s).
  std::function<bool(const std::string& url)> redirectAllowed;

  // Case-insensitive lookup of the first field with that name.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
  // Replaces every field of that name.
  void setValue(const std::string& value, const std::string& name);
};

class URLResponse {
 public:
  URLResponse(std::string url, int64_t expectedContentLength)
      : url_(std::move(url)), expectedContentLength_(expectedContentLength) {}
  virtual ~URLResponse() = default;
  const std::string& url() const { return url_; }
  // -1 when the server announced no length.
  int64_t expectedContentLength() const { return expectedContentLength_; }
  virtual std::string description() const;

 private:
  std::string url_;
  int64_t expectedContentLength_;
};

class HTTPURLResponse final : public URLResponse {
 public:
  HTTPURLResponse(std::string url, long statusCode, HeaderFields headers, int64_t expectedContentLength)
      : URLResponse(std::move(url), expectedContentLength), statusCode_(statusCode), headers_(std::move(headers)) {}
  long statusCode() const { return statusCode_; }
  // In arrival order, names as sent.
  const HeaderFields& allHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
  std::vector<std::string> valuesForHTTPHeaderField(const std::string& name) const;
  std::string description() const override;

 private:
  long statusCode_;
  HeaderFields headers_;
};

class URLSession;
class URLSessionDownloadTask;
struct URLSessionImpl;

using DownloadCompletionHandler =
    std::function<void(const std::optional<URL>& location, const std::shared_ptr<const URLResponse>& response,
                       const std::optional<Error>& error)>;

// Called on the session's delegate queue, in order: any number of
// didWriteData, then didFinishDownloadingToURL (success only; the temporary
// file is removed once it returns), then didCompleteWithError.
class URLSessionDownloadDelegate {
 public:
  virtual ~URLSessionDownloadDelegate() = default;
  // Several writes may be reported at once; the totals are always current.
  // totalBytesExpected is -1 when unknown.
  virtual void didWriteData(URLSessionDownloadTask& task, int64_t bytesWritten, int64_t totalBytesWritten,
                            int64_t totalBytesExpected) {
    (void)task, (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpected;
  }
  virtual void didFinishDownloadingToURL(URLSessionDownloadTask& task, const URL& location) = 0;
  virtual void didCompleteWithError(URLSessionDownloadTask& task, const std::optional<Error>& error) {
    (void)task, (void)error;
  }
};

struct URLSessionConfiguration {
  static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
  // libcurl's receive buffer. libcurl holds it for the transfer's whole
  // life, a stalled one's too, so it is kept small: a download waiting on its
  // server then holds little.
  long receiveBufferSize = 128 * 1024;
  // The body writer's chunks; large ones mean fewer, bigger writes.
  long writeChunkSize = 512 * 1024;
  int maximumRedirects = 20;
  // The queue on whose clock the session's delays come due: the request
  // timeouts and the pacing of progress reports. The session's own queue
  // when absent; a test gives a queue on a virtual clock and advances it.
  std::shared_ptr<dispatch::DispatchQueue> timingQueue;
};

class URLSessionDownloadTask : public std::enable_shared_from_this<URLSessionDownloadTask> {
 public:
  ~URLSessionDownloadTask();
  // Starts the transfer; a second call does nothing.
  void resume();
  // Ends the transfer with kURLErrorCancelled unless it already ended.
  void cancel();
  const URLRequest& originalRequest() const { return request_; }
  // Set before the finishing callbacks run.
  std::shared_ptr<const URLResponse> response() const;
  [[nodiscard]] std::optional<Error> error() const;
  uint64_t taskIdentifier() const { return identifier_; }

 private:
  friend class URLSession;
  struct Transfer;
  friend struct URLSessionImpl;
  URLSessionDownloadTask(std::shared_ptr<URLSessionImpl> session, URLRequest request, DownloadCompletionHandler handler,
                         uint64_t identifier);
  std::shared_ptr<URLSessionImpl> impl_;
  URLRequest request_;
  DownloadCompletionHandler handler_;
  uint64_t identifier_;
  std::atomic<bool> resumed_{false};
  std::atomic<bool> cancelRequested_{false};
  std::unique_ptr<Transfer> transfer_;  // owned by the session thread while running
  mutable std::shared_ptr<const URLResponse> response_;
  mutable std::optional<Error> error_;
  mutable std::atomic<bool> finished_{false};
};

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // Completion handlers run on the shared session's background queue.
  static std::shared_ptr<URLSession> sharedSession();
  // The delegate is called on a serial queue of the session's own and is
  // held until the session is invalidated and its tasks have finished.
  static std::shared_ptr<URLSession> sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                              std::shared_ptr<URLSessionDownloadDelegate> delegate);
  ~URLSession();

  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request);
  std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(const URLRequest& request,
                                                                  DownloadCompletionHandler handler);
  // Lets running tasks finish, then releases the delegate and the thread.
  void finishTasksAndInvalidate();

  URLSession(const URLSessionConfiguration& configuration, std::shared_ptr<URLSessionDownloadDelegate> delegate,
             const std::string& label);

 private:
  std::shared_ptr<URLSessionImpl> impl_;
};

}  // namespace foundation
