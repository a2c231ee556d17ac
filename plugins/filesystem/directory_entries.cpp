#include "plugins/filesystem/directory_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/work_in_progress.h"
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

// A large listing reads its attributes on a few threads at once: the cost is
// one statx per entry, and the kernel serves lookups in one folder in
// parallel. Below this many entries a thread costs more than it saves.
constexpr size_t kEntriesPerThread = 2048;
constexpr size_t kMaxThreads = 4;

// Reads the quick attributes of items [first, last) relative to `folderFd`;
// an item whose read fails keeps no attributes and takes the slow path.
void readQuickAttributes(int folderFd, std::vector<Item>& items, std::vector<char>& quick, size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    if (auto attributes = quickAttributes(folderFd, items[i].name)) {
      items[i].attributes = *attributes;
      quick[i] = 1;
    }
  }
}

void readAllQuickAttributes(int folderFd, std::vector<Item>& items, std::vector<char>& quick) {
  quick.assign(items.size(), 0);
  size_t threads = std::min({kMaxThreads, items.size() / kEntriesPerThread,
                             static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()))});
  if (threads <= 1) return readQuickAttributes(folderFd, items, quick, 0, items.size());
  std::vector<std::jthread> helpers;
  size_t step = (items.size() + threads - 1) / threads;
  for (size_t first = step; first < items.size(); first += step) {
    size_t last = std::min(items.size(), first + step);
    try {
      helpers.emplace_back([&, first, last] { readQuickAttributes(folderFd, items, quick, first, last); });
    } catch (const std::system_error&) {
      // No thread to be had: this range is read here instead.
      readQuickAttributes(folderFd, items, quick, first, last);
    }
  }
  readQuickAttributes(folderFd, items, quick, 0, std::min(step, items.size()));
}

[[nodiscard]] YRLFILEResult<Listing> readListing(const YRLFILEManager& manager, const foundation::URL& directory) {
  // An entry's URL is the directory's path plus "/" and the name, made a
  // file URL; encoding works byte by byte, so its text is the directory's
  // part, encoded once, followed by the encoded name.
  std::string path = directory.path();
  std::string base = path == "/" ? "" : path;
  // The names first, the attributes after, relative to the folder the
  // listing opened (kept open past the walk): interleaving the two kinds of
  // system call costs more than both apart, and apart the attributes can be
  // read in parallel.
  Listing listing;
  int folderFd = -1;
  auto listed = manager.enumerateDirectory(directory, [&](const foundation::DirectoryEntry& entry) {
    if (folderFd < 0 && entry.directoryFd >= 0) folderFd = ::fcntl(entry.directoryFd, F_DUPFD_CLOEXEC, 0);
    // Work in flight (the host's own hidden bodies) is no entry yet.
    if (foundation::isWorkInProgressName(entry.name)) return true;
    listing.items.push_back(Item{std::string(entry.name), entry.isDirectory, {}});
    return true;
  });
  if (!listed) {
    if (folderFd >= 0) ::close(folderFd);
    return std::unexpected(listed.error());
  }
  std::vector<char> quick;
  if (folderFd >= 0) {
    readAllQuickAttributes(folderFd, listing.items, quick);
    ::close(folderFd);
  } else {
    quick.assign(listing.items.size(), 0);
  }
  // Anything the quick read could not describe goes through the library, in
  // listing order, so the first item that fails is the one reported.
  for (size_t i = 0; i < listing.items.size(); ++i) {
    if (quick[i]) continue;
    auto& item = listing.items[i];
    auto slow = manager.getItemAttributes(foundation::URL::fileURLWithPath(base + "/" + item.name, item.isDirectory));
    if (!slow) return std::unexpected(slow.error());
    item.attributes = *slow;
  }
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
