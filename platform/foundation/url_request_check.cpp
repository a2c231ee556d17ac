#include "platform/foundation/url_request_check.h"

#include <cctype>

#include "platform/foundation/url.h"

namespace foundation {

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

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

}  // namespace foundation
