// The checks every HTTP caller shares: which schemes may be fetched, what a
// method or header may contain, and the whitespace around header fields.
// One version of each, so the URL session, the request builder and the host
// refuse and trim alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

// http or https, in any case.
[[nodiscard]] bool isHttpScheme(std::string_view scheme);

// CR, LF or NUL: what would let text placed in a request line or header add
// lines of its own.
[[nodiscard]] bool hasLineBreakOrNul(std::string_view text);

// The headers that frame a request and its connection: the body's length
// and coding, the host, the connection and what it turns into. Only the HTTP
// stack sets them; a caller's own could make the rest of a body read as
// another request.
inline constexpr std::string_view kRequestFramingHeaders[] = {
    "Content-Length", "Transfer-Encoding", "Host", "Connection", "Expect", "TE", "Trailer", "Upgrade"};

// The first part of a request that must not be sent as given.
struct UnsafeHttpField {
  enum class Kind { method, headerName, headerValue, framingHeader };
  Kind kind;
  std::string headerName;  // for headerValue; for framingHeader, as in kRequestFramingHeaders

  // Says what is wrong, without the caller's lead-in.
  std::string description() const;
  bool operator==(const UnsafeHttpField&) const = default;
};

// An empty method or one with CR, LF or NUL; an empty header name or one
// with CR, LF, NUL or ':'; a header value with CR, LF or NUL; a framing
// header (any case, spaces and tabs around the name ignored).
[[nodiscard]] std::optional<UnsafeHttpField> findUnsafeHttpField(
    std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers);

// Whitespace sets for trimming.
inline constexpr std::string_view kSpaceAndTab = " \t";              // HTTP's optional whitespace
inline constexpr std::string_view kSpaceTabAndLineEnd = " \t\r\n";   // the same and a line's end
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";  // isspace in the "C" locale

// `text` without the leading bytes found in `leading` and the trailing ones
// found in `trailing`.
[[nodiscard]] std::string_view trimming(std::string_view text, std::string_view leading, std::string_view trailing);
[[nodiscard]] inline std::string_view trimming(std::string_view text, std::string_view set) {
  return trimming(text, set, set);
}

}  // namespace foundation
