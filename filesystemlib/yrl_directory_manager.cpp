// The directory half of YRLFILEManager.
#include "filesystemlib/yrl_file_manager.h"

#include "filesystemlib/yrl_scoped_access.h"

using foundation::URL;

YRLFILEResult<void> YRLFILEManager::createDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  URL parent = atURL.deletingLastPathComponent();
  if (!includeIntermediateDirectories && !exists(parent))
    return std::unexpected(YRLFILEFileManagerError::missingParentFolder());
  if (exists(atURL)) return std::unexpected(YRLFILEDirectoryManagerError::alreadyExists());
  if (auto made = fileManager->createDirectoryAtURL(atURL, includeIntermediateDirectories); !made)
    return std::unexpected(made.error());
  return {};
}

YRLFILEResult<void> YRLFILEManager::removeDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  if (!exists(atURL)) return std::unexpected(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  if (auto kept = refuseRootRemoval(atURL, "Couldn't remove"); !kept) return kept;
  if (!includeIntermediateDirectories) {
    YRLFILEScopedAccess listingAccess(atURL);
    auto entries = listDirectory(atURL);
    if (!entries) return std::unexpected(entries.error());
    if (!entries->empty()) return std::unexpected(YRLFILEDirectoryManagerError::notEmpty());
  }
  if (auto removed = fileManager->removeItemAtURL(atURL); !removed) return std::unexpected(removed.error());
  return {};
}

YRLFILEResult<std::vector<URL>> YRLFILEManager::listDirectory(const URL& atURL) const {
  YRLFILEScopedAccess access(atURL);
  if (!exists(atURL)) return std::unexpected(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  auto entries = fileManager->contentsOfDirectoryAtURL(atURL);
  if (!entries) return std::unexpected(entries.error());
  return std::move(*entries);
}

YRLFILEResult<void> YRLFILEManager::enumerateDirectory(
    const URL& atURL, const std::function<bool(const foundation::DirectoryEntry&)>& visit) const {
  YRLFILEScopedAccess access(atURL);
  if (!exists(atURL)) return std::unexpected(YRLFILEFileManagerError::fileNotFound(atURL.urlPath()));
  if (auto listed = fileManager->enumerateDirectoryAtURL(atURL, visit); !listed) return std::unexpected(listed.error());
  return {};
}
