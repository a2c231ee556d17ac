#include "plugins/filesystem/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/error.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/posix_path.h"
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
// Entries read before the answer starts (a folder of up to this many fails
// as a listing read whole would: a plain rejection, before any piece).
constexpr size_t kBatchEntries = 16384;
// Entries a reader takes at a time (about one getdents), and how many such
// chunks may be read ahead of the writer: with the first batch held, about
// 33,000 entries (some 3 MB) however large the folder.
constexpr size_t kChunkEntries = 1024;
constexpr size_t kChunksAhead = 16;
// Reader threads: a few, from the cores this process may run on.
constexpr size_t kMaxReaders = 8;

size_t readerThreads() {
  cpu_set_t cpus;
  size_t cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<size_t>(CPU_COUNT(&cpus))
                                                                 : std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(cores / 2, 1, kMaxReaders);
}

// Entries in listing order with their quick attributes; `readError` is the
// errno of a listing that failed after them.
struct Chunk {
  std::vector<Item> items;
  std::vector<char> quick;
  int readError = 0;
  bool ready = false;
};

// Reads a folder's entries a chunk at a time on a few threads: each takes the
// next names in turn (one stream, so in listing order) and then reads their
// attributes while the next takes its names, so the one serial step, getdents,
// overlaps with the statx calls and with the writing of what came before.
// Each thread reads attributes through a descriptor of its own for the same
// folder (no shared file whose count every call bumps).
class EntryReaders {
 public:
  explicit EntryReaders(DIR* dir) : dir_(dir), fd_(::dirfd(dir)) {}
  ~EntryReaders() {
    {
      dispatch::MutexLock lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    threads_.clear();
    ::closedir(dir_);
  }
  EntryReaders(const EntryReaders&) = delete;
  EntryReaders& operator=(const EntryReaders&) = delete;

  // The next chunk in listing order, attributes read; null once the listing
  // ended. The first chunk is read here; the threads start after it, so a
  // small folder costs none.
  std::unique_ptr<Chunk> next() {
    if (taken_ == 1) startThreads();
    dispatch::MutexLock lock(mutex_);
    for (;;) {
      if (!window_.empty() && window_.front()->ready) {
        auto chunk = std::move(window_.front());
        window_.pop_front();
        ++taken_;
        room_.notify_one();
        return chunk;
      }
      if (window_.empty() && ended_) return nullptr;  // lostError() says whether it failed
      if (threads_.empty()) {
        lock.whileUnlocked([&] { readOne(fd_); });
      } else {
        lock.wait(ready_);
      }
    }
  }

  // The errno of a failure that came with no chunk (see next()); 0 if none.
  int lostError() {
    dispatch::MutexLock lock(mutex_);
    return lostError_;
  }

 private:
  void startThreads() {
    {
      dispatch::MutexLock lock(mutex_);
      if (ended_) return;
    }
    for (size_t n = readerThreads(); threads_.size() < n;) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::exception&) {
        break;  // no thread (or no memory for one): fewer readers, or the writer reads for itself
      }
    }
  }

  void run() {
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (readOne(fd >= 0 ? fd : fd_)) {
    }
    if (fd >= 0) ::close(fd);
  }

  // Takes the next names and reads their attributes through `statFd`; false
  // once the listing has ended or the readers stop.
  bool readOne(int statFd) {
    Chunk* chunk = nullptr;
    try {
      {
        dispatch::MutexLock reading(readMutex_);
        {
          dispatch::MutexLock lock(mutex_);
          while (!stopping_ && !ended_ && window_.size() >= kChunksAhead) lock.wait(room_);
          if (stopping_ || ended_) return false;
          window_.push_back(std::make_unique<Chunk>());
          chunk = window_.back().get();
        }
        if (readNames(*chunk)) {
          dispatch::MutexLock lock(mutex_);
          ended_ = true;
        }
      }
      readAttributes(statFd, *chunk);
    } catch (const std::bad_alloc&) {
      // Out of memory: the listing fails here rather than end short.
      {
        dispatch::MutexLock lock(mutex_);
        ended_ = true;
        if (chunk) {
          chunk->items.clear();
          chunk->quick.clear();
          chunk->readError = ENOMEM;
          chunk->ready = true;
        } else {
          lostError_ = ENOMEM;
        }
      }
      room_.notify_all();
      ready_.notify_one();
      return false;
    }
    {
      dispatch::MutexLock lock(mutex_);
      chunk->ready = true;
    }
    ready_.notify_one();
    return true;
  }

  // The next names into `chunk`; true when the listing ended (or failed).
  bool readNames(Chunk& chunk) REQUIRES(readMutex_) {
    chunk.items.reserve(kChunkEntries);
    errno = 0;
    while (chunk.items.size() < kChunkEntries) {
      struct dirent* entry = ::readdir(dir_);
      if (!entry) {
        chunk.readError = errno;
        return true;
      }
      std::string_view name = entry->d_name;
      // Work in flight (the host's own hidden bodies) is no entry yet.
      if (name == "." || name == ".." || foundation::isWorkInProgressName(name)) {
        errno = 0;
        continue;
      }
      bool isDirectory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        isDirectory = ::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      chunk.items.push_back(Item{std::string(name), isDirectory, {}});
      errno = 0;
    }
    return false;
  }

  static void readAttributes(int statFd, Chunk& chunk) {
    chunk.quick.assign(chunk.items.size(), 0);
    for (size_t i = 0; i < chunk.items.size(); ++i) {
      if (auto attributes = quickAttributes(statFd, chunk.items[i].name)) {
        chunk.items[i].attributes = *attributes;
        chunk.quick[i] = 1;
      }
    }
  }

  DIR* const dir_ PT_GUARDED_BY(readMutex_);
  const int fd_;
  // Held by the reader taking names, so chunks stand in listing order.
  dispatch::Mutex readMutex_;
  dispatch::Mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::unique_ptr<Chunk>> window_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Why the listing ended when no chunk could hold it (0: it did not fail).
  int lostError_ GUARDED_BY(mutex_) = 0;
  // The writer's own (next() is called from one thread at a time).
  size_t taken_ = 0;
  std::vector<std::jthread> threads_;
};

