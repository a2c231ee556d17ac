#include "fuzz/fuzz_support.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzing {

namespace fs = std::filesystem;

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

void watch(int fd, const std::string& path, uint32_t mask) {
  if (inotify_add_watch(fd, path.c_str(), mask) < 0) fail("inotify_add_watch " + path);
}

}  // namespace

HostileLayout::HostileLayout() {
  std::string pattern = (fs::temp_directory_path() / "hybrid-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  base_ = pattern;
  container_ = base_ + "/container";
  sentinel_ = base_ + "/sentinel.txt";
  sibling_ = base_ + "/container-sibling";
  sentinelText_ = "outside the container\n";
  fs::create_directories(container_ + "/Documents");
  fs::create_directories(sibling_);
  {
    std::ofstream(sentinel_, std::ios::binary) << sentinelText_;
    std::ofstream(sibling_ + "/secret.txt", std::ios::binary) << sentinelText_;
  }
  // Ways out a careless path check would follow.
  fs::create_symlink("../../sentinel.txt", container_ + "/Documents/sentinel-link");
  fs::create_directory_symlink("../../container-sibling", container_ + "/Documents/sibling-link");
  fs::create_directory_symlink("..", container_ + "/Documents/up");

  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) fail("inotify_init1");
  const uint32_t everything = IN_ALL_EVENTS | IN_DONT_FOLLOW;
  watch(inotify_, sentinel_, everything);
  watch(inotify_, sibling_, everything);
  watch(inotify_, sibling_ + "/secret.txt", everything);
  // The base folder itself: only entries appearing, leaving or moving; the
  // container's own traffic shows up here as plain opens of its directory.
  watch(inotify_, base_, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
  verifyUntouched();
}

HostileLayout::~HostileLayout() {
  if (inotify_ >= 0) close(inotify_);
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void HostileLayout::verifyUntouched() {
  alignas(inotify_event) char buffer[4096];
  ssize_t n = read(inotify_, buffer, sizeof buffer);
  if (n > 0) {
    auto* event = reinterpret_cast<const inotify_event*>(buffer);
    std::string name = event->len ? event->name : "";
    fail("an item outside the container was touched (inotify mask " + std::to_string(event->mask) + " " + name + ")");
  }
  if (n < 0 && errno != EAGAIN) fail("inotify read");
  struct stat st {};
  check(lstat(sentinel_.c_str(), &st) == 0 && S_ISREG(st.st_mode), "the sentinel is gone or replaced");
  // Reading it here would itself show up as an open; the size is enough
  // next to the watch, which sees every write.
  check(static_cast<size_t>(st.st_size) == sentinelText_.size(), "the sentinel changed size");
}

}  // namespace fuzzing
