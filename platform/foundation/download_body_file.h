// Where a download's body lives while it arrives and where it goes when the
// transfer ends: an unnamed (or hidden) temporary file, or the caller's
// partial file when resuming. The session's thread owns it per transfer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/download_body_writer.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url_session.h"

namespace foundation {

struct DownloadBodyFile {
  int fd = -1;
  bool unnamed = false;   // an O_TMPFILE body: closing it is removing it
  bool resuming = false;  // the body is the caller's named partial file
  std::string tempPath;
};

// The body goes to an unnamed file in the folder asked for, so nothing
// shows while it arrives and nothing stays if the process dies. A file
// system without O_TMPFILE gets a hidden named file instead.
[[nodiscard]] std::expected<DownloadBodyFile, Error> openDownloadBody(const URLRequest& request);

// Ends the body of a finished transfer: flushes its writer, keeps a partial
// body for a resume where asked, closes or hands on the file, and removes
// what a failure leaves. Returns the descriptor the callbacks read through
// (an unnamed body that succeeded), else -1; a failure here sets `error`.
int placeFinishedBody(DownloadBodyFile& file, const URLRequest& request, int64_t received,
                      std::unique_ptr<DownloadBodyWriter>& writer, std::optional<Error>& error);

// After the callbacks: an unnamed body goes with its descriptor, a named one
// that was delivered is removed.
void releaseDeliveredBody(int bodyFd, bool delivered, bool unnamed, const std::string& tempPath);

}  // namespace foundation
