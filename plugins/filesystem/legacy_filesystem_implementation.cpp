#include "plugins/filesystem/legacy_filesystem_implementation.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/foundation/container.h"
#include "platform/foundation/percent_encoding.h"
#include "plugin/host_http_request_builder.h"
#include "plugins/filesystem/download_completion_handler.h"
#include "plugins/filesystem/progress_delegate.h"

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

bool inside(const std::string& resolved, const std::string& root) {
  return resolved == root || (resolved.starts_with(root) && resolved[root.size()] == '/') || root == "/";
}

}  // namespace

std::optional<std::string> downloadRootFor(const std::string& directory) {
  using foundation::SearchPathDirectory;
  SearchPathDirectory which = directory == "CACHE"     ? SearchPathDirectory::caches
                              : directory == "LIBRARY" ? SearchPathDirectory::library
                                                       : SearchPathDirectory::documents;
  return foundation::Container::directory(which);
}

std::optional<std::string> resolveDownloadDestination(const std::string& root, const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.push_back(part);
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  auto realRoot = realPath(root);
  if (!realRoot) return std::nullopt;
  // Every folder on the way that exists must resolve inside the root; the
  // last component is the item itself (a link there is replaced, not followed).
  std::string destination = root;
  for (size_t i = 0; i < components.size(); ++i) {
    destination += "/" + components[i];
    if (i + 1 == components.size()) break;
    struct stat info;
    if (::lstat(destination.c_str(), &info) != 0) continue;  // created later, inside what was checked
    auto resolved = realPath(destination);
    if (!resolved || !inside(*resolved, *realRoot)) return std::nullopt;
  }
  return destination;
}

std::expected<std::string, foundation::Error> encodeDownloadUrl(const std::string& text) {
  bool decodedCleanly = false;
  std::string decoded = foundation::percentDecode(text, &decodedCleanly);
  if (!decodedCleanly || decoded != text) return text;
  auto encoded = foundation::addingPercentEncoding(text, foundation::PercentEncodingSet::urlQueryAllowed);
  if (!encoded) return std::unexpected(foundation::urlError(foundation::kURLErrorBadURL, "Invalid URL: " + text));
  return *encoded;
}

std::expected<std::optional<PreparedDownload>, foundation::Error> LegacyFilesystemImplementation::prepareDownload(
    const PluginCallRef& call, const std::optional<HostConfiguration>& config) {
  PreparedDownload prepared;
  prepared.directory = call->getString("directory", "DOCUMENTS");
  auto path = call->getString("path");
  if (!path) {
    call->reject(kInvalidFilePathMessage);
    return std::nullopt;
  }
  prepared.path = *path;
  // The destination is checked before anything is fetched.
  auto root = downloadRootFor(prepared.directory);
  if (!root) {
    auto error = foundation::Error{foundation::kCocoaErrorDomain, 4,
                                   "there is no folder for the directory '" + prepared.directory + "'"};
    call->reject("Unable to download file: " + error.description(), kDownloadErrorCode, error);
    return std::nullopt;
  }
  if (!resolveDownloadDestination(*root, prepared.path)) {
    call->reject(kInvalidFilePathMessage);
    return std::nullopt;
  }

  auto url = call->getString("url");
  if (!url) return std::unexpected(foundation::urlError(foundation::kURLErrorBadURL, "No URL was given"));
  std::string method = call->getString("method", "GET");
  ScriptObject headers = call->getObject("headers").value_or(ScriptObject::object());
  ScriptObject params = call->getObject("params").value_or(ScriptObject::object());
  auto connectTimeout = call->getDouble("connectTimeout");
  auto readTimeout = call->getDouble("readTimeout");
  auto urlText = encodeDownloadUrl(*url);
  if (!urlText) return std::unexpected(urlText.error());
  prepared.urlText = *urlText;
  prepared.progress = call->getBool("progress", false);

  HostHttpRequestBuilder builder(config);
  if (auto set = builder.setUrl(prepared.urlText); !set) return std::unexpected(set.error());
  builder.setMethod(method).setUrlParams(params, true).openConnection();
  HostHttpRequest request = builder.build();
  request.setRequestHeaders(headers);
  request.setTimeout(connectTimeout.value_or(readTimeout.value_or(600000)) / 1000);

  if (auto data = call->options().find("data"); data != call->options().end() && !data->is_null()) {
    if (auto set = request.setRequestBody(*data, std::nullopt); !set) {
      call->reject(set.error().description(), set.error().domain, set.error());
      return std::nullopt;
    }
  }
  auto urlRequest = request.getUrlRequest();
  if (!urlRequest) return std::unexpected(urlRequest.error());
  prepared.request = std::move(*urlRequest);
  // Streamed beside the destination, so the finished file is renamed into
  // place and a failed one never shows up there.
  prepared.request.downloadDirectory = *root;
  return prepared;
}

std::expected<void, foundation::Error> LegacyFilesystemImplementation::downloadFile(
    const PluginCallRef& call, ProgressEmitter emitter, const std::optional<HostConfiguration>& config) {
  auto prepared = prepareDownload(call, config);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return {};
  auto& download = **prepared;
  FileDownloadCompletionHandler handler{call, download.urlText, config, download.directory, download.path};

  if (download.progress) {
    auto delegate = std::make_shared<ProgressDelegate>(handler, std::move(emitter));
    auto session = foundation::URLSession::sessionWithConfiguration(
        foundation::URLSessionConfiguration::defaultSessionConfiguration(), delegate);
    auto task = session->downloadTaskWithRequest(download.request);
    task->resume();
    // The session ends, and lets go of the delegate, once the task is done.
    session->finishTasksAndInvalidate();
  } else {
    auto task = foundation::URLSession::sharedSession()->downloadTaskWithRequest(download.request, handler);
    task->resume();
  }
  return {};
}
