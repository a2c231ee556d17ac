// A platform error: the domain and code of the failing facility and a
// human-readable description naming the operation, the path and the reason.
// Passed on unchanged by the layers above.
#pragma once

#include <string>

namespace foundation {

struct Error {
  std::string domain;
  long code = 0;
  std::string descriptionText;

  const std::string& description() const { return descriptionText; }
  bool operator==(const Error&) const = default;
};

inline constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

// Builds "<operation> '<path>': <strerror(err)>" in the POSIX domain.
[[nodiscard]] Error posixError(const std::string& operation, const std::string& path, int err);

}  // namespace foundation
