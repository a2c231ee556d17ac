// YRLFILEManager: the filesystem library's entry point beneath the Filesystem
// plugin. It resolves page-given paths against five directory roots (with a
// containment test that resolves links and ".."), and reads, writes, appends,
// deletes, inspects, renames, copies and lists items at URLs. A value holding
// only the platform file manager it works through; every operation runs to
// completion on the caller's thread and returns its result or a YRLFILEFailure
// (a library error with its exact message, or a platform error unchanged).
//
//   YRLFILEManager manager;  // the shared platform file manager
//   auto url = manager.getFileURL("notes/a.txt", YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
//   if (!url) return reject(description(url.error()));
//   auto contents = manager.readEntireFile(*url, YRLFILEEncoding::string(YRLFILEStringEncoding::utf8));
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystemlib/yrl_file_chunk_publisher.h"
#include "filesystemlib/yrl_file_errors.h"
#include "filesystemlib/yrl_file_types.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/rooted_directory.h"
#include "platform/foundation/url.h"

template <class T>
using YRLFILEResult = std::expected<T, YRLFILEFailure>;

// The file-level half of the manager.
class YRLFILEFileManager {
 public:
  virtual ~YRLFILEFileManager() = default;

  // Offset 0 or below reads from the start, length 0 or below to the end; a
  // positive offset or length makes a ranged read, whose text is decoded here
  // (cantDecodeData). A whole-file text read that does not decode fails with
  // the platform's error instead.
  [[nodiscard]] virtual YRLFILEResult<YRLFILEEncodingValueMapper> readEntireFile(const foundation::URL& atURL,
                                                                                 const YRLFILEEncoding& withEncoding,
                                                                                 int64_t andOffset,
                                                                                 int64_t andLength) const = 0;
  [[nodiscard]] YRLFILEResult<YRLFILEEncodingValueMapper> readEntireFile(const foundation::URL& atURL,
                                                                         const YRLFILEEncoding& withEncoding) const {
    return readEntireFile(atURL, withEncoding, 0, -1);
  }
  // Checks that the file exists and returns a publisher; the file is opened
  // when a subscriber attaches. The chunk size is used unchanged.
  [[nodiscard]] virtual YRLFILEResult<std::shared_ptr<YRLFILEChunkPublisher>> readFileInChunks(
      const foundation::URL& atURL, const YRLFILEEncoding& withEncoding, int64_t andChunkSize, int64_t andOffset,
      int64_t andLength) const = 0;
  [[nodiscard]] YRLFILEResult<std::shared_ptr<YRLFILEChunkPublisher>> readFileInChunks(
      const foundation::URL& atURL, const YRLFILEEncoding& withEncoding, int64_t andChunkSize) const {
    return readFileInChunks(atURL, withEncoding, andChunkSize, 0, -1);
  }
  // directory(type): the root with the path appended, normalised, and proven
  // to stay inside the root (pathEscapesDirectory). raw: a URL with a scheme,
  // or a file-system path, normalised. The item need not exist.
  [[nodiscard]] virtual YRLFILEResult<foundation::URL> getFileURL(const std::string& atPath,
                                                                  const YRLFILESearchPath& withSearchPath) const = 0;
  // Removes a file, or a directory with everything in it.
  [[nodiscard]] virtual YRLFILEResult<void> deleteFile(const foundation::URL& atURL) const = 0;
  // Writes text in its encoding or bytes, replacing an existing file; creates
  // missing parent folders only when asked (else missingParentFolder).
  [[nodiscard]] virtual YRLFILEResult<void> saveFile(const foundation::URL& atURL,
                                                     const YRLFILEEncodingValueMapper& withEncodingAndData,
                                                     bool includeIntermediateDirectories) const = 0;
  // Adds the bytes at the end of an existing file, or saves a missing one.
  [[nodiscard]] virtual YRLFILEResult<void> appendData(const YRLFILEEncodingValueMapper& value,
                                                       const foundation::URL& atURL,
                                                       bool includeIntermediateDirectories) const = 0;
  // Attributes of the item itself (a final link is not followed).
  [[nodiscard]] virtual YRLFILEResult<YRLFILEItemAttributeModel> getItemAttributes(
      const foundation::URL& atURL) const = 0;
  // Both replace an existing destination file; an existing destination
  // directory makes them fail. The same URL twice does nothing.
  [[nodiscard]] virtual YRLFILEResult<void> renameItem(const foundation::URL& fromURL,
                                                       const foundation::URL& toURL) const = 0;
  [[nodiscard]] virtual YRLFILEResult<void> copyItem(const foundation::URL& fromURL,
                                                     const foundation::URL& toURL) const = 0;
};

