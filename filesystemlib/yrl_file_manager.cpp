#include "filesystemlib/yrl_file_manager.h"

#include <unistd.h>

#include <cerrno>

#include "filesystemlib/yrl_scoped_access.h"
#include "platform/foundation/file_contents.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/physical_path.h"

using foundation::URL;

namespace {

std::unexpected<YRLFILEFailure> failure(YRLFILEFailure error) { return std::unexpected(std::move(error)); }

// A run of two or more slashes becomes one, except that a run right after a
// colon keeps its first slash (so "://" stays and ":///" becomes "://").
std::string collapseSlashes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t slash = text.find('/', i);
    if (slash == std::string::npos) slash = text.size();
    out.append(text, i, slash - i);
    if (slash == text.size()) break;
    size_t run = text.find_first_not_of('/', slash);
    if (run == std::string::npos) run = text.size();
    bool afterColon = slash > 0 && text[slash - 1] == ':';
    out += run - slash >= 2 && afterColon ? "//" : "/";
    i = run;
  }
  return out;
}

// True when `path` is `prefix` followed by more components (or nothing), so
// resolving it can continue from the prefix's result. A NUL byte anywhere
// makes the whole path textual, so such a path never continues.
bool extendsByComponents(const std::string& path, const std::string& prefix) {
  if (!path.starts_with(prefix) || path.find('\0') != std::string::npos) return false;
  return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(text.size() + to.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos);
  return out;
}

}  // namespace

bool YRLFILEManager::exists(const URL& url) const { return fileManager->fileExistsAtPath(url.urlPath()); }

std::optional<URL> YRLFILEManager::directoryURL(YRLFILEDirectoryType type) const {
  auto first = [&](foundation::SearchPathDirectory directory) -> std::optional<URL> {
    auto urls = fileManager->URLsForDirectory(directory, foundation::SearchPathDomainMask::user);
    if (urls.empty()) return std::nullopt;
    return urls.front();
  };
  switch (type) {
    case YRLFILEDirectoryType::cache: return first(foundation::SearchPathDirectory::caches);
    case YRLFILEDirectoryType::document: return first(foundation::SearchPathDirectory::documents);
    case YRLFILEDirectoryType::library: return first(foundation::SearchPathDirectory::library);
    case YRLFILEDirectoryType::notSyncedLibrary: {
      auto library = first(foundation::SearchPathDirectory::library);
      if (!library) return std::nullopt;
      URL noCloud = library->appendingPathComponent("NoCloud", true);
      // Fails harmlessly until the folder exists; it takes effect on a later call.
      (void)fileManager->setExcludedFromBackup(noCloud, true);
      return noCloud;
    }
    case YRLFILEDirectoryType::temporary: return fileManager->temporaryDirectory();
  }
  return std::nullopt;
}

URL YRLFILEManager::normalizeURL(const URL& url) const {
  URL out = url;
  bool isDirectory = false;
  bool present = fileManager->fileExistsAtPath(url.urlPath(), &isDirectory);
  const std::string& text = out.absoluteString();
  if ((text.empty() || text.back() != '/') && (isDirectory || (!present && url.pathExtension().empty())))
    out = out.appendingPathComponent("");
  const std::string& before = out.absoluteString();
  std::string s = collapseSlashes(before);
  if (before.find(":///") != std::string::npos) s = replaceAll(s, "://", ":///");
  if (auto parsed = URL::parse(s)) out = std::move(*parsed);
  return out;
}

URL YRLFILEManager::resolveURL(const URL& url) const {
  // Non-file URLs come back unchanged. For file URLs the kernel's own order is
  // used (a link is replaced by its target before a following ".." applies),
  // so the answer matches what a later open() will reach.
  if (!url.isFileURL()) return url.resolvingSymlinksInPath();
  // Resolved locations are reported without a trailing slash.
  return URL::fileURLWithPath(url.resolvingSymlinksInPath().path());
}

