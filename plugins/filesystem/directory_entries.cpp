#include "plugins/filesystem/directory_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/filesystem/filesystem_operation_executor.h"

namespace {

double milliseconds(const struct statx_timestamp& t) {
  return (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9) * 1000.0;
}

// The attributes of `name` inside `directoryFd` when a plain statx settles
// them; absent when the library must decide (links, errors).
std::optional<YRLFILEItemAttributeModel> quickAttributes(int directoryFd, const std::string& name) {
  if (directoryFd < 0 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  struct statx sx;
  if (statx(directoryFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  if (S_ISLNK(sx.stx_mode)) return std::nullopt;
  YRLFILEItemAttributeModel model;
  model.creationDateTimestamp = (sx.stx_mask & STATX_BTIME) ? milliseconds(sx.stx_btime) : 0.0;
  model.modificationDateTimestamp = milliseconds(sx.stx_mtime);
  model.size = sx.stx_size;
  model.type = S_ISDIR(sx.stx_mode) ? YRLFILEItemType::directory : YRLFILEItemType::file;
  return model;
}

// The item's last path component, as lastPathComponent gives it for a
// listed entry, without copying the whole path.
std::string itemName(const foundation::URL& url) {
  std::string_view path = url.encodedPath();
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name(path);
  return name.find('%') == std::string::npos ? name : foundation::percentDecode(name);
}

}  // namespace

YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager, const foundation::URL& directory) {
  auto items = manager.listDirectory(directory);
  if (!items) return std::unexpected(items.error());
  int fd = items->empty() ? -1 : ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ScriptObject files = ScriptObject::array();
  files.get_ref<ScriptObject::array_t&>().reserve(items->size());
  for (const auto& item : *items) {
    std::string name = itemName(item);
    auto attributes = quickAttributes(fd, name);
    if (!attributes) {
      auto slow = manager.getItemAttributes(item);
      if (!slow) {
        if (fd >= 0) ::close(fd);
        return std::unexpected(slow.error());
      }
      attributes = *slow;
    }
    files.push_back(entryObject(std::move(name), item, *attributes));
  }
  if (fd >= 0) ::close(fd);
  return files;
}
