// Percent-encoding and decoding of URL text: one encoder over the character
// sets the URL-loading system and our own URLs use, and one decoder, strict
// for text that must be well formed and lenient for text taken as found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

enum class PercentEncodingSet {
  // Letters, digits and -._~!$&'()*+,;=:@/? stay; everything else is encoded.
  urlQueryAllowed,
  // Letters, digits and -._~ stay: safe for one key or value of a query.
  urlQueryComponent,
  // RFC 3986 pchar (letters, digits, -._~!$&'()*+,;=:@) and "/" stay.
  urlPathAllowed,
  // Letters, digits, -._~ and "/" stay: a path with nothing but separators
  // outside the unreserved set.
  urlPathUnreserved,
};

// Appends `text` to `out` with every byte outside `set` as %XX (upper case).
void appendPercentEncoded(std::string& out, std::string_view text, PercentEncodingSet set);
// The same as a new string; absent when `text` is not valid UTF-8.
[[nodiscard]] std::optional<std::string> addingPercentEncoding(std::string_view text, PercentEncodingSet set);
// True when `text` holds only bytes of `set` and complete %XX escapes: the
// form the encoder produces.
[[nodiscard]] bool isPercentEncoded(std::string_view text, PercentEncodingSet set);

enum class PercentDecoding {
  // A "%" not followed by two hex digits makes the whole text invalid.
  strict,
  // Such a "%" stands for itself; the result is never absent.
  lenient,
};

// `text` with each %XX replaced by its byte.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text, PercentDecoding mode);

}  // namespace foundation
