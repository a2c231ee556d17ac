/*
 * Sends a file from a descriptor over HTTP with libcurl and collects the answer. startUpload runs
 * performUpload on a new thread; that function checks the request, sets up one easy handle and
 * lets runIdleTimed drive it until it ends or stalls. Meanwhile libcurl calls back: readBody and
 * seekBody work on the Body, while onHeader, onBody and onProgress fill the Transfer and renew its
 * lastActivity, which the idle timer reads. Both structs live on performUpload's stack, so the
 * handle must be cleaned up before that function returns.
 */
#include "platform/foundation/url_upload.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/foundation/http_syntax.h"

namespace foundation {
namespace {

// The file as libcurl's read and seek callbacks see it. The position is kept here and not in the
// descriptor, and offset stays between 0 and size.
struct Body {
  int fd;
  int64_t size;
  int64_t offset = 0;
  // The errno behind an aborted read. libcurl reports only that a callback aborted, so uploadError
  // needs this to name the cause.
  int readError = 0;
};

// Hands libcurl the next piece of the file and advances offset by what was really read; a short
// read is fine, as libcurl asks again. With size 5 and offset 3, a request for 65536 bytes is cut
// to 2, and the next call returns 0, which means the end of the body. Bytes added to the file
// after size was taken are therefore not sent.
size_t readBody(char* buffer, size_t size, size_t count, void* data) {
  auto* body = static_cast<Body*>(data);
  size_t want = size * count;
  int64_t left = body->size - body->offset;
  if (left <= 0) return 0;
  if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
  for (;;) {
    ssize_t got = ::pread(body->fd, buffer, want, body->offset);
    // A signal interrupted the read before it got any data, so it is repeated and not treated as a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      body->readError = errno;
      return CURL_READFUNC_ABORT;
    }
    // A file cut short while it is sent ends the upload as a failure, not
    // as a shorter body than the one announced.
    if (got == 0) {
      body->readError = EIO;
      return CURL_READFUNC_ABORT;
    }
    body->offset += got;
    return static_cast<size_t>(got);
  }
}

// Lets libcurl rewind when it has to send the body again. Only absolute positions are taken: for
// size 5, offsets 0 to 5 are accepted, 5 being the end, and 6 is refused.
int seekBody(void* data, curl_off_t offset, int origin) {
  auto* body = static_cast<Body*>(data);
  if (origin != SEEK_SET || offset < 0 || offset > body->size) return CURL_SEEKFUNC_FAIL;
  body->offset = offset;
  return CURL_SEEKFUNC_OK;
}

// What the callbacks and the idle timer share during one upload. The callbacks run inside
// curl_multi_perform on the thread that runs the loop, so no lock is needed.
struct Transfer {
  UploadResponse response;
  const UploadProgress* progress = nullptr;
  // When bytes last moved either way, on the upload's clock.
  const dispatch::Clock* clock = nullptr;
  double lastActivity = 0;
  // The totals seen by the last onProgress call; a difference from them is what counts as
  // movement.
  curl_off_t lastUp = 0;
  curl_off_t lastDown = 0;
};

// Keeps the answer up to kMaxUploadResponseBody and drops the rest. With 10 bytes of room and a
// chunk of 16, 10 are kept and bodyTruncated is set; a chunk that fits exactly does not set it.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastActivity = t->clock->now();
  // Cannot wrap below zero, because the append below never adds more than the room left.
  size_t room = kMaxUploadResponseBody - t->response.body.size();
  if (n > room) t->response.bodyTruncated = true;
  t->response.body.append(data, std::min(n, room));
  // The full count is returned even when bytes were dropped: a smaller one would make libcurl fail
  // the transfer with CURLE_WRITE_ERROR.
  return n;
}

// libcurl passes one complete header line per call, line ending included. Repeated names stay
// separate entries in the order they came.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastActivity = t->clock->now();
  std::string line(trimming(std::string_view(data, n), "", "\r\n"));
  // A new status line (after 100 Continue) starts a new set of headers.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // Skips the blank line that ends the headers and lines without a name. They still count as
  // consumed, since returning less than n would fail the transfer.
  if (colon == std::string::npos || colon == 0) return n;
  // Only the leading whitespace: the value keeps what trails it.
  std::string value(trimming(std::string_view(line).substr(colon + 1), kSpaceAndTab, ""));
  t->response.headers.emplace_back(line.substr(0, colon), value);
  return n;
}

