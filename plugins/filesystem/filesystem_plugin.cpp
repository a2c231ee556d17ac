/*
 * Serves the script's file calls: a table maps each method name to a member function, and invoke
 * dispatches through it. The twelve file methods read their own options, then runAt or runBetween
 * gets the manager, resolves one or two URLs and passes the built operation to a new executor
 * along with the call. A step that fails rejects the call and ends it there, so the order of the
 * steps decides which error the script sees. The remaining methods answer directly or hand the
 * call to helper functions, the download helper or the watch registry. The manager is made by
 * load, which service runs on demand when none exists yet.
 */
#include "plugins/filesystem/filesystem_plugin.h"

#include <mutex>
#include <set>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/foundation/work_in_progress.h"
#include "plugins/filesystem/download_file_method.h"
#include "plugins/filesystem/file_api_methods.h"
#include "plugins/filesystem/filesystem_location_resolver.h"
#include "plugins/filesystem/filesystem_operation_executor.h"
#include "plugins/filesystem/rooted_open.h"
#include "plugins/filesystem/upload_file_method.h"

namespace {

void reject(const PluginCallRef& call, const FilesystemError& error) { call->reject(error.message(), error.code()); }

// The local reference to the executor ends when this function returns, so work that outlasts it
// has to hold a shared_ptr of its own.
void execute(const YRLFILEManager& service, FilesystemOperation operation, const PluginCallRef& call) {
  auto executor = std::make_shared<FilesystemOperationExecutor>(service);
  executor->execute(operation, call);
}

// What a killed host left of its work in flight goes before this process's
// first file work in the container, once per container: a later plugin of
// the same process (another page) may already have work in flight there.
void removeLeftoversOnce() {
  std::string root = foundation::Container::root();
  // Returning before the insert leaves the set untouched, so a later load can still sweep once
  // there is a root.
  if (root.empty()) return;
  static dispatch::Mutex mutex;
  static std::set<std::string> swept GUARDED_BY(mutex);
  // Held through the whole sweep: a second plugin loading meanwhile waits here, before its manager
  // exists, rather than starting work in folders still being cleared.
  dispatch::MutexLock lock(mutex);
  // The first load for a root inserts it and goes on; the next load for that root gets false and
  // leaves. The root is recorded before the sweep, so leftovers that could not be removed are not
  // tried again by this process.
  if (!swept.insert(root).second) return;
  foundation::LeftoverSweep total;
  for (const auto& folder :
       {foundation::Container::documents(), foundation::Container::library(), foundation::Container::temporary()}) {
    auto swept = foundation::removeLeftoverWork(folder);
    total.removed += swept.removed;
    total.failed += swept.failed;
  }
  // Silent when there was nothing to do. With 3 removed and 0 failed the text ends at "interrupted
  // work"; with 1 failed it goes on with ", 1 could not be removed".
  if (total.removed || total.failed)
    foundation::systemLog("Filesystem: removed " + std::to_string(total.removed) + " leftovers of interrupted work" +
                          (total.failed ? ", " + std::to_string(total.failed) + " could not be removed" : ""));
}

using F = FilesystemPlugin;
using M = YRLFileMethod;

// The script API, and for the twelve file methods the YRLFileMethod that
// error values name them by.
constexpr FilesystemPlugin::Method kMethods[] = {
    {"readFile", kReturnPromise, &F::readFile, M::readFile},
    {"readFileInChunks", kReturnCallback, &F::readFileInChunks, M::readFileInChunks},
    {"writeFile", kReturnPromise, &F::writeFile, M::writeFile},
    {"appendFile", kReturnPromise, &F::appendFile, M::appendFile},
    {"deleteFile", kReturnPromise, &F::deleteFile, M::deleteFile},
    {"mkdir", kReturnPromise, &F::mkdir, M::mkdir},
    {"rmdir", kReturnPromise, &F::rmdir, M::rmdir},
    {"readdir", kReturnPromise, &F::readdir, M::readdir},
    {"getUri", kReturnPromise, &F::getUri, M::getUri},
    {"stat", kReturnPromise, &F::stat, M::stat},
    {"rename", kReturnPromise, &F::rename, M::rename},
    {"copy", kReturnPromise, &F::copy, M::copy},
    {"checkPermissions", kReturnPromise, &F::checkPermissions},
    {"requestPermissions", kReturnPromise, &F::requestPermissions},
    {"downloadFile", kReturnPromise, &F::downloadFile},
    {"getPageUrl", kReturnPromise, &F::getPageUrl},
    {"uploadFile", kReturnPromise, &F::uploadFile},
    {"hashFile", kReturnPromise, &F::hashFile},
    {"getFreeSpace", kReturnPromise, &F::getFreeSpace},
    {"watch", kReturnCallback, &F::watch},
    {"stopWatch", kReturnPromise, &F::stopWatch},
    {"cancelDownload", kReturnPromise, &F::cancelDownload},
};

}  // namespace

