#include "plugins/filesystem/directory_entries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/foundation/percent_encoding.h"
#include "plugin/message_codec.h"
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
  if (statx(directoryFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) !=
      0)
    return std::nullopt;
  YRLFILEItemAttributeModel model;
  model.creationDateTimestamp = (sx.stx_mask & STATX_BTIME) ? milliseconds(sx.stx_btime) : 0.0;
  model.modificationDateTimestamp = milliseconds(sx.stx_mtime);
  model.size = sx.stx_size;
  model.type = S_ISDIR(sx.stx_mode) ? YRLFILEItemType::directory : YRLFILEItemType::file;
  return model;
}

struct Item {
  std::string name;
  bool isDirectory;
  YRLFILEItemAttributeModel attributes;
};

// A listing read whole: every entry's name and attributes, and the text its
// "uri" starts with.
struct Listing {
  std::vector<Item> items;
  std::string prefix;

  void appendUri(const Item& item, std::string& out) const {
    out += prefix;
    foundation::appendPercentEncoded(out, item.name, foundation::PercentEncodingSet::urlPathAllowed);
    if (item.isDirectory) out += '/';
  }

  ScriptObject objects() {
    ScriptObject files = ScriptObject::array();
    auto& list = files.get_ref<ScriptObject::array_t&>();
    list.reserve(items.size());
    for (auto& item : items) {
      std::string uri;
      uri.reserve(prefix.size() + item.name.size() + 8);
      appendUri(item, uri);
      list.push_back(entryObject(std::move(item.name), std::move(uri), item.attributes));
    }
    items.clear();
    return files;
  }

  // One entry as serializeMessageAppend writes entryObject's result.
  void appendJson(const Item& item, std::string& out, std::string& uri) const {
    out += "{\"name\":";
    appendJsonString(item.name, out);
    out += item.attributes.type == YRLFILEItemType::file ? ",\"type\":\"file\",\"size\":"
                                                         : ",\"type\":\"directory\",\"size\":";
    appendJsonUnsigned(item.attributes.size, out);
    out += ",\"ctime\":";
    appendJsonUnsigned(entryTimestamp(item.attributes.creationDateTimestamp), out);
    out += ",\"mtime\":";
    appendJsonUnsigned(entryTimestamp(item.attributes.modificationDateTimestamp), out);
    out += ",\"uri\":";
    uri.clear();
    appendUri(item, uri);
    appendJsonString(uri, out);
    out += '}';
  }
};

YRLFILEResult<Listing> readListing(const YRLFILEManager& manager, const foundation::URL& directory) {
  // An entry's URL is the directory's path plus "/" and the name, made a
  // file URL; encoding works byte by byte, so its text is the directory's
  // part, encoded once, followed by the encoded name.
  std::string path = directory.path();
  std::string base = path == "/" ? "" : path;
  // The system calls first, the result objects after: interleaving them
  // costs more than both apart.
  Listing listing;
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
    listing.items.push_back(Item{std::move(name), entry.isDirectory, *attributes});
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  if (failed) return std::unexpected(std::move(*failed));
  listing.prefix = foundation::URL::fileURLWithPath(base + "/").absoluteString();
  return listing;
}

// Pieces of about this size: few writes, little held at once.
constexpr size_t kPieceBytes = size_t(64) << 10;

class StreamedListing final : public StreamedText {
 public:
  explicit StreamedListing(Listing listing) : listing_(std::move(listing)) {}
  bool next(std::string& out) override {
    if (done_) return false;
    const auto& items = listing_.items;
    if (next_ == 0) out += '[';
    for (; next_ < items.size() && out.size() < kPieceBytes; ++next_) {
      if (next_ != 0) out += ',';
      listing_.appendJson(items[next_], out, uri_);
    }
    if (next_ == items.size()) {
      out += ']';
      done_ = true;
    }
    return true;
  }
  std::optional<Failure> failure() const override { return std::nullopt; }
  bool isJson() const override { return true; }
  ScriptObject value() override {
    done_ = true;
    return listing_.objects();
  }

 private:
  Listing listing_;
  std::string uri_;
  size_t next_ = 0;
  bool done_ = false;
};

}  // namespace

YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager, const foundation::URL& directory) {
  auto listing = readListing(manager, directory);
  if (!listing) return std::unexpected(listing.error());
  return listing->objects();
}

YRLFILEResult<std::shared_ptr<StreamedText>> streamedDirectoryEntries(const YRLFILEManager& manager,
                                                                      const foundation::URL& directory) {
  auto listing = readListing(manager, directory);
  if (!listing) return std::unexpected(listing.error());
  return std::make_shared<StreamedListing>(std::move(*listing));
}