// libcurl also calls this while nothing moves, so the activity time is renewed only when a total
// has changed. Renewing it on each call would keep a silent server from ever timing out.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // Bytes handed to the socket or taken from it, not read ahead from the file.
  if (ulnow != t->lastUp || dlnow != t->lastDown) {
    t->lastUp = ulnow;
    t->lastDown = dlnow;
    t->lastActivity = t->clock->now();
  }
  // The inner test skips an empty std::function, which would throw if called. Until a total above
  // zero is known, nothing is reported, so an upload with an empty raw body brings no progress
  // calls.
  if (t->progress && *t->progress && ultotal > 0) (*t->progress)(ulnow, ultotal);
  // Any other value than zero could end the transfer.
  return 0;
}

// Uploads may start on several threads at once; call_once lets one do the global set-up while the
// others wait for it. Later calls do nothing.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Maps the libcurl result to a URL error code and picks the most exact reason: a file read error
// first, then libcurl's detail, then its general text for the code.
[[nodiscard]] Error uploadError(CURLcode code, const std::string& url, const char* detail, int readError) {
  long nsCode = kURLErrorUnknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      nsCode = kURLErrorUnsupportedURL;
      break;
    case CURLE_URL_MALFORMAT:
      nsCode = kURLErrorBadURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      nsCode = kURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      nsCode = kURLErrorCannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      nsCode = kURLErrorTimedOut;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      nsCode = kURLErrorNetworkConnectionLost;
      break;
    default:
      break;
  }
  std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
  // A read error changes only the text. The code still follows from libcurl's result, which for an
  // aborted read callback has no case above and stays kURLErrorUnknown.
  if (readError) reason = std::string("reading the file failed: ") + std::strerror(readError);
  return urlError(nsCode, "Could not upload to " + url + ": " + reason);
}

[[nodiscard]] Error refusal(const std::string& what) {
  return urlError(kURLErrorBadURL, "Refused the request: " + what);
}

// In seconds, about 115 days. The cap keeps the millisecond sums in range of a 64-bit long: 1e7 s
// is 1e10 ms.
constexpr double kLongestTimeout = 1e7;

// Runs the transfer until it ends, or until no byte has moved either way for
// `timeout` seconds of the transfer's clock (CURLE_OPERATION_TIMEDOUT).
CURLcode runIdleTimed(CURL* easy, Transfer& transfer, double timeout) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  // The idle time starts before the connection does, so a server that never accepts runs into the
  // same limit.
  transfer.lastActivity = transfer.clock->now();
  curl_multi_add_handle(multi, easy);
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode failed = curl_multi_perform(multi, &running); failed != CURLM_OK) {
      // The multi interface has its own error type; a failure there is reported as a lost
      // connection.
      code = CURLE_SEND_ERROR;
      break;
    }
    // Checked before the deadline, so a transfer that has just finished keeps its own result even
    // if the idle time ran out as well.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      break;
    }
    // With activity last seen at 100, a timeout of 60 and the clock at 159, 1 second is left; at
    // 160 the upload ends.
    double idleLeft = transfer.lastActivity + timeout - transfer.clock->now();
    if (idleLeft <= 0) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Woken for libcurl's own timers and for the idle deadline; a look at
    // least every second also catches a clock that was moved meanwhile.
    long waitMs = 1000;
    curl_multi_timeout(multi, &waitMs);
    // libcurl gives -1 when it has no timer set.
    if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
    // Rounded up: 0.4 ms left becomes a wait of 1 ms. Rounding down would give 0 and spin until
    // the deadline.
    waitMs = std::min(waitMs, static_cast<long>(std::ceil(idleLeft * 1000)));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // The easy handle is only detached; it belongs to performUpload, which still reads the status
  // from it.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return code;
}

}  // namespace

// Returns the first problem found, so a request with several names just one. Form field values are
// not checked for line breaks: they travel as the content of a part, where line breaks are
// allowed, and not in its header lines.
std::optional<Error> refuseUnsafeUpload(const UploadRequest& upload) {
  const URLRequest& request = upload.request;
  if (auto unsafe = findUnsafeHttpField(request.httpMethod, request.headers)) return refusal(unsafe->description());
  if (upload.multipart) {
    const auto& form = *upload.multipart;
    if (hasLineBreakOrNul(form.fieldName)) return refusal("the form field name contains CR, LF or NUL");
    if (hasLineBreakOrNul(form.fileName)) return refusal("the file name contains CR, LF or NUL");
    if (hasLineBreakOrNul(form.contentType)) return refusal("the content type contains CR, LF or NUL");
    for (const auto& [name, value] : form.fields)
      if (hasLineBreakOrNul(name)) return refusal("the form field name '" + name + "' contains CR, LF or NUL");
  }
  return std::nullopt;
}

