// Uploads a file to an http or https URL, streamed from an open descriptor
// (never held in memory), as the raw body or as one part of a multipart
// form. Each upload runs on a thread of its own and reports progress and
// its end there. Redirects are not followed: a body already read from disk
// is not sent on to another place; the page gets the 3xx answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url_session.h"

namespace foundation {

struct MultipartFile {
  std::string fieldName;
  std::string fileName;
  std::string contentType;
  // Extra text fields, sent before the file, in this order.
  std::vector<std::pair<std::string, std::string>> fields;
};

struct UploadRequest {
  // URL, method, headers and timeout, already checked by the request builder.
  URLRequest request;
  int fd = -1;  // read from offset 0 to `size`; owned by the upload once started
  int64_t size = 0;
  std::optional<MultipartFile> multipart;
  // The clock of the idle timer (the request's timeout: no byte moved either
  // way for that long ends the upload); the real one when absent.
  std::shared_ptr<const dispatch::Clock> clock;
};

struct UploadResponse {
  long statusCode = 0;
  HeaderFields headers;  // of the final response, in arrival order
  std::string body;      // at most kMaxUploadResponseBody bytes
  bool bodyTruncated = false;
};

inline constexpr size_t kMaxUploadResponseBody = 16 * 1024 * 1024;

// (bytes sent, total bytes of the request body)
using UploadProgress = std::function<void(int64_t, int64_t)>;
using UploadCompletion = std::function<void(std::expected<UploadResponse, Error>)>;

// The error an upload ends with instead of being sent: CR, LF or NUL in the
// method, a header, a form field's name, the file's name or its type, or a
// header that frames the request (kRequestFramingHeaders: the length sent is
// always the file's). Nothing when it may go out.
[[nodiscard]] std::optional<Error> refuseUnsafeUpload(const UploadRequest& upload);

// Runs on the calling thread until the server answered or the transfer
// failed; an unsafe upload (above) fails before anything is sent. Closes
// nothing.
[[nodiscard]] std::expected<UploadResponse, Error> performUpload(const UploadRequest& upload,
                                                                 const UploadProgress& progress);
// Runs performUpload on a thread of its own, closes the descriptor, then
// calls `completion` there.
void startUpload(UploadRequest upload, UploadProgress progress, UploadCompletion completion);

}  // namespace foundation
