/*
 * Decides whether a URLRequest may be sent and returns the first error found. The URL is judged
 * before the method and headers, so a request wrong in both reports the unsupported URL.
 */
#include "platform/foundation/url_request_check.h"

#include "platform/foundation/http_syntax.h"
#include "platform/foundation/url.h"

namespace foundation {

std::optional<Error> refuseUnsafeRequest(const URLRequest& request) {
  auto parsed = URL::parse(request.url);
  // A relative reference also parses, with an empty scheme, so parsing alone is not enough.
  if (!parsed || !isHttpScheme(parsed->scheme()))
    return urlError(kURLErrorUnsupportedURL,
                    "Could not download " + request.url + ": only http and https URLs are allowed");
  auto unsafe = findUnsafeHttpField(request.httpMethod, request.headers);
  if (!unsafe) return std::nullopt;
  if (unsafe->kind == UnsafeHttpField::Kind::method)
    return urlError(kURLErrorBadURL, "Refused the request: the HTTP method contains CR, LF or NUL");
  return urlError(kURLErrorBadURL, "Refused the request: " + unsafe->description());
}

}  // namespace foundation
