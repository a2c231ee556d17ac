/*
 * Holds the process-wide container root under a mutex and derives the standard folders from it.
 * Until setRoot has succeeded the root is empty and directory() returns nothing.
 */
#include "platform/foundation/container.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/mutex.h"

namespace foundation {

namespace {
dispatch::Mutex rootMutex;
std::string rootFolder GUARDED_BY(rootMutex);
}  // namespace

bool Container::setRoot(const std::string& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  // Gives the root one spelling that sub-paths can be appended to: /data/./app/ ends up as
  // /data/app, while a lone / is kept.
  auto root = absolute.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  for (const char* sub : {"Documents", "Library", "Library/Caches", "tmp"}) {
    std::filesystem::create_directories(root + "/" + sub, ec);
    if (ec) return false;
  }
  // Stored only after the sub-folders exist, so a failed call leaves the earlier root in place.
  dispatch::MutexLock lock(rootMutex);
  rootFolder = root;
  return true;
}

std::string Container::root() {
  dispatch::MutexLock lock(rootMutex);
  return rootFolder;
}

std::optional<std::string> Container::directory(SearchPathDirectory which) {
  // With an empty root, documents() would yield /Documents at the top of the file system.
  if (root().empty()) return std::nullopt;
  switch (which) {
    case SearchPathDirectory::library:
      return library();
    case SearchPathDirectory::documents:
      return documents();
    case SearchPathDirectory::caches:
      return caches();
  }
  return std::nullopt;
}

std::string Container::defaultRoot(const std::string& bundleIdentifier) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  // With XDG_DATA_HOME unset and HOME=/home/u, the identifier org.app gives
  // /home/u/.local/share/org.app/Container.
  return base + "/" + (bundleIdentifier.empty() ? std::string("hybrid-app") : bundleIdentifier) + "/Container";
}

}  // namespace foundation
