/*
 * Turns an errno value into the error type used throughout, keeping the number as its code.
 */
#include "platform/foundation/error.h"

#include <cstring>

namespace foundation {

Error posixError(const std::string& operation, const std::string& path, int err) {
  char buffer[256];
  // GNU strerror_r may return a static string and leave the buffer untouched, so only its result
  // is read.
  const char* reason = strerror_r(err, buffer, sizeof buffer);
  return Error{kPosixErrorDomain, err, operation + " '" + path + "': " + reason};
}

}  // namespace foundation
