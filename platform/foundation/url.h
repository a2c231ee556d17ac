// A URL value: parsed text (a valid RFC 3986 URI reference) or a file URL made
// from a path. Immutable; copies are cheap. Path operations work on the
// percent-encoded path and keep scheme, authority, query and fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class URL {
 public:
  // Parses `text` as a URI reference; absent when it is not one.
  static std::optional<URL> parse(const std::string& text);
  // A file URL for a path, percent-encoding what needs it. A relative path is
  // taken relative to the process's current directory.
  static URL fileURLWithPath(const std::string& path, bool isDirectory = false);

  // The scheme as written, or empty when there is none.
  const std::string& scheme() const { return scheme_; }
  bool hasScheme() const { return !scheme_.empty(); }
  const std::string& absoluteString() const { return text_; }
  bool isFileURL() const;
  // The percent-decoded path (for file URLs, the file-system path), trailing
  // slash kept.
  std::string urlPath() const;
  // The percent-decoded path without a trailing slash ("/" stays "/"): the
  // form handed to file-system calls.
  std::string path() const;
  // The path as written, still percent-encoded.
  const std::string& encodedPath() const { return rawPath_; }
  std::string host() const { return host_; }

  // A trailing slash marks a directory.
  bool hasDirectoryPath() const { return !rawPath_.empty() && rawPath_.back() == '/'; }
  // The last non-empty path component, decoded; "/" for the root, empty for
  // an empty path.
  std::string lastPathComponent() const;
  // The text after the last "." of the last component; empty when there is
  // none or the component starts with its only dot.
  std::string pathExtension() const;

  // Appends one component (encoded here; "/" inside it is kept as a
  // separator). An empty component only adds a trailing slash.
  URL appendingPathComponent(const std::string& component, bool isDirectory = false) const;
  // Appends a relative path of several components; a trailing "/" on it marks
  // the result as a directory.
  URL appendingPath(const std::string& relativePath) const;
  // Drops the last component; the result is a directory. The root stays.
  URL deletingLastPathComponent() const;
  // "." removed and each ".." removed with the component before it, on the
  // text of the path alone. ".." at the root is dropped.
  URL standardized() const;
  // For file URLs: the path with every symbolic link resolved as the kernel
  // would (".." after a link applies to the link's target), dangling links
  // resolved to their target, and a missing tail appended as standardised
  // text. Other URLs come back unchanged.
  URL resolvingSymlinksInPath() const;

  // Security-scoped access does not exist on this platform: always no.
  bool startAccessingSecurityScopedResource() const { return false; }
  void stopAccessingSecurityScopedResource() const {}

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  URL withEncodedPath(const std::string& encodedPath) const;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string rawPath_;
  // Offsets of the path inside text_, so path edits keep the rest intact.
  size_t pathStart_ = 0;
  size_t pathLength_ = 0;
};

}  // namespace foundation
