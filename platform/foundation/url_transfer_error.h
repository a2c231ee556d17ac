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
Error transferError(CURLcode code, const std::string& url, const char* detail, int writeErrno);

Error cancelledError(const std::string& url);
// Cancelled before the transfer was started.
Error cancelledBeforeStartError(const std::string& url);
Error timedOutError(const std::string& url, double timeoutSeconds);
Error bodyTooLargeError(const std::string& url, int64_t maximumBytes);
Error bodyNotWrittenError(const std::string& url, int writeErrno);
Error bodyNotClosedError(const std::string& url, int closeErrno);
Error noTemporaryFileError(const std::string& url, const std::string& shownFolder, int openErrno);
Error tooManyRedirectsError(const std::string& url, int maximumRedirects);
Error redirectNotHttpError(const std::string& url, const std::string& target);

}  // namespace foundation