std::span<const FilesystemPlugin::Method> FilesystemPlugin::methods() { return kMethods; }

// Both constructors fill pluginMethods from the dispatch table, so what is declared and what can
// be invoked stay the same list. Neither makes the manager.
FilesystemPlugin::FilesystemPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)) {}

FilesystemPlugin::FilesystemPlugin() : pluginMethods(declaredMethods(kMethods)) {}

FilesystemPlugin::~FilesystemPlugin() = default;

void FilesystemPlugin::load() {
  // Comes before the manager is made, since file methods can start work as soon as there is one.
  // Loading again replaces the manager but does not sweep the same root twice.
  removeLeftoversOnce();
  fileService = YRLFILEManager(foundation::FileManager::defaultManager());
}

bool FilesystemPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

std::expected<YRLFILEManager, FilesystemError> FilesystemPlugin::service() {
  if (!fileService) load();
  // load is virtual and may leave fileService empty; this check turns that into an error instead
  // of dereferencing an empty optional.
  if (!fileService) return std::unexpected(FilesystemError::bridgeNotInitialised());
  return *fileService;
}

FilesystemLocationResolver FilesystemPlugin::locations(const YRLFILEManager& manager) const {
  auto host = bridge();
  // Raw paths are allowed when there is no host, otherwise as its capabilities say. Testing host
  // first also keeps a null one from being dereferenced.
  return FilesystemLocationResolver{manager, !host || host->config().capabilities.rawPaths};
}

// build runs at most once and before this function returns, only after the manager and the URL are
// there. That is why callers' lambdas may capture locals by reference and move out of them.
template <class Build>
void FilesystemPlugin::runAt(const PluginCallRef& call, Build build) {
  // The call's own name gives the method that location errors carry, so a handler shared by two
  // methods need not pass it along.
  auto method = makeFileMethod(call->methodName());
  if (!method) return file_api_error::invalidInput(*call);
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  auto url = locations(*manager).resolve(*call, *method);
  if (!url) return reject(call, url.error());
  execute(*manager, FilesystemOperation{build(std::move(*url))}, call);
}

// Same order of steps as runAt, but both locations must resolve before build sees either.
template <class Build>
void FilesystemPlugin::runBetween(const PluginCallRef& call, Build build) {
  auto method = makeFileMethod(call->methodName());
  if (!method) return file_api_error::invalidInput(*call);
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  auto urls = locations(*manager).resolvePair(*call, *method);
  if (!urls) return reject(call, urls.error());
  execute(*manager, FilesystemOperation{build(std::move(urls->first), std::move(urls->second))}, call);
}

void FilesystemPlugin::readFile(const PluginCallRef& call) {
  auto encoding = encodingOption(call->getString("encoding"));
  int64_t offset = call->getInt("offset").value_or(0);
  // An absent length is passed on as -1, so it stays distinct from a requested length of 0.
  int64_t length = call->getInt("length").value_or(-1);
  runAt(call, [&](foundation::URL url) {
    return FilesystemOperation::ReadFile{std::move(url), encoding, offset, length};
  });
}

void FilesystemPlugin::readFileInChunks(const PluginCallRef& call) {
  auto encoding = encodingOption(call->getString("encoding"));
  // Unlike offset and length this has no default. The check below returns before runAt when it is
  // absent, which makes the dereference in the lambda valid. The size goes on as the script gave
  // it; the adjusted one is only tested for existence.
  auto chunkSize = call->getInt("chunkSize");
  // A size whose rounding up to whole 3-byte groups overflows is no size at all.
  if (!chunkSize || !adjustedChunkSize(*chunkSize, encoding))
    return reject(call, FilesystemError::invalidInput(YRLFileMethod::readFileInChunks));
  int64_t offset = call->getInt("offset").value_or(0);
  int64_t length = call->getInt("length").value_or(-1);
  runAt(call, [&](foundation::URL url) {
    return FilesystemOperation::ReadFileInChunks{std::move(url), encoding, *chunkSize, offset, length};
  });
}

void FilesystemPlugin::writeOrAppend(const PluginCallRef& call, bool append) {
  // Read before any location work, so bad content is reported even when the path is bad too.
  auto content = contentOption(*call);
  if (!content)
    return reject(call, FilesystemError::invalidInput(append ? YRLFileMethod::appendFile : YRLFileMethod::writeFile));
  bool recursive = call->getBool("recursive", false);
  // The return type is spelled out because the two branches return different types, which a lambda
  // cannot deduce.
  runAt(call, [&](foundation::URL url) -> FilesystemOperation::Storage {
    if (append) return FilesystemOperation::Append{std::move(url), std::move(*content), recursive};
    return FilesystemOperation::Write{std::move(url), std::move(*content), recursive};
  });
}

