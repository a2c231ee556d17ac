#include "plugins/filesystem/download_completion_handler.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "plugin/bridge_helpers.h"
#include "plugin/host_cookie_store.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

void FileDownloadCompletionHandler::operator()(const std::optional<foundation::URL>& location,
                                               const std::shared_ptr<const foundation::URLResponse>& response,
                                               const std::optional<foundation::Error>& error) const {
  if (error) {
    hostLog({"Error on download file", location ? location->absoluteString() : "nil",
             response ? response->description() : "nil", error->description()});
    call->reject(error->description(), kDownloadErrorCode, *error);
    return;
  }
  if (auto http = std::dynamic_pointer_cast<const foundation::HTTPURLResponse>(response)) {
    if (http->statusCode() < 200 || http->statusCode() > 299) {
      hostLog({"Error downloading file:", urlText, http->description()});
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
    call->reject("Unable to download file: " + cause.description(), kDownloadErrorCode, cause);
  };
  auto root = downloadRootFor(directory);
  if (!root)
    return fail(foundation::Error{foundation::kCocoaErrorDomain, 4,
                                  "there is no folder for the directory '" + directory + "'"});
  // Checked again: a link may have appeared under the root while the body arrived.
  auto destination = resolveDownloadDestination(*root, path);
  if (!destination) {
    call->reject(kInvalidFilePathMessage);
    return;
  }
  std::string destinationUrl = foundation::URL::fileURLWithPath(*destination).absoluteString();
  hostLog({"Attempting to write to file destination: " + destinationUrl});

  std::string parent = std::filesystem::path(*destination).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(foundation::posixError("Creating the folder", parent, ec.value()));
  if (!resolveDownloadDestination(*root, path)) {
    call->reject(kInvalidFilePathMessage);
    return;
  }

  struct stat info;
  if (::lstat(destination->c_str(), &info) == 0) {
    hostLog({"File already exists. Attempting to remove file before writing."});
    std::filesystem::remove_all(*destination, ec);
    if (ec) {
      auto cause = foundation::posixError("Removing", *destination, ec.value());
      call->reject("Unable to remove existing file: " + cause.description());
      return;
    }
  }
  std::string temporary = location->urlPath();
  if (std::rename(temporary.c_str(), destination->c_str()) != 0)
    return fail(foundation::posixError("Moving the download to", *destination, errno));

  hostLog({"Downloaded file successfully! " + destinationUrl});
  ScriptObject result = ScriptObject::object();
  result["path"] = destinationUrl;
  call->resolve(result);
}