// An answer with any status, 404 or 500 included, counts as a result; an Error means the exchange
// itself did not complete. The clock and progress are used through plain pointers, which holds
// because both arguments outlive the call.
std::expected<UploadResponse, Error> performUpload(const UploadRequest& upload, const UploadProgress& progress) {
  initCurl();
  // Done before any handle exists, so this return has nothing to free.
  if (auto refused = refuseUnsafeUpload(upload)) return std::unexpected(*refused);
  const URLRequest& request = upload.request;
  CURL* easy = curl_easy_init();
  if (!easy) return std::unexpected(urlError(kURLErrorUnknown, "Could not upload: no transfer handle"));
  Transfer transfer;
  transfer.progress = &progress;
  static const dispatch::RealClock realClock;
  transfer.clock = upload.clock ? upload.clock.get() : &realClock;
  Body body{upload.fd, upload.size};
  // Zeroed so that it reads as empty when libcurl writes no message; uploadError then falls back
  // to the general text.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // Zero, negative, NaN and infinite values give 60 seconds. A value of 0.5 stays as it is, and
  // 1e9 is cut to 1e7.
  double timeout = request.timeoutInterval > 0 && std::isfinite(request.timeoutInterval)
                       ? std::min(request.timeoutInterval, kLongestTimeout)
                       : 60.0;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, which act on the whole process, while uploads run on threads
  // of their own.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The idle timer below, not libcurl, ends a transfer that stalls, the
  // connection included: libcurl's low-speed check averages the last five
  // seconds, so a silent server was given five seconds more than asked.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kLongestTimeout * 1000) * 2);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "hybrid-app");
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

  for (const auto& [name, value] : request.headers) {
    // libcurl takes "Name:" with nothing after it as an order to leave that header out. "Name;" is
    // its way to send one with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // No waiting for "100 Continue": the body follows the headers at once.
  headers = curl_slist_append(headers, "Expect:");

  if (upload.multipart) {
    const auto& form = *upload.multipart;
    mime = curl_mime_init(easy);
    for (const auto& [name, value] : form.fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      // The length is passed along, so a value may contain NUL bytes; libcurl copies the data into
      // the part.
      curl_mime_data(part, value.data(), value.size());
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, form.fieldName.c_str());
    curl_mime_filename(part, form.fileName.c_str());
    curl_mime_type(part, form.contentType.empty() ? "application/octet-stream" : form.contentType.c_str());
    // The size lets libcurl compute the length of the whole form in advance. There is no free
    // callback, because body lives on this stack and not on the heap.
    curl_mime_data_cb(part, body.size, readBody, seekBody, nullptr, &body);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    // A form makes libcurl send POST and a raw upload below makes it send PUT. CUSTOMREQUEST
    // replaces only the method's name, so it is set just when another one is wanted.
    if (request.httpMethod != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    // Announces the length up front; readBody then delivers exactly this many bytes or aborts.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &body);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &body);
    if (request.httpMethod != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
  }
  // libcurl does not copy this list, so it is freed only after the transfer has ended.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  CURLcode code = runIdleTimed(easy, transfer, timeout);
  long status = 0;
  // Has to be read before the cleanup below, which destroys the handle that holds it.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (mime) curl_mime_free(mime);
  curl_slist_free_all(headers);
  // Handled apart from uploadError so that the message can state the limit really applied: a
  // request with a timeout of 0 reads 60.000000 s.
  if (code == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(urlError(kURLErrorTimedOut, "Could not upload to " + request.url +
                                                           ": the request timed out (nothing moved for " +
                                                           std::to_string(timeout) + " s)"));
  if (code != CURLE_OK) return std::unexpected(uploadError(code, request.url, errorBuffer, body.readError));
  transfer.response.statusCode = status;
  return std::move(transfer.response);
}

void startUpload(UploadRequest upload, UploadProgress progress, UploadCompletion completion) {
  // libcurl's start-up makes per-thread state of its TLS library; made on
  // the upload's own thread, it would still be being freed as that thread
  // ends after the completion, racing a process that exits then.
  initCurl();
  // The request, with its shared clock, and both callbacks move into the thread, so the caller
  // need not keep anything alive. The thread is detached, and the completion is the only sign that
  // it is done.
  std::thread([upload = std::move(upload), progress = std::move(progress),
               completion = std::move(completion)]() mutable {
    auto outcome = performUpload(upload, progress);
    // Closed whatever the outcome, a refused request included, and before the completion runs, so
    // the descriptor is already released by then.
    if (upload.fd >= 0) ::close(upload.fd);
    if (completion) completion(std::move(outcome));
  }).detach();
}

}  // namespace foundation
