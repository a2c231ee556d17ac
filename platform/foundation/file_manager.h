// The file manager: a thin layer over POSIX with the queries and item
// operations file code needs, reporting failures as platform errors that name
// the operation, the path and the system's reason. Stateless; one shared
// instance serves every thread. Methods are virtual so tests can observe or
// fail individual steps.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/container.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace foundation {

enum class SearchPathDomainMask : unsigned { user = 1 };

// Keys of the attribute dictionary and the values under kFileType.
inline constexpr const char* kFileCreationDate = "NSFileCreationDate";          // Date; absent without birth time
inline constexpr const char* kFileModificationDate = "NSFileModificationDate";  // Date, nanoseconds kept
inline constexpr const char* kFileSize = "NSFileSize";                          // uint64_t
inline constexpr const char* kFileType = "NSFileType";                          // std::string
inline constexpr const char* kFilePosixPermissions = "NSFilePosixPermissions";  // uint64_t
inline constexpr const char* kFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* kFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* kFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* kFileTypeSocket = "NSFileTypeSocket";
inline constexpr const char* kFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr const char* kFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr const char* kFileTypeUnknown = "NSFileTypeUnknown";

// The extended attribute that marks a folder as excluded from backup.
inline constexpr const char* kBackupExclusionAttribute = "user.xdg.robots.backup";

// One entry as a directory listing meets it: its name, whether it is a
// directory (a link to one is not), and the open directory, for *at calls.
struct DirectoryEntry {
  std::string_view name;
  bool isDirectory;
  int directoryFd;
};

// Attributes of `name` in the open folder `folderFd` (a final link is not
// followed; an empty name means the folder itself); `path` names it in
// messages.
[[nodiscard]] std::expected<Dictionary, Error> attributesOfItemAt(int folderFd, const std::string& name,
                                                                  const std::string& path);

class FileManager {
 public:
  static std::shared_ptr<FileManager> defaultManager();
  virtual ~FileManager() = default;

  // Follows symbolic links: a dangling link does not exist. A trailing slash
  // is ignored, so "file/" names the regular file "file".
  virtual bool fileExistsAtPath(const std::string& path) const;
  virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;

  // Attributes of the item itself; a final symbolic link is not followed.
  [[nodiscard]] virtual std::expected<Dictionary, Error> attributesOfItemAtPath(const std::string& path) const;

  // Removes a file, link or whole directory tree (links are not followed).
  [[nodiscard]] virtual std::expected<void, Error> removeItemAtURL(const URL& url) const;
  // Fails when the destination exists. Works across file systems (copy, then
  // remove the source).
  [[nodiscard]] virtual std::expected<void, Error> moveItemAtURL(const URL& source, const URL& destination) const;
  // Copies directories recursively and links as links; fails when the
  // destination exists. A failed copy leaves no partial destination.
  [[nodiscard]] virtual std::expected<void, Error> copyItemAtURL(const URL& source, const URL& destination) const;
  [[nodiscard]] virtual std::expected<void, Error> createDirectoryAtURL(const URL& url,
                                                                        bool withIntermediateDirectories) const;
  // Direct entries, hidden ones included, without "." and ".."; directories
  // carry a trailing slash. Order is the file system's.
  [[nodiscard]] virtual std::expected<std::vector<URL>, Error> contentsOfDirectoryAtURL(const URL& url) const;
  // The same entries in the same order, handed to `visit` one at a time
  // without building their URLs; `visit` returns false to stop early. Fails
  // as contentsOfDirectoryAtURL does.
  [[nodiscard]] virtual std::expected<void, Error> enumerateDirectoryAtURL(
      const URL& url, const std::function<bool(const DirectoryEntry&)>& visit) const;

  // Folders of the app container for the user domain; empty when unknown.
  virtual std::vector<URL> URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains) const;
  // The container's tmp folder, or the system's when no container is set.
  virtual URL temporaryDirectory() const;
  // Sets or clears the backup-exclusion attribute on the item at `url`.
  [[nodiscard]] virtual std::expected<void, Error> setExcludedFromBackup(const URL& url, bool excluded) const;
};

}  // namespace foundation
