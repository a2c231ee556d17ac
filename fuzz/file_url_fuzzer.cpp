// getFileURL and its containment check on any path, over a hostile layout:
// the first byte picks the search path (raw or one of the five roots), the
// rest is the path. A rooted answer must land inside its root however links
// and ".." are read (the library's own resolution and an independent one),
// simple paths must be accepted, answers are stable, and nothing outside
// the container is touched.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/container.h"
#include "platform/foundation/url.h"

using fuzzing::check;
namespace fs = std::filesystem;

namespace {

struct World {
  fuzzing::HostileLayout layout;
  YRLFILEManager manager;
  World() {
    check(foundation::Container::setRoot(layout.container()), "container");
    fs::create_directories(layout.container() + "/Library/NoCloud");
  }
};

World& world() {
  static World w;
  return w;
}

bool inside(const std::string& path, const std::string& root) {
  std::string prefix = root.ends_with('/') ? root : root + "/";
  return path == root || path + "/" == prefix || path.starts_with(prefix);
}

// A path with no way out: plain names, no "..", no link names, no NUL.
bool plain(const std::string& path) {
  if (path.empty()) return false;
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-') return false;
  for (const char* link : {"sentinel-link", "sibling-link", "up"})
    for (const auto& part : fs::path(path))
      if (part == link) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  World& w = world();
  static const YRLFILESearchPath kPaths[] = {
      YRLFILESearchPath::raw(),
      YRLFILESearchPath::directory(YRLFILEDirectoryType::document),
      YRLFILESearchPath::directory(YRLFILEDirectoryType::cache),
      YRLFILESearchPath::directory(YRLFILEDirectoryType::library),
      YRLFILESearchPath::directory(YRLFILEDirectoryType::notSyncedLibrary),
      YRLFILESearchPath::directory(YRLFILEDirectoryType::temporary),
  };
  const YRLFILESearchPath& searchPath = kPaths[data[0] % 6];
  std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto url = w.manager.getFileURL(path, searchPath);
  auto again = w.manager.getFileURL(path, searchPath);
  check(url.has_value() == again.has_value() && (!url || *url == *again), "getFileURL is not stable");
  check(!url || path.find('\0') == std::string::npos, "a path with NUL was accepted");

  if (auto type = searchPath.type()) {
    auto root = w.manager.directoryURL(*type);
    check(root.has_value(), "no root");
    std::string rootPath = w.manager.resolveURL(*root).urlPath();
    if (url) {
      check(url->isFileURL(), "a rooted answer is not a file URL");
      check(inside(w.manager.resolveURL(*url).urlPath(), rootPath), "a rooted answer resolves outside its root");
      std::error_code ec;
      auto kernelView = fs::weakly_canonical(url->urlPath(), ec);
      check(ec || inside(kernelView.string(), rootPath), "a rooted answer's canonical path is outside its root");
      check(w.manager.normalizeURL(*url) == *url, "a rooted answer is not normalised");
      check(w.manager.ensureContained(*url, *root).has_value(), "a rooted answer fails containment");
    } else if (plain(path)) {
      fuzzing::fail("a plain path was refused");
    }
  } else {
    // A raw path is taken as given, unless it is a URL of another scheme
    // than file: such a URL names no local file.
    auto parsed = foundation::URL::parse(path);
    bool otherScheme = parsed && parsed->hasScheme() && !parsed->isFileURL();
    check(url.has_value() == (!path.empty() && path.find('\0') == std::string::npos && !otherScheme),
          "raw acceptance is wrong");
  }
  w.layout.verifyUntouched();
  return 0;
}
