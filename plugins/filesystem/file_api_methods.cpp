/*
 * Answers the page's calls for a file's page URL, a file's digest and the free space. The resolver
 * turns the path and directory options into a location, and failures become rejections, mostly
 * through file_api_error. Locations are checked and files opened on the calling thread, in call
 * order; the slow part, reading or asking the file system, goes to the background queue in a
 * closure that holds the call until it is answered.
 */
#include "plugins/filesystem/file_api_methods.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dispatch/background_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/shared_library.h"
#include "plugins/filesystem/filesystem_location_resolver.h"
#include "plugins/filesystem/page_file_url.h"
#include "plugins/filesystem/rooted_open.h"

namespace file_api_error {

void invalidInput(PluginCall& call) {
  call.reject("The '" + call.methodName() + "' input parameters aren't valid.", "ZR-PLUG-FILE-0005");
}

void fileNotFound(PluginCall& call, const std::string& path) {
  // An empty path leaves the place out: "failed because file does not exist." instead of "failed
  // because file at 'x' does not exist."
  std::string where = path.empty() ? "" : " at '" + path + "'";
  call.reject("'" + call.methodName() + "' failed because file" + where + " does not exist.", "ZR-PLUG-FILE-0008");
}

void operationFailed(PluginCall& call, const std::string& description) {
  call.reject("'" + call.methodName() + "' failed with: " + description, "ZR-PLUG-FILE-0013");
}

// Chooses the rejection by error number: ENOENT is a missing file, EXDEV an invalid path that
// names the option as the page gave it, and the rest a failed operation with the system's
// description. The number is passed in because errno may change in any call made on the way.
void fromErrno(PluginCall& call, const std::string& pathOption, const foundation::URL& url, int err,
               const char* operation) {
  if (err == ENOENT) return fileNotFound(call, url.absoluteString());
  if (err == EXDEV) {
    auto error =
        FilesystemError::invalidPath(pathOption, YRLFILEFailure(foundation::posixError(operation, url.path(), err)));
    call.reject(error.message(), error.code());
    return;
  }
  operationFailed(call, foundation::posixError(operation, url.path(), err).description());
}

}  // namespace file_api_error

namespace {

using T = YRLFILEDirectoryType;

// Deepest first: a file in Library/Caches is served from the caches root.
constexpr std::array<T, 5> kServedRoots = {T::cache, T::notSyncedLibrary, T::library, T::document, T::temporary};

}  // namespace

// With a directory type only that root counts: a location outside it gives nothing, even when
// another root holds it. Without one, the first of kServedRoots that holds the location wins, so
// the order of that array decides the URL.
std::optional<std::string> pageUrlForLocation(const YRLFILEManager& service, const YRLFILESearchPath& searchPath,
                                              const foundation::URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  // Where the location really is (links and ".." applied as the kernel
  // applies them), so the URL holds a plain path below its root.
  std::string resolved = service.resolveURL(url).path();
  if (auto type = searchPath.type()) {
    auto root = service.directoryURL(*type);
    if (!root) return std::nullopt;
    // Both sides are resolved. If the root were reached through a link, say /a/app to /b/app, a
    // file resolved to /b/app/x would not lie below the unresolved /a/app.
    auto relative = pathBelow(resolved, service.resolveURL(*root).path());
    if (!relative) return std::nullopt;
    return pageFileUrl(*type, *relative);
  }
  // A raw location must land in a root.
  for (T type : kServedRoots) {
    auto root = service.directoryURL(type);
    // Here a root that cannot be had is passed over, as a later one may still hold the location.
    if (!root) continue;
    if (auto relative = pathBelow(resolved, service.resolveURL(*root).path())) return pageFileUrl(type, *relative);
  }
  return std::nullopt;
}

namespace {

// libcrypto's digests, loaded with the first digest: linked directly, the
// library is mapped and its symbols bound in every start of the host.
struct Digests {
  // decltype takes only the type from the header and does not use the function, so these members
  // keep the compiler's checks without needing the library at link time.
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_sha1) sha1;
  decltype(&::EVP_md5) md5;
  decltype(&::EVP_MD_CTX_new) newContext;
  decltype(&::EVP_MD_CTX_free) freeContext;
  decltype(&::EVP_DigestInit_ex) init;
  decltype(&::EVP_DigestUpdate) update;
  decltype(&::EVP_DigestFinal_ex) finish;
};

const Digests& digests() {
  // A local static is set up once, by the first caller; threads that come meanwhile wait for it.
  static const Digests loaded = [] {
    foundation::SharedLibrary crypto("libcrypto.so.3");
    return Digests{
        crypto.function<decltype(&::EVP_sha256)>("EVP_sha256"),
        crypto.function<decltype(&::EVP_sha1)>("EVP_sha1"),
        crypto.function<decltype(&::EVP_md5)>("EVP_md5"),
        crypto.function<decltype(&::EVP_MD_CTX_new)>("EVP_MD_CTX_new"),
        crypto.function<decltype(&::EVP_MD_CTX_free)>("EVP_MD_CTX_free"),
        crypto.function<decltype(&::EVP_DigestInit_ex)>("EVP_DigestInit_ex"),
        crypto.function<decltype(&::EVP_DigestUpdate)>("EVP_DigestUpdate"),
        crypto.function<decltype(&::EVP_DigestFinal_ex)>("EVP_DigestFinal_ex"),
    };
  }();
  return loaded;
}

}  // namespace

