/*
 * Turns a call's directory and path options into an absolute destination, by text rules first and
 * file-system checks second. The path is cut into plain components, their parent folders are
 * opened one by one beneath the root, and only then are they joined to the root's text. The check
 * for a destination problem takes that joined text, so it belongs after a successful resolve.
 * Nothing is created and no state is kept here, so an answer describes the disk only at the moment
 * of asking.
 */
#include "plugins/filesystem/download_destination.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/foundation/container.h"
#include "platform/foundation/rooted_directory.h"

namespace {

// Compares text only, without following links; "/a/b//" equals "/a/b", and the size test keeps a
// lone "/" from becoming empty.
bool sameFolderText(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return a == b;
}

}  // namespace

std::optional<std::string> downloadRootFor(const std::string& directory) {
  using foundation::SearchPathDirectory;
  SearchPathDirectory which = directory == "CACHE"     ? SearchPathDirectory::caches
                              : directory == "LIBRARY" ? SearchPathDirectory::library
                                                       : SearchPathDirectory::documents;
  return foundation::Container::directory(which);
}

std::optional<std::vector<std::string>> splitDownloadPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // With "<=" an empty path or a trailing slash gives one last empty part, which is dropped:
  // "a//b/" splits into "a", "", "b", "" and keeps "a" and "b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    // A leading "/" (or "//", or "./") still names a place under the root.
    if (!part.empty() && part != ".") components.push_back(part);
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

std::string joinDownloadPath(const std::vector<std::string>& components, size_t count) {
  std::string relative;
  // A count past the end is cut to the size, and 0 gives an empty string; 2 of "a", "b", "c" gives
  // "a/b".
  for (size_t i = 0; i < count && i < components.size(); ++i) relative += (i ? "/" : "") + components[i];
  return relative;
}

std::optional<std::string> resolveDownloadDestination(const std::string& root, const std::string& path) {
  auto components = splitDownloadPath(path);
  if (!components) return std::nullopt;
  auto rooted = foundation::RootedDirectory::open(root);
  if (!rooted) return std::nullopt;
  // Every folder on the way that exists must lie beneath the root; the last
  // component is the item itself (a link there is replaced, not followed).
  for (size_t i = 1; i < components->size(); ++i) {
    auto folder = rooted->openBeneath(joinDownloadPath(*components, i), O_PATH | O_DIRECTORY);
    if (folder) continue;
    if (folder.error() == ENOENT) break;  // made later, beneath what was checked
    if (folder.error() == EXDEV || folder.error() == ELOOP) return std::nullopt;
  }
  std::string destination = root;
  for (const auto& part : *components) destination += "/" + part;
  return destination;
}

std::optional<std::string> downloadDestinationProblem(const std::string& root, const std::string& destination) {
  // Another directory's root (Library/Caches, Library/NoCloud) is never
  // replaced by a download into the library.
  for (const auto& other :
       {foundation::Container::documents(), foundation::Container::library(), foundation::Container::caches(),
        foundation::Container::library() + "/NoCloud", foundation::Container::temporary()}) {
    if (!sameFolderText(other, root) && sameFolderText(other, destination))
      return "the destination '" + destination + "' is the folder of another directory";
  }
  struct stat info;
  // lstat looks at a link itself, so a link to a folder passes, as does a name that does not exist
  // yet.
  if (::lstat(destination.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return "the destination '" + destination + "' is a folder";
  return std::nullopt;
}
