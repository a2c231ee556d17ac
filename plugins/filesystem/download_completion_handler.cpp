#include "plugins/filesystem/download_completion_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/foundation/rooted_directory.h"
#include "plugin/bridge_helpers.h"
#include "plugin/bridge_services.h"
#include "plugins/filesystem/download_file_operation.h"

void FileDownloadCompletionHandler::operator()(const std::optional<foundation::URL>& location,
                                               const std::shared_ptr<const foundation::URLResponse>& response,
                                               const std::optional<foundation::Error>& error) const {
  // The page hears of a failure only once the temporary body is gone.
  auto discardTemporary = [&] {
    if (location && !foundation::isUnnamedBodyLocation(location->urlPath())) ::unlink(location->urlPath().c_str());
  };
  // The id and the place among the downloads at once are free before the
  // page hears (the next waiting download may start now); the cancels
  // waiting for this end are answered after the call.
  struct Ending {
    std::vector<DownloadRegistry::CancelAnswer> cancels;
    bool byCancel = false;
    ~Ending() {
      for (auto& answer : cancels) answer(byCancel);
    }
  } ending{registry ? registry->remove(id, cancelled) : std::vector<DownloadRegistry::CancelAnswer>{}};
  if (slot) slot->release();
  // A kept attempt lives on only after a transfer error the page did not ask for.
  bool keepPartial = false;
  // Before the page hears the outcome, a partial body not kept is gone (on
  // success it has been placed by then, and only its state is left).
  auto dropPartial = [&] {
    if (!keepPartial) removePartial(partialPath, partialStatePath);
  };
  if (error && !partialPath.empty() && !(cancelled && cancelled->load())) {
    auto http = std::dynamic_pointer_cast<const foundation::HTTPURLResponse>(response);
    struct stat kept;
    if (http && (http->statusCode() == 200 || http->statusCode() == 206) && ::stat(partialPath.c_str(), &kept) == 0) {
      auto validator = http->valueForHTTPHeaderField("ETag");
      if (validator && validator->starts_with("W/")) validator.reset();  // a weak tag cannot vouch for bytes
      if (!validator) validator = http->valueForHTTPHeaderField("Last-Modified");
      if (validator) {
        keepPartial = keepPartialState(partialStatePath, urlText, *validator);
      }
    }
  }
  if (error) {
    hostLog({"Error on download file", location ? location->absoluteString() : "nil",
             response ? response->description() : "nil", error->description()});
    discardTemporary();
    if (cancelled && cancelled->load() && error->code == foundation::kURLErrorCancelled) {
      ending.byCancel = true;
      dropPartial();
      call->reject(kDownloadCancelledMessage, kDownloadCancelledCode, *error);
      return;
    }
    dropPartial();
    // A redirect the app's capabilities refused is their rejection.
    bool refused = error->domain == foundation::kURLErrorDomain &&
                   error->code == foundation::kURLErrorAppTransportSecurityRequiresSecureConnection;
    call->reject(error->description(), refused ? kNotAllowedCode : kDownloadErrorCode, *error);
    return;
  }
  if (auto http = std::dynamic_pointer_cast<const foundation::HTTPURLResponse>(response)) {
    if (http->statusCode() < 200 || http->statusCode() > 299) {
      hostLog({"Error downloading file:", urlText, http->description()});
      discardTemporary();
      dropPartial();
      call->reject("Error downloading file: " + urlText, kDownloadErrorCode);
      return;
    }
    if (auto services = bridgeServices()) services->storeResponseCookies(*http, config);
  }
  if (!location) {
    dropPartial();
    call->reject("Unable to get file after downloading");
    return;
  }
  auto fail = [&](const foundation::Error& cause) {
    discardTemporary();
    dropPartial();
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
    dropPartial();
    call->reject(kInvalidFilePathMessage);
    return;
  }
  std::string destinationUrl = foundation::URL::fileURLWithPath(*destination).absoluteString();
  hostLog({"Attempting to write to file destination: " + destinationUrl});

  // Every step acts through descriptors opened beneath the root, so a link
  // swapped in while the body arrived cannot lead the file outside.
  auto rooted = foundation::RootedDirectory::open(*root);
  if (!rooted) return fail(foundation::posixError("Opening the folder", *root, rooted.error()));
  auto leaf = rooted->openParentCreating(joinDownloadPath(*components, components->size()));
  if (!leaf) {
    if (leaf.error() == EXDEV || leaf.error() == ELOOP) {
      discardTemporary();
      dropPartial();
      call->reject(kInvalidFilePathMessage);
      return;
    }
    std::string parent = std::filesystem::path(*destination).parent_path().string();
    return fail(foundation::posixError("Creating the folder", parent, leaf.error()));
  }
  if (auto problem = downloadDestinationProblem(*root, *destination))
    return fail(foundation::Error{foundation::kCocoaErrorDomain, 516, *problem});

  int folder = leaf->folder.get();
  const std::string& name = leaf->name;
  std::string temporary = location->urlPath();
  struct stat info;
  bool exists = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(info.st_mode))
    return fail(
        foundation::Error{foundation::kCocoaErrorDomain, 516, "the destination '" + *destination + "' is a folder"});
  if (exists) hostLog({"File already exists. Attempting to remove file before writing."});
  int err = 0;
  if (foundation::isUnnamedBodyLocation(temporary)) {
    // The session keeps the body open until this returns; its descriptor is in the location.
    int bodyFd = std::atoi(temporary.c_str() + std::strlen("/proc/self/fd/"));
    // An existing file is replaced whole, in one rename.
    if (auto placed = foundation::linkIntoPlace(bodyFd, folder, name, true); !placed) err = placed.error();
  } else if (::renameat(AT_FDCWD, temporary.c_str(), folder, name.c_str()) != 0) {
    // A named body (a file system without O_TMPFILE) replaces in one step.
    err = errno;
  }
  if (err != 0) {
    if (err == EISDIR)
      return fail(
          foundation::Error{foundation::kCocoaErrorDomain, 516, "the destination '" + *destination + "' is a folder"});
    return fail(foundation::posixError("Moving the download to", *destination, err));
  }

  hostLog({"Downloaded file successfully! " + destinationUrl});
  ScriptObject result = ScriptObject::object();
  result["path"] = destinationUrl;
  dropPartial();
  call->resolve(result);
}
