// Kernel-style resolution of an absolute path, one component at a time: a link
// is replaced by its target where it is met (so ".." after a link climbs from
// the target), a dangling link resolves to its target, and once a component is
// missing the rest is applied as text. A value: a resolved prefix can be copied
// and continued, so a path that textually extends another is resolved from the
// other's result without walking the shared part again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

class PhysicalPath {
 public:
  // The whole of `path` from "/". A path holding a NUL byte names no file, so
  // it is applied as text alone.
  static PhysicalPath resolve(std::string_view path);
  // Both `path` and its first `prefixLength` bytes, which must end where a
  // component ends; equal to resolving each on its own.
  static std::pair<PhysicalPath, PhysicalPath> resolveWithPrefix(std::string_view path, size_t prefixLength);
  // The same answer without a system call for a path known to exist and to
  // hold no link (see probeLinkFree; its prefix then holds none either): both
  // are its text with "." and ".." applied.
  static std::pair<PhysicalPath, PhysicalPath> resolveLinkFreeWithPrefix(std::string_view path, size_t prefixLength);

  // What one open that refuses every link (the last component's included)
  // tells of an absolute path: `linkFree` (it exists, no component is a link;
  // `isDirectory` as stat(2) would say), `absent` (a component is missing or
  // not a folder, met before any link: stat(2) fails too), or `unknown` (a
  // link, another error, no openat2), which leaves the question to a walk.
  struct Probe {
    enum Kind { linkFree, absent, unknown } kind = unknown;
    bool isDirectory = false;
  };
  static Probe probeLinkFree(std::string_view path);

  // Continues with the components of `relative`. For paths without NUL bytes,
  // resolve(a) then append(b) equals resolve(a + "/" + b).
  void append(std::string_view relative) { walk(relative, true); }

  // "/" or "/a/b", never a trailing slash.
  std::string path() const { return current_.empty() ? std::string("/") : current_; }

 private:
  // Without `lookUp` the components are known to exist and not to be links,
  // so they are applied as text.
  void walk(std::string_view relative, bool lookUp);

  std::string current_;       // "" for the root
  std::vector<size_t> ends_;  // length of current_ before each component, for ".."
  int links_ = 0;             // links followed so far, against the kernel's limit
  bool unresolvable_ = false;
  // Trailing components that do not exist: names under them are text, and a
  // ".." climbing back out resumes resolving links ("new/../link/x" reaches
  // the link's target once "new" is made).
  size_t missingDepth_ = 0;
};

}  // namespace foundation
