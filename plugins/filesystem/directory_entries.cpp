#include "plugins/filesystem/directory_entries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/foundation/percent_encoding.h"
#include "plugins/filesystem/filesystem_operation_executor.h"

namespace {

double milliseconds(const struct statx_timestamp& t) {
  return (static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9) * 1000.0;
}

// The attributes of `name` inside `directoryFd`, of the item itself: a link
// (dangling or not) is described as the link, as the attribute model says.
// Absent when statx fails and the library must decide.
std::optional<YRLFILEItemAttributeModel> quickAttributes(int directoryFd, const std::string& name) {
  if (directoryFd < 0 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  struct statx sx;
  if (statx(directoryFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  YRLFILEItemAttributeModel model;
  model.creationDateTimestamp = (sx.stx_mask & STATX_BTIME) ? milliseconds(sx.stx_btime) : 0.0;
  model.modificationDateTimestamp = milliseconds(sx.stx_mtime);
  model.size = sx.stx_size;
  model.type = S_ISDIR(sx.stx_mode) ? YRLFILEItemType::directory : YRLFILEItemType::file;
  return model;
}

}  // namespace

YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager, const foundation::URL& directory) {
  // An entry's URL is the directory's path plus "/" and the name, made a
  // file URL; encoding works byte by byte, so its text is the directory's
  // part, encoded once, followed by the encoded name.
  std::string path = directory.path();
  std::string base = path == "/" ? "" : path;
  struct Item {
    std::string name;
    bool isDirectory;
    YRLFILEItemAttributeModel attributes;
  };
  // The system calls first, the result objects after: interleaving them
  // costs more than both apart.
  std::vector<Item> items;
  std::optional<YRLFILEFailure> failed;
  auto listed = manager.enumerateDirectory(directory, [&](const foundation::DirectoryEntry& entry) {
    std::string name(entry.name);
    auto attributes = quickAttributes(entry.directoryFd, name);
    if (!attributes) {
      auto slow = manager.getItemAttributes(foundation::URL::fileURLWithPath(base + "/" + name, entry.isDirectory));
      if (!slow) {
        failed = slow.error();
        return false;
      }
      attributes = *slow;
    }
    items.push_back(Item{std::move(name), entry.isDirectory, *attributes});
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  if (failed) return std::unexpected(std::move(*failed));
  std::string prefix = foundation::URL::fileURLWithPath(base + "/").absoluteString();
  ScriptObject files = ScriptObject::array();
  auto& list = files.get_ref<ScriptObject::array_t&>();
  list.reserve(items.size());
  for (auto& item : items) {
    std::string uri;
    uri.reserve(prefix.size() + item.name.size() + 8);
    uri += prefix;
    foundation::appendPercentEncoded(uri, item.name, foundation::PercentEncodingSet::urlPathAllowed);
    if (item.isDirectory) uri += '/';
    list.push_back(entryObject(std::move(item.name), std::move(uri), item.attributes));
  }
  return files;
}
