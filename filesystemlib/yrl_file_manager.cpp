#include "filesystemlib/yrl_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesystemlib/yrl_file_tree.h"
#include "filesystemlib/yrl_scoped_access.h"
#include "platform/foundation/file_contents.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/path_containment.h"
#include "platform/foundation/physical_path.h"
#include "platform/foundation/posix_path.h"

using foundation::ContainedPath;
using foundation::RootedDirectory;
using foundation::UniqueFd;
using foundation::URL;

namespace {

// Lets one return statement fit results that carry different value types.
std::unexpected<YRLFILEFailure> failure(YRLFILEFailure error) { return std::unexpected(std::move(error)); }

// A run of two or more slashes becomes one, except right after a colon, where
// "://" stays and a longer run becomes ":///". Each run is repaired on its
// own: restoring every "://" once any ":///" was seen would also turn an
// unrelated "://" (the scheme's, say) into ":///", and the result would not
// be a fixed point.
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
    size_t length = run - slash;
    out += !afterColon || length < 2 ? "/" : length == 2 ? "//" : "///";
    i = run;
  }
  return out;
}

// The item a path names, as stat(2) is given it.
std::string withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

bool YRLFILEManager::exists(const URL& url) const { return fileManager->fileExistsAtPath(url.urlPath()); }

// Gives the folder for a search type, or nothing when the platform lists none. The folder need not
// exist yet.
std::optional<URL> YRLFILEManager::directoryURL(YRLFILEDirectoryType type) const {
  // Takes the first URL of the user's domain and guards against an empty list.
  auto first = [&](foundation::SearchPathDirectory directory) -> std::optional<URL> {
    auto urls = fileManager->URLsForDirectory(directory, foundation::SearchPathDomainMask::user);
    if (urls.empty()) return std::nullopt;
    return urls.front();
  };
  switch (type) {
    case YRLFILEDirectoryType::cache:
      return first(foundation::SearchPathDirectory::caches);
    case YRLFILEDirectoryType::document:
      return first(foundation::SearchPathDirectory::documents);
    case YRLFILEDirectoryType::library:
      return first(foundation::SearchPathDirectory::library);
    case YRLFILEDirectoryType::notSyncedLibrary: {
      auto library = first(foundation::SearchPathDirectory::library);
      if (!library) return std::nullopt;
      // The folder is only named here, not created.
      URL noCloud = library->appendingPathComponent("NoCloud", true);
      // Fails harmlessly until the folder exists; it takes effect on a later call.
      (void)fileManager->setExcludedFromBackup(noCloud, true);
      return noCloud;
    }
    case YRLFILEDirectoryType::temporary:
      return fileManager->temporaryDirectory();
  }
  return std::nullopt;
}

URL YRLFILEManager::normalizeURL(const URL& url) const {
  bool isDirectory = false;
  bool present = fileManager->fileExistsAtPath(url.urlPath(), &isDirectory);
  return normalizeURL(url, present, isDirectory);
}

URL YRLFILEManager::normalizeURL(const URL& url, bool present, bool isDirectory) const {
  URL out = url;
  const std::string& text = out.absoluteString();
  if ((text.empty() || text.back() != '/') && (isDirectory || (!present && url.pathExtension().empty())))
    out = out.appendingPathComponent("");
  const std::string& before = out.absoluteString();
  std::string s = collapseSlashes(before);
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
  return ensureContained(candidate, root, std::string());
}