// The directory half of the manager.
class YRLFILEDirectoryManager {
 public:
  virtual ~YRLFILEDirectoryManager() = default;
  // Refuses an existing item (alreadyExists, also when recursive) and a
  // missing parent unless recursive (missingParentFolder).
  [[nodiscard]] virtual YRLFILEResult<void> createDirectory(const foundation::URL& atURL,
                                                            bool includeIntermediateDirectories) const = 0;
  // Without recursion refuses a directory holding any entry, hidden ones
  // included (notEmpty).
  [[nodiscard]] virtual YRLFILEResult<void> removeDirectory(const foundation::URL& atURL,
                                                            bool includeIntermediateDirectories) const = 0;
  // Direct entries, hidden ones included, in the file system's order;
  // sub-directories carry a trailing slash.
  [[nodiscard]] virtual YRLFILEResult<std::vector<foundation::URL>> listDirectory(
      const foundation::URL& atURL) const = 0;
};

class YRLFILEManager final : public YRLFILEFileManager, public YRLFILEDirectoryManager {
 public:
  explicit YRLFILEManager(
      std::shared_ptr<foundation::FileManager> fileManager = foundation::FileManager::defaultManager())
      : fileManager(std::move(fileManager)) {}

  using YRLFILEFileManager::readEntireFile;
  using YRLFILEFileManager::readFileInChunks;

  [[nodiscard]] YRLFILEResult<YRLFILEEncodingValueMapper> readEntireFile(const foundation::URL& atURL,
                                                                         const YRLFILEEncoding& withEncoding,
                                                                         int64_t andOffset,
                                                                         int64_t andLength) const override;
  [[nodiscard]] YRLFILEResult<std::shared_ptr<YRLFILEChunkPublisher>> readFileInChunks(
      const foundation::URL& atURL, const YRLFILEEncoding& withEncoding, int64_t andChunkSize, int64_t andOffset,
      int64_t andLength) const override;
  [[nodiscard]] YRLFILEResult<foundation::URL> getFileURL(const std::string& atPath,
                                                          const YRLFILESearchPath& withSearchPath) const override;
  [[nodiscard]] YRLFILEResult<void> deleteFile(const foundation::URL& atURL) const override;
  [[nodiscard]] YRLFILEResult<void> saveFile(const foundation::URL& atURL,
                                             const YRLFILEEncodingValueMapper& withEncodingAndData,
                                             bool includeIntermediateDirectories) const override;
  [[nodiscard]] YRLFILEResult<void> appendData(const YRLFILEEncodingValueMapper& value, const foundation::URL& atURL,
                                               bool includeIntermediateDirectories) const override;
  [[nodiscard]] YRLFILEResult<YRLFILEItemAttributeModel> getItemAttributes(const foundation::URL& atURL) const override;
  [[nodiscard]] YRLFILEResult<void> renameItem(const foundation::URL& fromURL,
                                               const foundation::URL& toURL) const override;
  [[nodiscard]] YRLFILEResult<void> copyItem(const foundation::URL& fromURL,
                                             const foundation::URL& toURL) const override;

  [[nodiscard]] YRLFILEResult<void> createDirectory(const foundation::URL& atURL,
                                                    bool includeIntermediateDirectories) const override;
  [[nodiscard]] YRLFILEResult<void> removeDirectory(const foundation::URL& atURL,
                                                    bool includeIntermediateDirectories) const override;
  [[nodiscard]] YRLFILEResult<std::vector<foundation::URL>> listDirectory(const foundation::URL& atURL) const override;
  // listDirectory's entries one at a time, without their URLs, after the
  // same checks and with the same errors; `visit` returns false to stop.
  [[nodiscard]] YRLFILEResult<void> enumerateDirectory(
      const foundation::URL& atURL, const std::function<bool(const foundation::DirectoryEntry&)>& visit) const;

