// The one rule for "this path lies beneath this root", on path text: a root
// holds itself and what follows it after a "/", never a sibling that merely
// starts with its text ("/data/Documents" holds "/data/Documents/a", not
// "/data/Documents-evil"). Text only: links and ".." are for the caller to
// resolve first, or to leave to a descriptor opened beneath the root. A value;
// every containment check of the file layers goes through it.
//
//   ContainedPath root("/data/Documents/");
//   root.holds("/data/Documents/a/b");   // true
//   root.below("/data/Documents/a/b");   // "a/b"
//   root.below("/data/Documents-evil");  // absent
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class ContainedPath {
 public:
  // Trailing slashes are dropped ("/" stays "/"). An empty root, or one
  // holding a NUL byte, holds nothing; a relative root holds relative paths.
  explicit ContainedPath(std::string_view root);

  const std::string& root() const { return root_; }
  // True for the root itself and for anything beneath it.
  bool holds(std::string_view path) const { return below(path).has_value(); }
  // True for anything beneath the root, not the root itself.
  bool holdsStrictly(std::string_view path) const;
  // What follows the root and its separating "/": "" for the root itself
  // (with or without trailing slashes), "a/b/" for root + "/a/b/"; absent
  // when `path` is not held. The text is kept as given past the separator.
  std::optional<std::string_view> below(std::string_view path) const;

 private:
  std::string root_;
  bool usable_ = false;
};

}  // namespace foundation
