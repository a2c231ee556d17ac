// The errors a download ends with, in our words: libcurl's result codes
// mapped to URL error codes, and the session's own reasons for ending a
// transfer. Every description names the URL asked for.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "platform/foundation/error.h"

namespace foundation {

// A transfer libcurl ended with `code`; libcurl's own reason (`detail`, or
// its text for the code) is appended, or the errno of a failed body write.
[[nodiscard]] Error transferError(CURLcode code, const std::string& url, const char* detail, int writeErrno);

[[nodiscard]] Error cancelledError(const std::string& url);
// Cancelled before the transfer was started.
[[nodiscard]] Error cancelledBeforeStartError(const std::string& url);
[[nodiscard]] Error timedOutError(const std::string& url, double timeoutSeconds);
[[nodiscard]] Error bodyTooLargeError(const std::string& url, int64_t maximumBytes);
[[nodiscard]] Error bodyNotWrittenError(const std::string& url, int writeErrno);
[[nodiscard]] Error bodyNotClosedError(const std::string& url, int closeErrno);
[[nodiscard]] Error noTemporaryFileError(const std::string& url, const std::string& shownFolder, int openErrno);
[[nodiscard]] Error tooManyRedirectsError(const std::string& url, int maximumRedirects);
[[nodiscard]] Error redirectNotHttpError(const std::string& url, const std::string& target);
// A 206 answer to a request that asked for no range, or the rest of a
// resumed body that stopped before the resource's end.
[[nodiscard]] Error partialAnswerError(const std::string& url);
[[nodiscard]] Error restCutShortError(const std::string& url, int64_t have, int64_t total);
[[nodiscard]] Error redirectNotAllowedError(const std::string& url, const std::string& target);

}  // namespace foundation