  // The root folder of a directory type (with a trailing slash), or absent.
  // For notSyncedLibrary it also marks the folder as excluded from backup,
  // ignoring any failure (the folder may not exist yet).
  std::optional<foundation::URL> directoryURL(YRLFILEDirectoryType type) const;
  // Trailing slash for directories (and for missing names without an
  // extension), repeated slashes collapsed except the ones after a scheme.
  foundation::URL normalizeURL(const foundation::URL& url) const;
  // The location a file URL really names: links resolved as the kernel
  // resolves them, a missing tail kept as standardised text.
  foundation::URL resolveURL(const foundation::URL& url) const;
  // Succeeds when the resolved candidate is the resolved root or inside it.
  [[nodiscard]] YRLFILEResult<void> ensureContained(const foundation::URL& candidate,
                                                    const foundation::URL& root) const;

  // The largest file a whole read answers: its base64 text must still fit
  // in one string the page can take (the engine's strings stop short of
  // 2 GiB), whatever the host streams on its side.
  static constexpr uint64_t maxWholeReadBytes = uint64_t(1) << 30;

  // The platform file manager every operation goes through.
  std::shared_ptr<foundation::FileManager> fileManager;

  // Where a file URL's item is acted on: the innermost directory root that
  // holds it (opened as a descriptor), or "/" for other paths, and the path
  // beneath that root. Every operation opens its items through it, so a link
  // swapped after getFileURL's check can only fail the call.
  struct Place {
    foundation::RootedDirectory root;
    std::string relative;
    std::string path;  // the decoded path, for messages
  };
  [[nodiscard]] YRLFILEResult<Place> placeOf(const foundation::URL& url) const;
  // The file at `url` opened for reading beneath its root, after the same
  // checks as readEntireFile: fileNotFound, and a clear refusal of anything
  // that is not a regular file (opened without blocking, so a FIFO cannot
  // hold the caller).
  // With `info`, the file's status as the open found it (no second fstat).
  [[nodiscard]] YRLFILEResult<foundation::FileHandle> openFileForReading(const foundation::URL& url,
                                                                         struct stat* info = nullptr) const;
  // The refusal of a whole read of `size` bytes above maxWholeReadBytes.
  [[nodiscard]] static YRLFILEFailure readTooLarge(const std::string& path, uint64_t size);

 private:
  // True when the item is one of the five roots or holds one: such an item
  // is never removed or moved away (the page would lose a whole root).
  bool holdsARoot(const foundation::URL& url) const;
  [[nodiscard]] YRLFILEResult<void> refuseRootRemoval(const foundation::URL& url, const char* operation) const;
  [[nodiscard]] YRLFILEResult<void> moveOrCopy(const foundation::URL& fromURL, const foundation::URL& toURL,
                                               bool copy) const;
  bool exists(const foundation::URL& url) const;
  // normalizeURL with the item's presence and kind already known.
  foundation::URL normalizeURL(const foundation::URL& url, bool present, bool isDirectory) const;
  // ensureContained; `linkFree`, when not empty, is a path just probed to
  // exist without links (see PhysicalPath::probeLinkFree).
  [[nodiscard]] YRLFILEResult<void> ensureContained(const foundation::URL& candidate, const foundation::URL& root,
                                                    const std::string& linkFree) const;
  // The item at `place`, links followed, as an O_PATH descriptor; a failure
  // is fileNotFound (or pathEscapesDirectory when a link now leads out).
  [[nodiscard]] YRLFILEResult<foundation::UniqueFd> probe(const Place& place, const foundation::URL& url) const;
  // True when the item itself is the folder of one of the roots.
  bool isARootFolder(int folderFd, const std::string& name) const;
  [[nodiscard]] YRLFILEResult<void> writeAtomically(const Place& place, std::span<const uint8_t> bytes) const;
};
