#include "plugins/filesystem/download_completion_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <atomic>

#include "plugin/bridge_helpers.h"
#include "plugin/host_cookie_store.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

namespace {
std::atomic<unsigned> hiddenCounter{0};
}  // namespace

void FileDownloadCompletionHandler::operator()(const std::optional<foundation::URL>& location,
                                               const std::shared_ptr<const foundation::URLResponse>& response,
                                               const std::optional<foundation::Error>& error) const {
  // The page hears of a failure only once the temporary body is gone.
  auto discardTemporary = [&] {
    if (location && !foundation::isUnnamedBodyLocation(location->urlPath())) ::unlink(location->urlPath().c_str());
  };
  if (error) {
    hostLog({"Error on download file", location ? location->absoluteString() : "nil",
             response ? response->description() : "nil", error->description()});
    discardTemporary();
    call->reject(error->description(), kDownloadErrorCode, *error);
    return;
  }
  if (auto http = std::dynamic_pointer_cast<const foundation::HTTPURLResponse>(response)) {
    if (http->statusCode() < 200 || http->statusCode() > 299) {
      hostLog({"Error downloading file:", urlText, http->description()});
      discardTemporary();
      call->reject("Error downloading file: " + urlText, kDownloadErrorCode);
      return;
    }
    storeResponseCookies(*http, config);
  }
  if (!location) {
    call->reject("Unable to get file after downloading");
    return;
  }
  auto fail = [&](const foundation::Error& cause) {
    discardTemporary();
    call->reject("Unable to download file: " + cause.description(), kDownloadErrorCode, cause);
  };
  auto root = downloadRootFor(directory);
  if (!root)
    return fail(foundation::Error{foundation::kCocoaErrorDomain, 4,
                                  "there is no folder for the directory '" + directory + "'"});
  auto components = splitDownloadPath(path);
  auto destination = resolveDownloadDestination(*root, path);
  if (!components || !destination) {
    discardTemporary();
    call->reject(kInvalidFilePathMessage);
    return;
  }
  std::string destinationUrl = foundation::URL::fileURLWithPath(*destination).absoluteString();
  hostLog({"Attempting to write to file destination: " + destinationUrl});

  // Every step acts through descriptors opened beneath the root, so a link
  // swapped in while the body arrived cannot lead the file outside.
  int rootFd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return fail(foundation::posixError("Opening the folder", *root, errno));
  std::string rootReal = realFolder(*root);
  int folder = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  auto closeFolder = [&] {
    if (folder >= 0) ::close(folder);
    if (rootFd >= 0) ::close(rootFd);
    folder = rootFd = -1;
  };
  std::string walked = *root, relative;
  for (size_t i = 0; folder >= 0 && i + 1 < components->size(); ++i) {
    const std::string& part = (*components)[i];
    walked += "/" + part;
    relative += (relative.empty() ? "" : "/") + part;
    int next = openBeneath(rootFd, rootReal, relative, O_RDONLY | O_DIRECTORY);
    if (next < 0 && errno == ENOENT) {
      // Made in the folder already opened beneath the root, so it lands there.
      if (::mkdirat(folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
        int err = errno;
        closeFolder();
        return fail(foundation::posixError("Creating the folder", walked, err));
      }
      next = openBeneath(rootFd, rootReal, relative, O_RDONLY | O_DIRECTORY);
    }
    if (next < 0) {
      int err = errno;
      closeFolder();
      if (err == EXDEV || err == ELOOP) {
        discardTemporary();
        call->reject(kInvalidFilePathMessage);
        return;
      }
      return fail(foundation::posixError("Creating the folder", walked, err));
    }
    ::close(folder);
    folder = next;
  }
  if (folder < 0) {
    int err = errno;
    closeFolder();
    return fail(foundation::posixError("Opening the folder", *root, err));
  }
  const std::string& name = components->back();
  if (auto problem = downloadDestinationProblem(*root, *destination)) {
    closeFolder();
    return fail(foundation::Error{foundation::kCocoaErrorDomain, 516, *problem});
  }

  std::string temporary = location->urlPath();
  bool unnamed = foundation::isUnnamedBodyLocation(temporary);
  struct stat info;
  bool exists = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    closeFolder();
    return fail(foundation::Error{foundation::kCocoaErrorDomain, 516,
                                  "the destination '" + *destination + "' is a folder"});
  }
  if (exists) hostLog({"File already exists. Attempting to remove file before writing."});
  int placed = -1;
  if (!unnamed) {
    // A named body (a file system without O_TMPFILE) replaces in one step.
    placed = ::renameat(AT_FDCWD, temporary.c_str(), folder, name.c_str());
  } else if (!exists) {
    placed = ::linkat(AT_FDCWD, temporary.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
  }
  if (placed != 0 && unnamed && (exists || errno == EEXIST)) {
    // An existing file is replaced whole: the body gets a hidden name beside
    // it for the instant before it is renamed over the old one.
    std::string hidden;
    for (int attempt = 0; attempt < 16 && placed != 0; ++attempt) {
      hidden = ".download-" + std::to_string(::getpid()) + "-" + std::to_string(hiddenCounter.fetch_add(1)) + ".tmp";
      placed = ::linkat(AT_FDCWD, temporary.c_str(), folder, hidden.c_str(), AT_SYMLINK_FOLLOW);
      if (placed != 0 && errno != EEXIST) break;
    }
    if (placed == 0) {
      placed = ::renameat(folder, hidden.c_str(), folder, name.c_str());
      if (placed != 0) {
        int err = errno;
        ::unlinkat(folder, hidden.c_str(), 0);
        errno = err;
      }
    }
  }
  if (placed != 0) {
    int err = errno;
    closeFolder();
    return fail(foundation::posixError("Moving the download to", *destination, err));
  }
  closeFolder();

  hostLog({"Downloaded file successfully! " + destinationUrl});
  ScriptObject result = ScriptObject::object();
  result["path"] = destinationUrl;
  call->resolve(result);
}