YRLFILEResult<void> YRLFILEManager::ensureContained(const URL& candidate, const URL& root,
                                                    const std::string& linkFree) const {
  std::string rootPath, candidatePath;
  std::string rootText = root.urlPath(), candidateText = candidate.urlPath();
  if (root.isFileURL() && candidate.isFileURL() && rootText.starts_with('/') && candidateText.starts_with('/')) {
    // Resolved as resolveURL would, without its URL round trips; a candidate
    // that extends the root shares the root's walk. A NUL byte anywhere makes
    // the whole path textual, so such a path never shares it.
    if (candidateText.find('\0') == std::string::npos && candidateText.starts_with(rootText) &&
        ContainedPath(rootText).holds(candidateText)) {
      // A candidate just probed to exist without links needs no walk: the
      // walk would meet no link, so its answer is the text's.
      bool known = !linkFree.empty() && withoutTrailingSlashes(candidateText) == linkFree;
      auto [resolvedRoot, resolvedCandidate] =
          known ? foundation::PhysicalPath::resolveLinkFreeWithPrefix(candidateText, rootText.size())
                : foundation::PhysicalPath::resolveWithPrefix(candidateText, rootText.size());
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
  if (ContainedPath(rootPath).holds(candidatePath)) return {};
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
    // One open refusing every link answers both normalizeURL's question (is
    // it there, a folder?) and, when it succeeds, the containment walk's; a
    // link or an odd error leaves both to their usual checks.
    std::string item = withoutTrailingSlashes(candidate.urlPath());
    auto probe = foundation::PhysicalPath::probeLinkFree(item);
    bool linkFree = probe.kind == foundation::PhysicalPath::Probe::linkFree;
    bool present = linkFree, isDirectory = probe.isDirectory;
    if (probe.kind == foundation::PhysicalPath::Probe::unknown)
      present = fileManager->fileExistsAtPath(candidate.urlPath(), &isDirectory);
    URL result = normalizeURL(candidate, present, isDirectory);
    if (auto contained = ensureContained(result, *root, linkFree ? item : std::string()); !contained)
      return std::unexpected(contained.error());
    return result;
  }
  if (atPath.empty()) return failure(YRLFILEFileManagerError::cantCreateURL(atPath));
  auto parsed = URL::parse(atPath);
  URL candidate = parsed && parsed->hasScheme() ? *parsed : URL::fileURLWithPath(atPath);
  // Only a file URL names a file; an http URL's path is not a local path.
  if (!candidate.isFileURL()) return failure(YRLFILEFileManagerError::cantCreateURL(atPath));
  return normalizeURL(candidate);
}

namespace {

// The error number is a parameter so that errno is read at the call, before building the message
// can change it.
std::unexpected<YRLFILEFailure> posixFailure(const char* op, const std::string& path, int err) {
  return failure(foundation::posixError(op, foundation::printablePath(path), err));
}

// Only the quotes around " to " are added here, which counts on posixError putting the outer pair
// round the text.
std::unexpected<YRLFILEFailure> pairFailure(const char* op, const std::string& a, const std::string& b, int err) {
  return failure(
      foundation::posixError(op, foundation::printablePath(a) + "' to '" + foundation::printablePath(b), err));
}

// FIFOs, terminals, devices and sockets are refused before any read: they
// may block for ever or never end.
std::unexpected<YRLFILEFailure> notRegular(const char* op, const std::string& path, mode_t mode) {
  // A folder gets the usual platform error; other kinds get a message of their own, as EINVAL
  // alone would not explain the refusal.
  if (S_ISDIR(mode)) return posixFailure(op, path, EISDIR);
  return failure(
      foundation::Error{foundation::kPosixErrorDomain, EINVAL,
                        std::string(op) + " '" + foundation::printablePath(path) + "': it is not a regular file"});
}

std::unexpected<YRLFILEFailure> tooLarge(const std::string& path, uint64_t size) {
  return std::unexpected(YRLFILEManager::readTooLarge(path, size));
}

// The byte order of a UTF-16 file, from its first two bytes (little-endian
// without a mark).
bool fileIsBigEndian(int fd) {
  uint8_t mark[2];
  // pread leaves the file position alone, so this can be called between reads. A file shorter than
  // two bytes counts as little-endian.
  ssize_t n = ::pread(fd, mark, 2, 0);
  return n == 2 && foundation::utf16ByteOrderMark(mark).value_or(false);
}

// A range that starts inside a UTF-16 file has no mark of its own, so the byte order comes from
// the start of the file through fd. A range from the start holds the mark, and decodeText is left
// to deal with it.
std::optional<std::string> decodeRange(const foundation::Data& bytes, YRLFILEStringEncoding e, int fd, bool fromStart) {
  if (e == YRLFILEStringEncoding::utf16 && !fromStart) return foundation::decodeUtf16(bytes, fileIsBigEndian(fd));
  return foundation::decodeText(bytes, platformEncoding(e));
}

}  // namespace

YRLFILEResult<YRLFILEManager::Place> YRLFILEManager::placeOf(const URL& url) const {
  std::string path = url.path();
  if (!url.isFileURL() || !foundation::isUsablePath(path) || !path.starts_with('/'))
    return failure(YRLFILEFileManagerError::fileNotFound(url.urlPath()));
  // The innermost root holding the item once "." and ".." are applied as
  // text, whose own text begins the path: rooted calls name their root's
  // folder, so the relative part is what the page gave beneath it.
  std::string standard = url.standardized().path();
  std::vector<std::string> roots;
  auto add = [&](const std::optional<URL>& root) {
    if (root && root->isFileURL()) roots.push_back(root->path());
  };
  auto first = [&](foundation::SearchPathDirectory directory) -> std::optional<URL> {
    auto urls = fileManager->URLsForDirectory(directory, foundation::SearchPathDomainMask::user);
    if (urls.empty()) return std::nullopt;
    return urls.front();
  };
  add(first(foundation::SearchPathDirectory::caches));
  add(first(foundation::SearchPathDirectory::documents));
  auto library = first(foundation::SearchPathDirectory::library);
  add(library);
  if (library) add(library->appendingPathComponent("NoCloud", true));
  add(fileManager->temporaryDirectory());
  std::string best = "/";
  for (const auto& root : roots)
    if (root.size() > best.size() && ContainedPath(root).holds(standard) && ContainedPath(root).holds(path))
      best = root;
  // A root not made yet is held by its nearest existing folder.
  for (std::string rootText = best;;) {
    auto opened = RootedDirectory::open(rootText);
    if (opened) {
      if (auto relative = opened->relativePathOf(path)) return Place{std::move(*opened), std::move(*relative), path};
    }
    if (rootText == "/") return posixFailure("Couldn't open", path, opened ? EINVAL : opened.error());
    auto slash = rootText.rfind('/');
    rootText = slash == 0 ? "/" : rootText.substr(0, slash);
  }
}

// Tells whether the item can be reached beneath its root. O_PATH opens it without read access, so
// it needs no read permission and does not block on a FIFO.
YRLFILEResult<UniqueFd> YRLFILEManager::probe(const Place& place, const URL& url) const {
  auto fd = place.root.openBeneath(place.relative, O_PATH);
  if (fd) return std::move(*fd);
  if (fd.error() == EXDEV) return failure(YRLFILEFileManagerError::pathEscapesDirectory(place.path, place.root.path()));
  // Failures other than an escape, a denied folder on the way included, are reported as not found.
  // appendData relies on this case to switch to saving.
  return failure(YRLFILEFileManagerError::fileNotFound(url.urlPath()));
}

// Compares device and inode numbers, so a root is recognized however its path is spelled.
bool YRLFILEManager::isARootFolder(int folderFd, const std::string& name) const {
  struct stat item;
  // A link to a root is not a root: the link can go while the folder stays.
  if (fstatat(folderFd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(item.st_mode)) return false;
  for (auto type : {YRLFILEDirectoryType::cache, YRLFILEDirectoryType::document, YRLFILEDirectoryType::library,
                    YRLFILEDirectoryType::temporary}) {
    auto root = directoryURL(type);
    struct stat st;
    // stat follows links here, so a root reached through a link is compared by the folder it leads
    // to.
    if (root && ::stat(root->path().c_str(), &st) == 0 && st.st_dev == item.st_dev && st.st_ino == item.st_ino)
      return true;
  }
  // Looked up by hand, because directoryURL for the not-synced type would also set the backup
  // flag.
  if (auto library = directoryURL(YRLFILEDirectoryType::library)) {
    struct stat st;
    std::string noCloud = library->path() + "/NoCloud";
    if (::stat(noCloud.c_str(), &st) == 0 && st.st_dev == item.st_dev && st.st_ino == item.st_ino) return true;
  }
  return false;
}

YRLFILEFailure YRLFILEManager::readTooLarge(const std::string& path, uint64_t size) {
  return foundation::Error{foundation::kPosixErrorDomain, EFBIG,
                           "Couldn't read '" + foundation::printablePath(path) + "': its " + std::to_string(size) +
                               " bytes are more than one answer can carry (" + std::to_string(maxWholeReadBytes >> 20) +
                               " MiB); read it in chunks"};
}

YRLFILEResult<foundation::FileHandle> YRLFILEManager::openFileForReading(const URL& url, struct stat* info) const {
  auto place = placeOf(url);
  if (!place) return std::unexpected(place.error());
  // Non-blocking: opening a FIFO must not wait for a writer. Opened at once
  // (the same resolution beneath the root as the probe's); only a failure
  // asks the probe which one it is, so the errors are those of probing first.
  auto fd = place->root.openBeneath(place->relative, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (auto found = probe(*place, url); !found) return std::unexpected(found.error());
    return posixFailure("Couldn't open", place->path, fd.error());
  }
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return posixFailure("Couldn't read", place->path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular("Couldn't read", place->path, st.st_mode);
  if (info) *info = st;
  return foundation::FileHandle::adopt(fd->release(), place->path);
}

YRLFILEResult<YRLFILEEncodingValueMapper> YRLFILEManager::readEntireFile(const URL& atURL,
                                                                         const YRLFILEEncoding& withEncoding,
                                                                         int64_t andOffset, int64_t andLength) const {
  struct stat st;
  auto opened = openFileForReading(atURL, &st);
  if (!opened) return std::unexpected(opened.error());
  YRLFILEScopedAccess access(atURL);
  auto& handle = *opened;
  std::string path = atURL.path();
  uint64_t size = static_cast<uint64_t>(st.st_size);
  int raw = handle.fileDescriptor();
  auto e = withEncoding.stringEncoding();
  if (andOffset > 0 || andLength > 0) {
    uint64_t start = andOffset > 0 ? static_cast<uint64_t>(andOffset) : 0;
    uint64_t left = start < size ? size - start : 0;
    uint64_t wanted = andLength < 1 ? left : std::min(left, static_cast<uint64_t>(andLength));
    if (wanted > maxWholeReadBytes) return tooLarge(path, wanted);
    foundation::Data bytes;
    // An offset at or past the end reads nothing, however large it is.
    if (start < size) {
      if (start > 0) {
        if (auto sought = handle.seekToOffset(start); !sought) return failure(sought.error());
      }
      auto read = handle.readUpToCount(andLength < 1 ? maxWholeReadBytes + 1 : wanted);
      if (!read) return failure(read.error());
      if (read->size() > maxWholeReadBytes) return tooLarge(path, read->size());
      bytes = std::move(*read);
    }
    if (!e) return YRLFILEEncodingValueMapper::byteBuffer(std::move(bytes));
    auto text = decodeRange(bytes, *e, raw, start == 0);
    if (!text) return failure(YRLFILEFileManagerError::cantDecodeData(*e));
    return YRLFILEEncodingValueMapper::string(*e, std::move(*text));
  }
  if (size > maxWholeReadBytes) return tooLarge(path, size);
  if (e) {
    auto text = foundation::readStringFromHandle(handle, platformEncoding(*e), path, maxWholeReadBytes + 1);
    if (!text) return failure(text.error());
    if (text->size() > maxWholeReadBytes * 3 / 2) return tooLarge(path, text->size());
    return YRLFILEEncodingValueMapper::string(*e, std::move(*text));
  }
  auto bytes = handle.readUpToCount(maxWholeReadBytes + 1);
  if (!bytes) return failure(bytes.error());
  if (bytes->size() > maxWholeReadBytes) return tooLarge(path, bytes->size());
  return YRLFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
}

// Checks the item now but reads nothing. The numbers are passed on as given, and the publisher
// decides what zero or negative ones mean.
YRLFILEResult<std::shared_ptr<YRLFILEChunkPublisher>> YRLFILEManager::readFileInChunks(
    const URL& atURL, const YRLFILEEncoding& withEncoding, int64_t andChunkSize, int64_t andOffset,
    int64_t andLength) const {
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  auto found = probe(*place, atURL);
  if (!found) return std::unexpected(found.error());
  YRLFILEScopedAccess access(atURL);
  // A FIFO or a device would block or never end: refused before any chunk.
  struct stat st;
  if (fstat(found->get(), &st) != 0) return posixFailure("Couldn't read", place->path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular("Couldn't read", place->path, st.st_mode);
  // Opened when a subscriber attaches, beneath the same root.
  auto open = [place = *place]() -> std::optional<foundation::FileHandle> {
    // The lambda holds its own copy of the place, so it works long after this call has returned
    // and can be called once for each subscriber.
    auto fd = place.root.openBeneath(place.relative, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::nullopt;
    struct stat opened;
    // Checked again, because the item may have been replaced between this call and the attachment.
    if (fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
    return foundation::FileHandle::adopt(fd->release(), place.path);
  };
  return std::make_shared<YRLFILEChunkPublisher>(atURL, andChunkSize, withEncoding, andOffset, andLength,
                                                 std::move(open));
}

bool YRLFILEManager::holdsARoot(const URL& url) const {
  if (!url.isFileURL()) return false;
  std::string item = resolveURL(url).urlPath();
  for (auto type : {YRLFILEDirectoryType::cache, YRLFILEDirectoryType::document, YRLFILEDirectoryType::library,
                    YRLFILEDirectoryType::notSyncedLibrary, YRLFILEDirectoryType::temporary}) {
    auto root = directoryURL(type);
    if (!root) continue;
    std::string rootPath = resolveURL(*root).urlPath();
    if (ContainedPath(item).holds(rootPath)) return true;
  }
  return false;
}

// Refuses with EPERM, the error used for the identity check later as well.
YRLFILEResult<void> YRLFILEManager::refuseRootRemoval(const URL& url, const char* operation) const {
  if (!holdsARoot(url)) return {};
  return failure(foundation::posixError(operation, url.urlPath(), EPERM));
}

// Removes a file or a whole folder tree. The order goes from the cheapest answer to the last check
// just before removal.
YRLFILEResult<void> YRLFILEManager::deleteFile(const URL& atURL) const {
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  if (auto found = probe(*place, atURL); !found) return std::unexpected(found.error());
  // Covers folders above a root too, which the identity check below does not.
  if (auto kept = refuseRootRemoval(atURL, "Couldn't remove"); !kept) return kept;
  YRLFILEScopedAccess access(atURL);
  // The removal goes by name inside an opened parent, so the folder it works in is not looked up
  // by path again.
  auto leaf = place->root.openParent(place->relative);
  if (!leaf) return posixFailure("Couldn't remove", place->path, leaf.error());
  // Looks at the item in the opened folder itself, so a root that has come under this name since
  // the first check is still refused.
  if (isARootFolder(leaf->folder.get(), leaf->name)) return posixFailure("Couldn't remove", place->path, EPERM);
  if (int err = yrlfile::removeTreeAt(leaf->folder.get(), leaf->name))
    return posixFailure("Couldn't remove", place->path, err);
  return {};
}

// A new unnamed file in the target's folder, linked over the target once
// complete: readers see the old or the new text, and a failure or a killed
// process part-way leaves the target as it was and no stray file. Not synced:
// a power cut soon after may leave the old text, the new, or an empty or
// short file, as the file system's own commit left it. A final link is
// followed (beneath the root) so the link stays a link.
YRLFILEResult<void> YRLFILEManager::writeAtomically(const Place& place, std::span<const uint8_t> bytes) const {
  const char* op = "Couldn't write";
  std::string relative = place.relative;
  auto leaf = place.root.openParent(relative);
  if (!leaf) return posixFailure(op, place.path, leaf.error() == EINVAL ? EISDIR : leaf.error());
  struct stat st;
  bool present = false;
  for (int hops = 0;; ++hops) {
    present = fstatat(leaf->folder.get(), leaf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) return posixFailure(op, place.path, ELOOP);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = readlinkat(leaf->folder.get(), leaf->name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return posixFailure(op, place.path, n < 0 ? errno : ELOOP);
    target.resize(static_cast<size_t>(n));
    if (target.starts_with('/')) {
      if (auto beneath = ContainedPath(place.root.resolvedPath()).below(target)) {
        relative = *beneath;
      } else if (auto beneath = place.root.relativePathOf(target)) {
        relative = *beneath;
      } else {
        return failure(YRLFILEFileManagerError::pathEscapesDirectory(target, place.root.path()));
      }
    } else {
      auto slash = relative.rfind('/');
      relative = (slash == std::string::npos ? std::string() : relative.substr(0, slash + 1)) + target;
    }
    leaf = place.root.openParent(relative);
    if (!leaf) {
      if (leaf.error() == EXDEV)
        return failure(YRLFILEFileManagerError::pathEscapesDirectory(place.path, place.root.path()));
      return posixFailure(op, place.path, leaf.error() == EINVAL ? EISDIR : leaf.error());
    }
  }
  if (present && S_ISDIR(st.st_mode)) return posixFailure(op, place.path, EISDIR);
  auto body = foundation::openUnnamedFile(leaf->folder.get(), 0600);
  if (!body) return posixFailure(op, place.path, body.error());
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(body->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixFailure(op, place.path, errno);
    }
    done += static_cast<size_t>(n);
  }
  // The mode of the file replaced, or the usual mode of a new file: a body
  // left at 0600 would change who may read the file, so it is not linked.
  if (::fchmod(body->get(), present ? st.st_mode & 07777 : 0644) != 0) return posixFailure(op, place.path, errno);
  if (auto linked = foundation::linkIntoPlace(body->get(), leaf->folder.get(), leaf->name, true); !linked)
    return posixFailure(op, place.path, linked.error());
  return {};
}

// Makes missing parent folders if asked, encodes text, then replaces the target as a whole.
YRLFILEResult<void> YRLFILEManager::saveFile(const URL& atURL, const YRLFILEEncodingValueMapper& withEncodingAndData,
                                             bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  auto leaf = place->root.openParent(place->relative);
  if (!leaf && leaf.error() == EXDEV)
    return failure(YRLFILEFileManagerError::pathEscapesDirectory(place->path, place->root.path()));
  // Only a missing folder leads to creation. Other failures to open the parent are left for
  // writeAtomically, which opens it again and reports them.
  if (!leaf && leaf.error() == ENOENT) {
    if (!includeIntermediateDirectories) return failure(YRLFILEFileManagerError::missingParentFolder());
    URL parent = atURL.deletingLastPathComponent();
    YRLFILEScopedAccess parentAccess(parent);
    // The opened folder is used only for its verdict; the write finds the parent afresh.
    if (auto made = place->root.openParentCreating(place->relative); !made) {
      if (made.error() == EXDEV)
        return failure(YRLFILEFileManagerError::pathEscapesDirectory(place->path, place->root.path()));
      return posixFailure("Couldn't create directory", parent.path(), made.error());
    }
  }
  foundation::Data encoded;
  // Points either into `encoded` or into the caller's value, so `encoded` is declared outside the
  // branch and lives until the write is done.
  std::span<const uint8_t> bytes;
  if (const auto* text = withEncodingAndData.asString()) {
    // Encoding comes before the target is touched, so text that does not fit the encoding leaves
    // the old file as it was.
    auto converted = foundation::encodeText(text->value, platformEncoding(text->encoding));
    if (!converted)
      return failure(foundation::Error{foundation::kCocoaErrorDomain,
                                       foundation::kFileWriteInapplicableStringEncodingError,
                                       "Couldn't write '" + atURL.path() + "' as " +
                                           foundation::stringEncodingName(platformEncoding(text->encoding)) +
                                           " text: the text has characters that encoding cannot represent"});
    encoded = std::move(*converted);
    bytes = encoded;
  } else {
    bytes = withEncodingAndData.asByteBuffer()->value;
  }
  return writeAtomically(*place, bytes);
}

// Adds to the end of an existing file in place, unlike saving, which replaces it. When a write
// fails part-way, the part already written is cut off again if possible.
YRLFILEResult<void> YRLFILEManager::appendData(const YRLFILEEncodingValueMapper& value, const URL& atURL,
                                               bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  auto found = probe(*place, atURL);
  if (!found) {
    // An escape must not lead to saving, so the case is checked and not just the failure.
    if (std::holds_alternative<YRLFILEFileManagerError>(found.error()) &&
        std::get<YRLFILEFileManagerError>(found.error()).errorCase() == YRLFILEFileManagerError::Case::fileNotFound)
      return saveFile(atURL, value, includeIntermediateDirectories);
    return std::unexpected(found.error());
  }
  // Looks at the kind before opening for writing; the check is repeated on the opened file, which
  // may be another by then.
  struct stat kind;
  if (fstat(found->get(), &kind) == 0 && !S_ISREG(kind.st_mode))
    return notRegular("Couldn't write", place->path, kind.st_mode);
  foundation::Data encoded;
  const foundation::Data* bytes;
  if (const auto* text = value.asString()) {
    auto converted = foundation::encodeText(text->value, platformEncoding(text->encoding));
    // The error differs from the one saveFile gives for the same text, so callers see one or the
    // other depending on whether the file existed.
    if (!converted) return failure(YRLFILEFileManagerError::cantDecodeData(text->encoding));
    encoded = std::move(*converted);
    bytes = &encoded;
  } else {
    bytes = &value.asByteBuffer()->value;
  }
  // O_APPEND: every write lands at the end as it is then, so bytes another
  // writer appends meanwhile are kept, not overwritten.
  auto fd = place->root.openBeneath(place->relative, O_WRONLY | O_APPEND | O_NONBLOCK);
  if (!fd) return posixFailure("Couldn't open", place->path, fd.error());
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return posixFailure("Couldn't write", place->path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular("Couldn't write", place->path, st.st_mode);
  // -1 means nothing is written yet. If 10 bytes go to the end of a 100-byte file and the next
  // write fails, start is 100 and end 110; a file still 110 bytes long is cut back to 100.
  off_t start = -1, end = -1;
  for (size_t done = 0; done < bytes->size();) {
    ssize_t n = ::write(fd->get(), bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      // Cut back only a part that is still the file's end: bytes another
      // writer added after ours are never cut.
      struct stat now;
      if (start >= 0 && fstat(fd->get(), &now) == 0 && now.st_size == end) (void)::ftruncate(fd->get(), start);
      return posixFailure("Couldn't write", place->path, err);
    }
    // After an appending write the position is just past the bytes written, wherever the end was
    // by then. The first start is worked out from it, not from the size seen earlier.
    end = lseek(fd->get(), 0, SEEK_CUR);
    if (start < 0) start = end - n;
    done += static_cast<size_t>(n);
  }
  // Closed by hand to catch write errors that some file systems report only now. Releasing it
  // first prevents a second close, and after EINTR Linux has already freed the descriptor.
  int raw = fd->release();
  if (::close(raw) != 0 && errno != EINTR) return posixFailure("Couldn't close", place->path, errno);
  return {};
}

YRLFILEResult<YRLFILEItemAttributeModel> YRLFILEManager::getItemAttributes(const URL& atURL) const {
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  auto found = probe(*place, atURL);
  if (!found) return std::unexpected(found.error());
  YRLFILEScopedAccess access(atURL);
  // The item itself: a final link is described as the link.
  auto leaf = place->root.openParent(place->relative);
  // If no parent can be opened, the attributes come from the descriptor the probe opened, with an
  // empty name.
  auto attributes = leaf ? foundation::attributesOfItemAt(leaf->folder.get(), leaf->name, place->path)
                         : foundation::attributesOfItemAt(found->get(), "", place->path);
  if (!attributes) return failure(attributes.error());
  return YRLFILEItemAttributeModel::create(*attributes);
}

namespace {

// Puts the finished hidden item `hidden` in place of `name` in `folder`: a
// folder over a file by exchanging the two and removing the old file after.
int putInPlace(int folder, const std::string& hidden, const std::string& name, bool present, bool isDirectory) {
  if (!present) {
    // The no-replace flag makes the call fail with EEXIST if something has taken the name since it
    // was checked.
    if (renameat2(folder, hidden.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
  }
  if (isDirectory) {
    // A plain rename cannot put a folder over a file. The exchange does so in one step and leaves
    // the old file under the hidden name.
    if (renameat2(folder, hidden.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) return errno;
    // The new folder is already in place, so a failed clean-up does not turn the result into an
    // error.
    yrlfile::removeTreeAt(folder, hidden);
    return 0;
  }
  return ::renameat(folder, hidden.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

// Copies the item; the destination is touched only once the copy is whole.
int copyOver(int srcFolder, const std::string& srcName, const struct stat& src, int dstFolder,
             const std::string& dstName, bool present) {
  if (S_ISREG(src.st_mode)) {
    int in = ::openat(srcFolder, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    UniqueFd input(in);
    struct stat st;
    if (fstat(in, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return ENOTSUP;
    auto body = foundation::openUnnamedFile(dstFolder, 0600);
    if (!body) return body.error();
    if (int err = yrlfile::copyBytes(in, body->get())) return err;
    // A copy without the source's mode would change who may read it.
    if (::fchmod(body->get(), st.st_mode & 07777) != 0) return errno;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(body->get(), times);
    auto linked = foundation::linkIntoPlace(body->get(), dstFolder, dstName, true);
    return linked ? 0 : linked.error();
  }
  // Folders, links and FIFOs are built under a hidden name beside the
  // destination and renamed into place.
  std::string hidden = yrlfile::hiddenName(".copy-");
  int err = yrlfile::copyItemAt(srcFolder, srcName, dstFolder, hidden);
  if (err == 0) err = putInPlace(dstFolder, hidden, dstName, present, S_ISDIR(src.st_mode));
  if (err != 0) yrlfile::removeTreeAt(dstFolder, hidden);
  return err;
}

}  // namespace

// Shared by renameItem and copyItem. An existing file or a link that does not lead to a folder is
// replaced, an existing folder is refused, and the source of a move goes away only once the
// destination is complete.
YRLFILEResult<void> YRLFILEManager::moveOrCopy(const URL& fromURL, const URL& toURL, bool copy) const {
  const char* op = copy ? "Couldn't copy" : "Couldn't move";
  auto from = placeOf(fromURL);
  if (!from) return std::unexpected(from.error());
  if (auto found = probe(*from, fromURL); !found) return std::unexpected(found.error());
  YRLFILEScopedAccess fromAccess(fromURL);
  // Comes after the probe, so a missing item moved onto itself is still an error.
  if (fromURL == toURL) return {};
  // Copying leaves the source where it is, so roots may be copied but not moved.
  if (!copy) {
    if (auto kept = refuseRootRemoval(fromURL, "Couldn't move"); !kept) return kept;
  }
  auto to = placeOf(toURL);
  if (!to) return std::unexpected(to.error());
  auto source = from->root.openParent(from->relative);
  if (!source) return pairFailure(op, from->path, to->path, source.error());
  auto destination = to->root.openParent(to->relative);
  if (!destination) {
    if (destination.error() == EXDEV)
      return failure(YRLFILEFileManagerError::pathEscapesDirectory(to->path, to->root.path()));
    return pairFailure(op, from->path, to->path, destination.error() == EINVAL ? EEXIST : destination.error());
  }
  struct stat src, dst;
  // Links are not followed, so a link is moved or copied as a link.
  if (fstatat(source->folder.get(), source->name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0)
    return pairFailure(op, from->path, to->path, errno);
  bool present = fstatat(destination->folder.get(), destination->name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
  // The same item spelled another way ("./a", "a/", "sub/../a", a folder
  // link): nothing to do, as for the same text.
  if (present && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return {};
  // The second root check, by identity, for a root the path comparison did not recognize.
  if (!copy && isARootFolder(source->folder.get(), source->name)) return pairFailure(op, from->path, to->path, EPERM);
  // An existing folder at the destination (or a link to one) stays.
  bool folderThere = present && (S_ISDIR(dst.st_mode) ||
                                 (S_ISLNK(dst.st_mode) && to->root.openBeneath(to->relative, O_PATH | O_DIRECTORY)));
  if (folderThere) return pairFailure(op, from->path, to->path, EEXIST);
  YRLFILEScopedAccess toAccess(toURL);
  int dstFolder = destination->folder.get();
  if (copy) {
    // The copy does its own replacing, so it needs only to know whether something is there.
    if (int err = copyOver(source->folder.get(), source->name, src, dstFolder, destination->name, present))
      return pairFailure(op, from->path, to->path, err);
    return {};
  }
  int err = 0;
  if (S_ISDIR(src.st_mode) && present) {
    // A folder over a file: swapped in one step, the old file removed after.
    if (renameat2(source->folder.get(), source->name.c_str(), dstFolder, destination->name.c_str(), RENAME_EXCHANGE) ==
        0) {
      // After the exchange the source name holds the old destination file, so this removes that
      // file and not the moved folder.
      yrlfile::removeTreeAt(source->folder.get(), source->name);
      return {};
    }
    err = errno;
  } else if (::renameat(source->folder.get(), source->name.c_str(), dstFolder, destination->name.c_str()) == 0) {
    return {};
  } else {
    err = errno;
  }
  // EXDEV only says that a rename cannot cross file systems; other errors are final.
  if (err != EXDEV) return pairFailure(op, from->path, to->path, err);
  // Another file system: a whole copy first, the source removed last.
  if (int copied = copyOver(source->folder.get(), source->name, src, dstFolder, destination->name, present))
    return pairFailure(op, from->path, to->path, copied);
  // If this fails, the copy is complete and the error reports a source that is still there, at
  // least in part.
  if (int removed = yrlfile::removeTreeAt(source->folder.get(), source->name))
    return pairFailure(op, from->path, to->path, removed);
  return {};
}

// The false selects moving, which adds the root checks and the removal of the source.
YRLFILEResult<void> YRLFILEManager::renameItem(const URL& fromURL, const URL& toURL) const {
  return moveOrCopy(fromURL, toURL, false);
}

// The true selects copying, which never renames or removes the source.
YRLFILEResult<void> YRLFILEManager::copyItem(const URL& fromURL, const URL& toURL) const {
  return moveOrCopy(fromURL, toURL, true);
}
