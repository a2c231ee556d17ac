// Percent-encoding for URL text with the character sets the URL-loading
// system uses: whole query-allowed URL text, and single query keys or values.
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
};

// Absent when `text` is not valid UTF-8.
std::optional<std::string> addingPercentEncoding(std::string_view text, PercentEncodingSet set);

}  // namespace foundation