YRLFILEResult<void> YRLFILEManager::ensureContained(const URL& candidate, const URL& root) const {
  std::string rootPath, candidatePath;
  std::string rootText = root.urlPath(), candidateText = candidate.urlPath();
  if (root.isFileURL() && candidate.isFileURL() && rootText.starts_with('/') && candidateText.starts_with('/')) {
    // Resolved as resolveURL would, without its URL round trips; a candidate
    // that extends the root shares the root's walk.
    if (extendsByComponents(candidateText, rootText)) {
      auto [resolvedRoot, resolvedCandidate] =
          foundation::PhysicalPath::resolveWithPrefix(candidateText, rootText.size());
      rootPath = resolvedRoot.path();
      candidatePath = resolvedCandidate.path();
    } else {
      rootPath = foundation::PhysicalPath::resolve(rootText).path();
      candidatePath = foundation::PhysicalPath::resolve(candidateText).path();
    }
  } else {
    rootPath = resolveURL(root).urlPath();
    candidatePath = resolveURL(candidate).urlPath();
  }
  std::string rootPrefix = !rootPath.empty() && rootPath.back() == '/' ? rootPath : rootPath + "/";
  if (candidatePath == rootPath || candidatePath.starts_with(rootPrefix)) return {};
  return failure(YRLFILEFileManagerError::pathEscapesDirectory(candidatePath, rootPath));
}

YRLFILEResult<URL> YRLFILEManager::getFileURL(const std::string& atPath,
                                              const YRLFILESearchPath& withSearchPath) const {
  // The kernel would stop at a NUL and name another item than the one checked.
  if (atPath.find('\0') != std::string::npos) return failure(YRLFILEFileManagerError::cantCreateURL(atPath));
  if (auto type = withSearchPath.type()) {
    auto root = directoryURL(*type);
    if (!root) return failure(YRLFILEFileManagerError::directoryNotFound(atPath));
    URL candidate = atPath.empty() ? *root : root->appendingPath(atPath);
    URL result = normalizeURL(candidate);
    if (auto contained = ensureContained(result, *root); !contained) return std::unexpected(contained.error());
    return result;
  }
  if (atPath.empty()) return failure(YRLFILEFileManagerError::cantCreateURL(atPath));
  auto parsed = URL::parse(atPath);
  URL candidate = parsed && parsed->hasScheme() ? *parsed : URL::fileURLWithPath(atPath);
  return normalizeURL(candidate);
}