// Three results: nullopt for an algorithm it does not know, hex on success, otherwise readError
// with an error number. Reads from the descriptor's current offset to the end and leaves it open
// for its owner.
std::optional<DigestOutcome> digestFile(int fd, const std::string& algorithm) {
  if (algorithm != "sha256" && algorithm != "sha1" && algorithm != "md5") return std::nullopt;
  const Digests& evp = digests();
  const EVP_MD* md = algorithm == "sha256" ? evp.sha256() : algorithm == "sha1" ? evp.sha1() : evp.md5();
  // Freed through the loaded function on every way out, the early returns for read errors
  // included.
  std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)> context(evp.newContext(), evp.freeContext);
  DigestOutcome outcome;
  if (!context || evp.init(context.get(), md, nullptr) != 1) {
    // A failed set-up is reported as an error number too, so callers have one kind of failure to
    // handle.
    outcome.readError = ENOMEM;
    return outcome;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // One buffer of a fixed size: memory stays flat whatever the file's size.
  constexpr size_t kBuffer = 256 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBuffer]);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kBuffer);
    if (got < 0) {
      // A signal interrupted the read before it got any data; nothing is lost by reading again.
      if (errno == EINTR) continue;
      outcome.readError = errno;
      return outcome;
    }
    if (got == 0) break;
    // A read may give less than the buffer holds, so only the bytes got are added; the digest does
    // not depend on how they are split.
    evp.update(context.get(), buffer.get(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  evp.finish(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, always two digits per byte: 0x05 becomes "05", and the 16 bytes of an MD5
    // become 32 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  outcome.hex = std::move(hex);
  return outcome;
}

void runGetPageUrl(const FilesystemLocationResolver& locations, const PluginCallRef& call) {
  auto path = call->getString("path");
  if (!path) return file_api_error::invalidInput(*call);
  auto searchPath = searchPathOption(call->getString("directory"));
  auto url = locations.url(*path, searchPath);
  if (!url) return call->reject(url.error().message(), url.error().code());
  // The location may resolve well and still lie outside the served roots; that case is rejected as
  // an invalid path.
  auto pageUrl = pageUrlForLocation(locations.service, searchPath, *url);
  if (!pageUrl) {
    auto error = FilesystemError::invalidPath(
        *path, YRLFILEFailure(
                   foundation::Error{foundation::kCocoaErrorDomain, 4, "the location is outside the app container"}));
    return call->reject(error.message(), error.code());
  }
  call->setKeepAlive(false);
  call->resolve(ScriptObject{{"url", *pageUrl}});
}

void runHashFile(const FilesystemLocationResolver& locations, const PluginCallRef& call) {
  std::string algorithm = call->getString("algorithm", "sha256");
  // Has to accept the same names as digestFile(): the closure below uses its result without
  // testing for nullopt.
  if (algorithm != "sha256" && algorithm != "sha1" && algorithm != "md5") return file_api_error::invalidInput(*call);
  auto path = call->getString("path");
  if (!path) return file_api_error::invalidInput(*call);
  auto searchPath = searchPathOption(call->getString("directory"));
  auto url = locations.url(*path, searchPath);
  if (!url) return call->reject(url.error().message(), url.error().code());
  auto fd = openLocationForReading(locations.service, searchPath, *url);
  if (!fd) return file_api_error::fromErrno(*call, *path, *url, fd.error(), "open");
  struct stat info;
  // Asked of the open descriptor, not of the path, so the answer is about the very file that will
  // be read.
  if (::fstat(fd->get(), &info) != 0) return file_api_error::fromErrno(*call, *path, *url, errno, "stat");
  // Opening a directory for reading succeeds, so it has to be caught here. Whatever else is not a
  // regular file is answered with the same error.
  if (!S_ISREG(info.st_mode)) return file_api_error::fromErrno(*call, *path, *url, EISDIR, "read");
  // The location is checked and opened here, in call order; reading it to
  // the end (seconds for gigabytes) runs on the background queue, so calls
  // sent meanwhile are answered at once. What was opened is what is hashed.
  auto file = std::make_shared<OwnedFd>(std::move(*fd));
  // path and url are copied into the closure, as this function has returned by the time it runs.
  dispatch::backgroundQueue()->async([call, file, algorithm, path = *path, url = *url] {
    auto digest = digestFile(file->get(), algorithm);
    // Let go of before the answer, so the page does not hear of the digest while the file is still
    // held.
    file->reset();
    if (!digest->hex) return file_api_error::fromErrno(*call, path, url, digest->readError, "read");
    call->setKeepAlive(false);
    call->resolve(ScriptObject{{"algorithm", algorithm}, {"hash", *digest->hex}});
  });
}

void runGetFreeSpace(const PluginCallRef& call) {
  // A file system that is slow to answer (a network one, a failing disk)
  // holds the background queue, not the calls behind this one.
  dispatch::backgroundQueue()->async([call, root = foundation::Container::root()] {
    struct statvfs info;
    if (::statvfs(root.c_str(), &info) != 0)
      return file_api_error::operationFailed(*call, foundation::posixError("statvfs", root, errno).description());
    call->setKeepAlive(false);
    // Both counts are in units of f_frsize, so 1000 blocks of 4096 give 4096000 bytes. The cast
    // comes first, to multiply in 64 bits. f_bavail leaves out the blocks reserved for privileged
    // users, so free can be less than what is unused.
    call->resolve(ScriptObject{{"free", static_cast<uint64_t>(info.f_bavail) * info.f_frsize},
                               {"total", static_cast<uint64_t>(info.f_blocks) * info.f_frsize}});
  });
}
