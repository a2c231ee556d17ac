// A URL value: parsed text (a valid RFC 3986 URI reference) or a file URL made
// from a path. Immutable; copies are cheap.
#pragma once

#include <optional>
#include <string>

namespace foundation {

class URL {
 public:
  // Parses `text` as a URI reference; absent when it is not one.
  static std::optional<URL> parse(const std::string& text);
  // A file URL for an absolute path, percent-encoding what needs it.
  static URL fileURLWithPath(const std::string& path, bool isDirectory = false);

  // The scheme as written, or empty when there is none.
  const std::string& scheme() const { return scheme_; }
  bool hasScheme() const { return !scheme_.empty(); }
  const std::string& absoluteString() const { return text_; }
  bool isFileURL() const;
  // The percent-decoded path (for file URLs, the file-system path), trailing
  // slash kept.
  std::string urlPath() const;
  std::string host() const { return host_; }

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string rawPath_;
};

std::string percentDecode(const std::string& text, bool* ok = nullptr);

}  // namespace foundation