YRLFILEResult<YRLFILEEncodingValueMapper> YRLFILEManager::readEntireFile(const URL& atURL,
                                                                         const YRLFILEEncoding& withEncoding,
                                                                         int64_t andOffset, int64_t andLength) const {
  if (!exists(atURL)) return failure(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  YRLFILEScopedAccess access(atURL);
  if (andOffset > 0 || andLength > 0) {
    auto handle = foundation::FileHandle::forReadingFromURL(atURL);
    if (!handle) return failure(handle.error());
    if (andOffset > 0) {
      if (auto sought = handle->seekToOffset(static_cast<uint64_t>(andOffset)); !sought) {
        handle->closeFile();
        return failure(sought.error());
      }
    }
    auto bytes = andLength < 1 ? handle->readToEnd() : handle->readUpToCount(static_cast<uint64_t>(andLength));
    handle->closeFile();
    if (!bytes) return failure(bytes.error());
    auto e = withEncoding.stringEncoding();
    if (!e) return YRLFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
    auto text = foundation::decodeText(*bytes, platformEncoding(*e));
    if (!text) return failure(YRLFILEFileManagerError::cantDecodeData(*e));
    return YRLFILEEncodingValueMapper::string(*e, std::move(*text));
  }
  if (auto e = withEncoding.stringEncoding()) {
    auto text = foundation::readStringFromURL(atURL, platformEncoding(*e));
    if (!text) return failure(text.error());
    return YRLFILEEncodingValueMapper::string(*e, std::move(*text));
  }
  auto bytes = foundation::readDataFromURL(atURL);
  if (!bytes) return failure(bytes.error());
  return YRLFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
}

YRLFILEResult<std::shared_ptr<YRLFILEChunkPublisher>> YRLFILEManager::readFileInChunks(
    const URL& atURL, const YRLFILEEncoding& withEncoding, int64_t andChunkSize, int64_t andOffset,
    int64_t andLength) const {
  if (!exists(atURL)) return failure(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  YRLFILEScopedAccess access(atURL);
  return std::make_shared<YRLFILEChunkPublisher>(atURL, andChunkSize, withEncoding, andOffset, andLength);
}

bool YRLFILEManager::holdsARoot(const URL& url) const {
  if (!url.isFileURL()) return false;
  std::string item = resolveURL(url).urlPath();
  for (auto type : {YRLFILEDirectoryType::cache, YRLFILEDirectoryType::document, YRLFILEDirectoryType::library,
                    YRLFILEDirectoryType::notSyncedLibrary, YRLFILEDirectoryType::temporary}) {
    auto root = directoryURL(type);
    if (!root) continue;
    std::string rootPath = resolveURL(*root).urlPath();
    if (rootPath == item || item == "/" || rootPath.starts_with(item + "/")) return true;
  }
  return false;
}

YRLFILEResult<void> YRLFILEManager::refuseRootRemoval(const URL& url, const char* operation) const {
  if (!holdsARoot(url)) return {};
  return failure(foundation::posixError(operation, url.urlPath(), EPERM));
}

YRLFILEResult<void> YRLFILEManager::deleteFile(const URL& atURL) const {
  if (!exists(atURL)) return failure(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  if (auto kept = refuseRootRemoval(atURL, "Couldn't remove"); !kept) return kept;
  YRLFILEScopedAccess access(atURL);
  if (auto removed = fileManager->removeItemAtURL(atURL); !removed) return failure(removed.error());
  return {};
}

YRLFILEResult<void> YRLFILEManager::saveFile(const URL& atURL, const YRLFILEEncodingValueMapper& withEncodingAndData,
                                             bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  URL parent = atURL.deletingLastPathComponent();
  if (!exists(parent)) {
    if (!includeIntermediateDirectories) return failure(YRLFILEFileManagerError::missingParentFolder());
    YRLFILEScopedAccess parentAccess(parent);
    if (auto made = createDirectory(parent, true); !made) return made;
  }
  // Written beside the file and renamed over it, so a write that fails
  // part-way (a full disk, a size limit) leaves no partial or emptied file.
  std::expected<void, foundation::Error> written;
  if (const auto* text = withEncodingAndData.asString()) {
    written = foundation::writeString(text->value, atURL, platformEncoding(text->encoding), true);
  } else {
    written = foundation::writeData(withEncodingAndData.asByteBuffer()->value, atURL, true);
  }
  if (!written) return failure(written.error());
  return {};
}

YRLFILEResult<void> YRLFILEManager::appendData(const YRLFILEEncodingValueMapper& value, const URL& atURL,
                                               bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  if (!exists(atURL)) return saveFile(atURL, value, includeIntermediateDirectories);
  foundation::Data encoded;
  const foundation::Data* bytes;
  if (const auto* text = value.asString()) {
    auto converted = foundation::encodeText(text->value, platformEncoding(text->encoding));
    if (!converted) return failure(YRLFILEFileManagerError::cantDecodeData(text->encoding));
    encoded = std::move(*converted);
    bytes = &encoded;
  } else {
    bytes = &value.asByteBuffer()->value;
  }
  auto handle = foundation::FileHandle::forWritingToURL(atURL);
  if (!handle) return failure(handle.error());
  auto end = handle->seekToEnd();
  if (!end) return failure(end.error());
  if (auto written = handle->write(*bytes); !written) {
    // Cut back what part of the append got in, so the file is as it was.
    (void)::ftruncate(handle->fileDescriptor(), static_cast<off_t>(*end));
    return failure(written.error());
  }
  if (auto closed = handle->close(); !closed) return failure(closed.error());
  return {};
}

YRLFILEResult<YRLFILEItemAttributeModel> YRLFILEManager::getItemAttributes(const URL& atURL) const {
  if (!exists(atURL)) return failure(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  YRLFILEScopedAccess access(atURL);
  auto attributes = fileManager->attributesOfItemAtPath(atURL.urlPath());
  if (!attributes) return failure(attributes.error());
  return YRLFILEItemAttributeModel::create(*attributes);
}

YRLFILEResult<void> YRLFILEManager::moveOrCopy(const URL& fromURL, const URL& toURL, bool copy) const {
  if (!exists(fromURL)) return failure(YRLFILEFileManagerError::fileNotFound(fromURL.urlPath()));
  YRLFILEScopedAccess fromAccess(fromURL);
  if (fromURL == toURL) return {};
  if (!copy) {
    if (auto kept = refuseRootRemoval(fromURL, "Couldn't move"); !kept) return kept;
  }
  bool isDirectory = false;
  bool present = fileManager->fileExistsAtPath(toURL.urlPath(), &isDirectory);
  YRLFILEScopedAccess toAccess(toURL);
  if (present && !isDirectory) {
    YRLFILEScopedAccess deleteAccess(toURL);
    if (auto removed = deleteFile(toURL); !removed) return removed;
  }
  auto done = copy ? fileManager->copyItemAtURL(fromURL, toURL) : fileManager->moveItemAtURL(fromURL, toURL);
  if (!done) return failure(done.error());
  return {};
}

YRLFILEResult<void> YRLFILEManager::renameItem(const URL& fromURL, const URL& toURL) const {
  return moveOrCopy(fromURL, toURL, false);
}

YRLFILEResult<void> YRLFILEManager::copyItem(const URL& fromURL, const URL& toURL) const {
  return moveOrCopy(fromURL, toURL, true);
}
