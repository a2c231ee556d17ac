/*
 * Opens the file a download is written to and settles what becomes of it when the transfer ends.
 * Opening tries a body kept for resuming, then an unnamed file, then a named one.
 * placeFinishedBody ends the writer, keeps or drops a partial body, and returns a descriptor only
 * for an unnamed body without an error; releaseDeliveredBody closes it later. The unnamed flag set
 * at opening decides how the body is removed.
 */
#include "platform/foundation/download_body_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/container.h"
#include "platform/foundation/transfer_policy.h"
#include "platform/foundation/url_transfer_error.h"

namespace foundation {

std::expected<DownloadBodyFile, Error> openDownloadBody(const URLRequest& request) {
  DownloadBodyFile file;
  if (request.resumeBodyPath) {
    // O_NOFOLLOW refuses a symbolic link as the last path component. If opening fails, a fresh
    // file is used and resuming stays false.
    file.fd = ::open(request.resumeBodyPath->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd >= 0) {
      file.resuming = true;
      file.tempPath = *request.resumeBodyPath;
      return file;
    }
  }
  std::string folder;
  if (request.downloadDirectoryDescriptor) {
    folder = "/proc/self/fd/" + std::to_string(request.downloadDirectoryDescriptor->fd());
    file.fd = ::openat(request.downloadDirectoryDescriptor->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } else {
    folder =
        request.downloadDirectory.value_or(Container::root().empty() ? std::string("/tmp") : Container::temporary());
    file.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  }
  if (file.fd >= 0) {
    file.unnamed = true;
    file.tempPath = "/proc/self/fd/" + std::to_string(file.fd);
    return file;
  }
  // These errors are how open reports that O_TMPFILE is not supported; other failures go straight
  // to the error below.
  if (errno == EOPNOTSUPP || errno == EISDIR) {
    std::string pattern = folder + "/.download-XXXXXX.tmp";
    // The 4 is the length of the ".tmp" suffix after the X characters, which mkostemps replaces in
    // pattern itself.
    file.fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (file.fd >= 0) {
      file.tempPath = pattern;
      return file;
    }
  }
  // Saved first, since building the strings below may change errno.
  int err = errno;
  std::string shown = request.downloadDirectoryDescriptor ? std::string("the destination folder") : "'" + folder + "'";
  return std::unexpected(noTemporaryFileError(request.url, shown, err));
}

int placeFinishedBody(DownloadBodyFile& file, const URLRequest& request, int64_t received,
                      std::unique_ptr<DownloadBodyWriter>& writer, std::optional<Error>& error) {
  bool keepPartial = keepsPartialBody(error.has_value(), received, file.resuming, file.unnamed,
                                      request.partialBodyFolder && !request.partialBodyName.empty());
  if (writer) {
    // A body about to be dropped needs no finish(). The writer is destroyed here, before the
    // descriptor is closed below.
    int failure = error && !keepPartial ? 0 : writer->finish();
    writer.reset();
    if (failure && !error) error = bodyNotWrittenError(request.url, failure);
  }
  // An unnamed body stays open until the callbacks are done with it;
  // closing it then is removing it.
  if (keepPartial && file.unnamed && file.fd >= 0) {
    // The old partial is unlinked first because linkat does not replace an existing name.
    int folder = request.partialBodyFolder->fd();
    std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    ::unlinkat(folder, request.partialBodyName.c_str(), 0);
    ::linkat(AT_FDCWD, self.c_str(), folder, request.partialBodyName.c_str(), AT_SYMLINK_FOLLOW);
  }
  int bodyFd = -1;
  if (file.fd >= 0) {
    if (file.unnamed && !error) {
      // Ownership passes to the caller, and file.fd becomes -1 below so that it is not closed
      // twice.
      bodyFd = file.fd;
    } else if (::close(file.fd) != 0 && !error) {
      error = bodyNotClosedError(request.url, errno);
    }
    file.fd = -1;
  }
  // A failed transfer leaves no file behind, except a partial body kept
  // (out of the page's reach) for a later resume.
  if (error && !file.unnamed && !file.resuming && !file.tempPath.empty()) ::unlink(file.tempPath.c_str());
  return bodyFd;
}

void releaseDeliveredBody(int bodyFd, bool delivered, bool unnamed, const std::string& tempPath) {
  if (bodyFd >= 0) ::close(bodyFd);
  // An unnamed body has no directory entry to remove; closing its last descriptor frees it.
  if (delivered && !unnamed) ::unlink(tempPath.c_str());
}

}  // namespace foundation