// The listing read as it is written: the library opens and checks the folder
// (every error of the open comes before any piece); the entries are then read
// from a descriptor of that same folder a chunk at a time, so memory stays
// that of a few chunks however many entries there are. The first batch is
// read before the answer starts, so its failures are plain rejections as
// before; a failure after it ends the text with it, and the call is that
// rejection.
class StreamedListing final : public StreamedText {
 public:
  using Describe = std::function<StreamedText::Failure(const YRLFILEFailure&)>;
  StreamedListing(const YRLFILEManager& manager, const foundation::URL& directory, DIR* dir, Describe describe)
      : manager_(manager), describe_(std::move(describe)), listingPath_(directory.path()) {
    if (dir) readers_ = std::make_unique<EntryReaders>(dir);
    base_ = listingPath_ == "/" ? "" : listingPath_;
    format_.prefix = foundation::URL::fileURLWithPath(base_ + "/").absoluteString();
  }
  StreamedListing(const StreamedListing&) = delete;
  StreamedListing& operator=(const StreamedListing&) = delete;

  // Reads the first batch; its failure, if any.
  std::optional<YRLFILEFailure> start() {
    for (size_t held = 0; held < kBatchEntries && !failed_;) {
      auto chunk = readChunk();
      if (!chunk) break;
      held += chunk->items.size();
      pending_.push_back(std::move(chunk));
    }
    return failed_;
  }

  bool next(std::string& out) override {
    if (done_) return false;
    if (!opened_) {
      out += '[';
      opened_ = true;
    }
    while (out.size() < kPieceBytes) {
      if (at_ == size() && !refill()) break;
      if (written_++ != 0) out += ',';
      format_.appendJson(chunk_->items[at_++], out, uri_);
    }
    if (at_ == size() && (failed_ || ended_)) {
      if (!failed_) out += ']';
      done_ = true;
    }
    return true;
  }
  std::optional<Failure> failure() const override {
    if (!failed_) return std::nullopt;
    return describe_(*failed_);
  }
  bool isJson() const override { return true; }
  ScriptObject value() override {
    ScriptObject files = ScriptObject::array();
    auto& list = files.get_ref<ScriptObject::array_t&>();
    do {
      for (; at_ < size(); ++at_) {
        auto& item = chunk_->items[at_];
        std::string uri;
        uri.reserve(format_.prefix.size() + item.name.size() + 8);
        format_.appendUri(item, uri);
        list.push_back(entryObject(std::move(item.name), std::move(uri), item.attributes));
      }
    } while (refill());
    done_ = true;
    return files;
  }