void FilesystemPlugin::writeFile(const PluginCallRef& call) { writeOrAppend(call, false); }

void FilesystemPlugin::appendFile(const PluginCallRef& call) { writeOrAppend(call, true); }

void FilesystemPlugin::deleteFile(const PluginCallRef& call) {
  runAt(call, [](foundation::URL url) { return FilesystemOperation::Delete{std::move(url)}; });
}

void FilesystemPlugin::mkdir(const PluginCallRef& call) {
  bool recursive = call->getBool("recursive", false);
  runAt(call, [&](foundation::URL url) { return FilesystemOperation::Mkdir{std::move(url), recursive}; });
}

void FilesystemPlugin::rmdir(const PluginCallRef& call) {
  bool recursive = call->getBool("recursive", false);
  runAt(call, [&](foundation::URL url) { return FilesystemOperation::Rmdir{std::move(url), recursive}; });
}

void FilesystemPlugin::readdir(const PluginCallRef& call) {
  runAt(call, [](foundation::URL url) { return FilesystemOperation::Readdir{std::move(url)}; });
}

void FilesystemPlugin::getUri(const PluginCallRef& call) {
  runAt(call, [](foundation::URL url) { return FilesystemOperation::GetUri{std::move(url)}; });
}

void FilesystemPlugin::stat(const PluginCallRef& call) {
  runAt(call, [](foundation::URL url) { return FilesystemOperation::Stat{std::move(url)}; });
}

void FilesystemPlugin::rename(const PluginCallRef& call) {
  runBetween(call, [](foundation::URL from, foundation::URL to) {
    return FilesystemOperation::Rename{std::move(from), std::move(to)};
  });
}

void FilesystemPlugin::copy(const PluginCallRef& call) {
  runBetween(call, [](foundation::URL from, foundation::URL to) {
    return FilesystemOperation::Copy{std::move(from), std::move(to)};
  });
}

namespace {
// Built member by member: a braced literal makes and frees a temporary
// array per member first, and this answer is as small and frequent as any.
ScriptObject permissionsGranted() {
  ScriptObject answer = ScriptObject::object();
  answer["publicStorage"] = "granted";
  return answer;
}
}  // namespace

void FilesystemPlugin::checkPermissions(const PluginCallRef& call) {
  call->setKeepAlive(false);
  call->resolve(permissionsGranted());
}

// Asks nobody: the answer is the same fixed one that checkPermissions gives, and it needs neither
// manager nor location.
void FilesystemPlugin::requestPermissions(const PluginCallRef& call) {
  call->setKeepAlive(false);
  call->resolve(permissionsGranted());
}

// Has to use the same helper object that downloadFile passes on.
void FilesystemPlugin::cancelDownload(const PluginCallRef& call) { legacyImplementation.cancelDownload(call); }

void FilesystemPlugin::downloadFile(const PluginCallRef& call) { runDownloadFile(*this, legacyImplementation, call); }

void FilesystemPlugin::getPageUrl(const PluginCallRef& call) {
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  runGetPageUrl(locations(*manager), call);
}

void FilesystemPlugin::uploadFile(const PluginCallRef& call) {
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  runUploadFile(*this, locations(*manager), call);
}

void FilesystemPlugin::hashFile(const PluginCallRef& call) {
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  runHashFile(locations(*manager), call);
}

void FilesystemPlugin::getFreeSpace(const PluginCallRef& call) { runGetFreeSpace(call); }

void FilesystemPlugin::watch(const PluginCallRef& call) {
  // Checked here: the resolver's own rejection would name another method.
  if (!call->getString("path")) return file_api_error::invalidInput(*call);
  bool recursive = call->getBool("recursive", false);
  auto path = call->getString("path");
  if (!path) return file_api_error::invalidInput(*call);
  auto manager = service();
  if (!manager) return reject(call, manager.error());
  auto searchPath = searchPathOption(call->getString("directory"));
  // The path goes in as a string: the resolver's call-based form used by runAt needs a
  // YRLFileMethod, and the table has none for watch.
  auto url = locations(*manager).url(*path, searchPath);
  if (!url) return reject(call, url.error());
  // The registry takes over the call, so nothing is answered here. It receives both the resolved
  // path and the path as the script wrote it.
  watches_.start(call, watchKey(call->callbackId()), url->path(), rootFolderOf(*manager, searchPath), *path, recursive);
}

void FilesystemPlugin::stopWatch(const PluginCallRef& call) {
  auto id = call->getString("id");
  if (!id) return file_api_error::invalidInput(*call);
  // An id that stop turns down gets the same error as a missing one, so the call resolves only
  // after stop has returned true.
  if (!watches_.stop(*id)) return file_api_error::invalidInput(*call);
  call->setKeepAlive(false);
  call->resolve();
}
