// Shared pieces of the fuzz targets: a failed check that libFuzzer records
// as a crash, and a hostile layout on disk: an app container in a fresh temp
// folder, with outside it a sentinel file and a sibling folder sharing the
// container's name as a prefix, and inside it links that point at both.
// Every outside item is watched with inotify, so any open, read, write,
// attribute change, rename or removal of it is seen, not only changes.
#pragma once

#include <string>
#include <string_view>

namespace fuzzing {

[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

class HostileLayout {
 public:
  HostileLayout();
  ~HostileLayout();
  HostileLayout(const HostileLayout&) = delete;
  HostileLayout& operator=(const HostileLayout&) = delete;

  const std::string& base() const { return base_; }
  const std::string& container() const { return container_; }
  const std::string& sentinel() const { return sentinel_; }
  const std::string& sibling() const { return sibling_; }
  // Fails the run when anything outside the container was touched since the
  // last call: opened, read, written, created, renamed or removed.
  void verifyUntouched();

 private:
  std::string base_, container_, sentinel_, sibling_;
  std::string sentinelText_;
  int inotify_ = -1;
};

}  // namespace fuzzing
