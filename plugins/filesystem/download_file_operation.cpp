#include "plugins/filesystem/download_file_operation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/foundation/container.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/rooted_directory.h"
#include "plugin/bridge_services.h"
#include "plugin/message_codec.h"
#include "plugins/filesystem/download_completion_handler.h"
#include "plugins/filesystem/progress_delegate.h"

namespace {

std::optional<std::pair<std::string, std::string>> readPartialState(const std::string& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto j = parseMessage(text.str());
  if (!j || !j->is_object()) return std::nullopt;
  auto url = j->find("url");
  auto validator = j->find("validator");
  if (url == j->end() || !url->is_string() || validator == j->end() || !validator->is_string()) return std::nullopt;
  return std::make_pair(url->get<std::string>(), validator->get<std::string>());
}

}  // namespace

void removePartial(const std::string& partialPath, const std::string& statePath) {
  if (partialPath.empty()) return;
  ::unlink(partialPath.c_str());
  ::unlink(statePath.c_str());
}

bool keepPartialState(const std::string& statePath, const std::string& url, const std::string& validator) {
  std::string text = nlohmann::json{{"url", url}, {"validator", validator}}.dump();
  std::string temp = statePath + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // On disk before it takes the name (a few bytes, once per kept attempt), so
  // a power cut leaves the old record or this one, never an empty one.
  bool written = done == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  // Renamed over the old state, or nothing is kept: an older state beside a
  // newer partial body would vouch for bytes it never saw.
  if (!written || ::rename(temp.c_str(), statePath.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself, made durable through the folder (at best: the record
  // is in place either way, only a power cut could still undo it).
  std::string folder = std::filesystem::path(statePath).parent_path().string();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void preparePartial(PreparedDownload& prepared, const std::string& destination, bool resume) {
  std::string root = foundation::Container::root();
  if (root.empty()) return;
  std::string folder = root + "/HostState/Downloads";
  std::string key;
  {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(destination));
    key = hex;
  }
  std::string partial = folder + "/" + key + ".part", state = folder + "/" + key + ".json";
  if (!resume) {
    // A download without "resume" makes any kept attempt at its destination stale.
    removePartial(partial, state);
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ec || fd < 0) return;
  prepared.partialPath = partial;
  prepared.partialStatePath = state;
  prepared.request.partialBodyFolder = std::make_shared<const foundation::DirectoryDescriptor>(fd);
  prepared.request.partialBodyName = key + ".part";
  struct stat info;
  auto kept = readPartialState(state);
  if (kept && kept->first == prepared.urlText && ::lstat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0) {
    // Ask for the rest; a server that cannot, or whose resource changed, sends it whole.
    prepared.request.setValue("bytes=" + std::to_string(info.st_size) + "-", "Range");
    prepared.request.setValue(kept->second, "If-Range");
    prepared.request.resumeBodyPath = partial;
  } else {
    removePartial(partial, state);
  }
}

std::expected<std::string, foundation::Error> encodeDownloadUrl(const std::string& text) {
  auto decoded = foundation::percentDecode(text, foundation::PercentDecoding::strict);
  if (!decoded || *decoded != text) return text;
  auto encoded = foundation::addingPercentEncoding(text, foundation::PercentEncodingSet::urlQueryAllowed);
  if (!encoded) return std::unexpected(foundation::urlError(foundation::kURLErrorBadURL, "Invalid URL: " + text));
  return *encoded;
}

std::expected<std::optional<PreparedDownload>, foundation::Error> prepareFileDownload(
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
  // A root that is missing is made, as the folders beneath it are.
  std::error_code made;
  std::filesystem::create_directories(*root, made);
  auto destination = resolveDownloadDestination(*root, prepared.path);
  if (!destination) {
    call->reject(kInvalidFilePathMessage);
    return std::nullopt;
  }
  if (auto problem = downloadDestinationProblem(*root, *destination)) {
    auto error = foundation::Error{foundation::kCocoaErrorDomain, 516, *problem};
    call->reject("Unable to download file: " + error.description(), kDownloadErrorCode, error);
    return std::nullopt;
  }
  prepared.root = *root;
  prepared.destination = *destination;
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
  auto maxBytes = call->getInt("maxBytes");
  prepared.id = call->getString("id");

  auto services = bridgeServices();
  if (!services) return std::unexpected(foundation::urlError(foundation::kURLErrorUnsupportedURL, kNoHttpMessage));
  auto builder = services->httpRequestBuilder(config);
  if (auto set = builder->setUrl(prepared.urlText); !set) return std::unexpected(set.error());
  builder->setMethod(method).setUrlParams(params, true).openConnection();
  auto request = builder->build();
  request->setRequestHeaders(headers);
  request->setTimeout(connectTimeout.value_or(readTimeout.value_or(600000)) / 1000);

  if (auto data = call->options().find("data"); data != call->options().end() && !data->is_null()) {
    if (auto set = request->setRequestBody(*data, std::nullopt); !set) {
      call->reject(set.error().description(), set.error().domain, set.error());
      return std::nullopt;
    }
  }
  auto urlRequest = request->getUrlRequest();
  if (!urlRequest) return std::unexpected(urlRequest.error());
  prepared.request = std::move(*urlRequest);
  if (maxBytes && *maxBytes >= 0) prepared.request.maximumBodyBytes = *maxBytes;
  prepared.resume = call->getBool("resume", false);
  return prepared;
}

std::optional<foundation::Error> openDownloadFolders(PreparedDownload& prepared) {
  // The body arrives as an unnamed file in the deepest folder of the
  // destination that exists already, opened beneath the root.
  auto components = splitDownloadPath(prepared.path);
  if (!components) return foundation::Error{foundation::kCocoaErrorDomain, 4, kInvalidFilePathMessage};
  auto rooted = foundation::RootedDirectory::open(prepared.root);
  if (!rooted) return foundation::posixError("Opening the folder", prepared.root, rooted.error());
  auto bodyFolder = rooted->openBeneath("", O_RDONLY | O_DIRECTORY);
  for (size_t i = 1; bodyFolder && i < components->size(); ++i) {
    auto next = rooted->openBeneath(joinDownloadPath(*components, i), O_RDONLY | O_DIRECTORY);
    if (!next) break;
    bodyFolder = std::move(next);
  }
  if (!bodyFolder) return foundation::posixError("Opening the folder", prepared.root, bodyFolder.error());
  prepared.request.downloadDirectoryDescriptor =
      std::make_shared<const foundation::DirectoryDescriptor>(bodyFolder->release());
  preparePartial(prepared, prepared.destination, prepared.resume);
  return std::nullopt;
}

namespace {

// Starts a download whose turn has come: opens what it needs beneath its
// root, then hands it to the URL session. Answers the call on any failure.
void startDownload(PreparedDownload& download, FileDownloadCompletionHandler handler, ProgressEmitter& emitter) {
  const auto& call = handler.call;
  // Ending here, its place is free before the page hears, as at a download's end.
  auto endHere = [&] {
    if (handler.slot) handler.slot->release();
  };
  auto refuse = [&](const foundation::Error& error) {
    std::vector<DownloadRegistry::CancelAnswer> cancels;
    if (handler.registry) cancels = handler.registry->remove(handler.id, handler.cancelled);
    endHere();
    call->reject("Unable to download file: " + error.description(), kDownloadErrorCode, error);
    for (auto& answer : cancels) answer(false);
  };
  if (handler.cancelled && handler.cancelled->load()) {
    // Cancelled while it was being taken from the queue.
    auto cancels = handler.registry->remove(handler.id, handler.cancelled);
    endHere();
    call->reject(kDownloadCancelledMessage, kDownloadCancelledCode);
    for (auto& answer : cancels) answer(true);
    return;
  }
  if (auto failure = openDownloadFolders(download)) return refuse(*failure);
  handler.partialPath = download.partialPath;
  handler.partialStatePath = download.partialStatePath;
  std::shared_ptr<foundation::URLSessionDownloadTask> task;
  if (download.progress) {
    auto delegate = std::make_shared<ProgressDelegate>(handler, std::move(emitter));
    auto session = foundation::URLSession::sessionWithConfiguration(
        foundation::URLSessionConfiguration::defaultSessionConfiguration(), delegate);
    task = session->downloadTaskWithRequest(download.request);
    // The session ends, and lets go of the delegate, once the task is done.
    session->finishTasksAndInvalidate();
  } else {
    task = foundation::URLSession::sharedSession()->downloadTaskWithRequest(download.request, handler);
  }
  if (handler.registry) handler.registry->started(handler.id, handler.cancelled, task);
  task->resume();
}

}  // namespace

std::expected<void, foundation::Error> queueFileDownload(const PluginCallRef& call, ProgressEmitter emitter,
                                                         const std::optional<HostConfiguration>& config,
                                                         const std::shared_ptr<DownloadRegistry>& downloads,
                                                         const std::shared_ptr<DownloadGate>& gate) {
  auto prepared = prepareFileDownload(call, config);
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared) return {};
  auto download = std::make_shared<PreparedDownload>(std::move(**prepared));
  FileDownloadCompletionHandler handler;
  handler.call = call;
  handler.urlText = download->urlText;
  handler.config = config;
  handler.directory = download->directory;
  handler.path = download->path;
  if (download->id) {
    handler.registry = downloads;
    handler.id = *download->id;
    handler.cancelled = std::make_shared<std::atomic<bool>>(false);
    // Taken from now on, while it waits and while it runs, so a cancel right
    // after the call finds it.
    if (!downloads->add(*download->id, handler.cancelled)) {
      call->reject("A download with the id '" + *download->id + "' is already running", kDownloadErrorCode);
      return {};
    }
  }
  auto registry = handler.registry;
  std::string id = handler.id;
  auto flag = handler.cancelled;
  uint64_t ticket = gate->enqueue(
      [download, handler, emitter = std::move(emitter)](std::shared_ptr<DownloadGate::Slot> slot) mutable {
        handler.slot = std::move(slot);
        startDownload(*download, std::move(handler), emitter);
      });
  if (registry) {
    std::weak_ptr<DownloadGate> weakGate = gate;
    registry->setWithdraw(id, flag, [weakGate, ticket, call] {
      auto strongGate = weakGate.lock();
      if (!strongGate || !strongGate->withdraw(ticket)) return false;
      // Nothing of it exists yet: no request went out, no file was made.
      call->reject(kDownloadCancelledMessage, kDownloadCancelledCode);
      return true;
    });
  }
  return {};
}

void cancelFileDownload(const PluginCallRef& call, DownloadRegistry& downloads) {
  auto id = call->getString("id");
  if (!id) {
    call->reject("Must provide an id");
    return;
  }
  downloads.cancel(*id, [call](bool cancelled) {
    ScriptObject result = ScriptObject::object();
    result["cancelled"] = cancelled;
    call->resolve(result);
  });
}
