/*
 * Decides whether a scheme, method or header may be used for HTTP, and trims the bytes around a
 * field. The search for an unsafe field stops at the first one, building on the line-break check
 * and the trimming here, and returns a value that can word its own message. Nothing is stored
 * between calls.
 */
#include "platform/foundation/http_syntax.h"

#include <algorithm>
#include <cctype>

namespace foundation {

bool isHttpScheme(std::string_view scheme) {
  auto is = [&](std::string_view name) {
    if (scheme.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = scheme[i];
      // Lowers ASCII letters by hand, so the result doesn't depend on the locale; the names
      // compared with must be lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != name[i]) return false;
    }
    return true;
  };
  return is("http") || is("https");
}

bool hasLineBreakOrNul(std::string_view text) {
  // The length is given because a plain literal would end at its NUL and drop it from the set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string UnsafeHttpField::description() const {
  switch (kind) {
    case Kind::method:
      return "the HTTP method is empty or contains CR, LF or NUL";
    case Kind::headerName:
      return "a header name is empty or contains CR, LF, NUL or ':'";
    case Kind::headerValue:
      return "the value of header '" + headerName + "' contains CR, LF or NUL";
    case Kind::framingHeader:
      return "the header '" + headerName + "' frames the request and only the HTTP stack sets it";
  }
  return {};
}

std::optional<UnsafeHttpField> findUnsafeHttpField(std::string_view method,
                                                   const std::vector<std::pair<std::string, std::string>>& headers) {
  using Kind = UnsafeHttpField::Kind;
  if (method.empty() || hasLineBreakOrNul(method)) return UnsafeHttpField{Kind::method, {}};
  for (const auto& [name, value] : headers) {
    if (name.empty() || hasLineBreakOrNul(name) || name.find(':') != std::string::npos)
      return UnsafeHttpField{Kind::headerName, {}};
    // The name has passed its own check by now, so a message that quotes it can't carry a line
    // break or NUL.
    if (hasLineBreakOrNul(value)) return UnsafeHttpField{Kind::headerValue, name};
    std::string_view bare = trimming(name, kSpaceAndTab);
    for (std::string_view framing : kRequestFramingHeaders) {
      bool same =
          bare.size() == framing.size() && std::equal(bare.begin(), bare.end(), framing.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          });
      if (same) return UnsafeHttpField{Kind::framingHeader, std::string(framing)};
    }
  }
  return std::nullopt;
}

std::string_view trimming(std::string_view text, std::string_view leading, std::string_view trailing) {
  size_t start = text.find_first_not_of(leading);
  if (start == std::string_view::npos) start = text.size();
  text.remove_prefix(start);
  size_t end = text.find_last_not_of(trailing);
  // For "value \r\n" and a trailing set of space, tab, CR and LF, the last byte kept is at index 4
  // of 8, so 8 - 4 - 1 = 3 bytes go. If nothing is to be kept, the whole rest goes.
  text.remove_suffix(end == std::string_view::npos ? text.size() : text.size() - end - 1);
  return text;
}

}  // namespace foundation