 private:
  size_t size() const { return chunk_ ? chunk_->items.size() : 0; }

  // Replaces the chunk being written with the next one that has entries;
  // false when none is left or the read failed (failed_ then says why).
  bool refill() {
    for (;;) {
      chunk_.reset();
      at_ = 0;
      if (ended_ || failed_) return false;
      if (pending_.empty()) {
        chunk_ = readChunk();
      } else {
        chunk_ = std::move(pending_.front());
        pending_.pop_front();
      }
      if (!chunk_) {
        ended_ = true;
        return false;
      }
      if (!chunk_->items.empty()) return true;
    }
  }

  // The next chunk with every entry described, or null at the end. Anything
  // the quick read could not describe goes through the library, in listing
  // order, so the first item that fails is the one reported: the chunk then
  // ends before it, and failed_ says why.
  std::unique_ptr<Chunk> readChunk() {
    if (!readers_) return nullptr;
    auto chunk = readers_->next();
    if (!chunk) {
      if (int error = readers_->lostError())
        failed_ =
            YRLFILEFailure(foundation::posixError("Couldn't list", foundation::printablePath(listingPath_), error));
      return nullptr;
    }
    for (size_t i = 0; i < chunk->items.size(); ++i) {
      if (chunk->quick[i]) continue;
      auto& item = chunk->items[i];
      auto slow =
          manager_.getItemAttributes(foundation::URL::fileURLWithPath(base_ + "/" + item.name, item.isDirectory));
      if (!slow) {
        chunk->items.resize(i);
        failed_ = slow.error();
        return chunk;
      }
      item.attributes = *slow;
    }
    if (chunk->readError)
      failed_ = YRLFILEFailure(
          foundation::posixError("Couldn't list", foundation::printablePath(listingPath_), chunk->readError));
    return chunk;
  }

  const YRLFILEManager& manager_;
  Describe describe_;
  std::string listingPath_;
  std::string base_;
  Listing format_;
  std::unique_ptr<EntryReaders> readers_;
  std::deque<std::unique_ptr<Chunk>> pending_;
  std::unique_ptr<Chunk> chunk_;
  std::string uri_;
  size_t at_ = 0;
  size_t written_ = 0;
  bool opened_ = false;
  bool ended_ = false;
  bool done_ = false;
  std::optional<YRLFILEFailure> failed_;
};

}  // namespace

YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager, const foundation::URL& directory) {
  auto listing = readListing(manager, directory);
  if (!listing) return std::unexpected(listing.error());
  return listing->objects();
}

YRLFILEResult<std::shared_ptr<StreamedText>> streamedDirectoryEntries(
    const YRLFILEManager& manager, const foundation::URL& directory,
    std::function<StreamedText::Failure(const YRLFILEFailure&)> describe) {
  if (!describe) describe = [](const YRLFILEFailure& f) { return StreamedText::Failure{description(f), std::nullopt}; };
  // The library's walk does every check and opens the folder; at its first
  // entry the folder is opened again through that descriptor (the same
  // folder, nothing resolved by name) and the walk stops. A folder the walk
  // finds empty leaves no descriptor: its listing is empty.
  DIR* dir = nullptr;
  int openError = 0;
  auto opened = manager.enumerateDirectory(directory, [&](const foundation::DirectoryEntry& entry) {
    int fd = entry.directoryFd >= 0 ? ::openat(entry.directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd >= 0 && !(dir = ::fdopendir(fd))) {
      openError = errno;
      ::close(fd);
    } else if (fd < 0) {
      openError = entry.directoryFd >= 0 ? errno : EBADF;
    }
    return false;
  });
  if (!opened) return std::unexpected(opened.error());
  if (openError)
    return std::unexpected(YRLFILEFailure(
        foundation::posixError("Couldn't list", foundation::printablePath(directory.path()), openError)));
  auto listing = std::make_shared<StreamedListing>(manager, directory, dir, std::move(describe));
  if (auto failed = listing->start()) return std::unexpected(*failed);
  return listing;
}
