// Guards for handing decoded paths to POSIX calls: a path holding a NUL byte
// would be cut short by the kernel and name another file, so it is refused.
#pragma once

#include <string>

namespace foundation {

inline bool isUsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// The path for messages, with NUL bytes shown as "\0".
inline std::string printablePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace foundation
