/*
 * Turns a download that failed or was ended into an Error with a URL error code and a sentence
 * naming the URL. transferError translates a libcurl result, and the functions after it word
 * endings that have a reason of their own, such as a cancel or a body over its limit. Apart from
 * the two cancel errors, the text starts with one shared prefix. No state is kept between calls.
 * Errno values come in as arguments instead of being read here, since building the text could
 * itself change errno.
 */
#include "platform/foundation/url_transfer_error.h"

#include <cstring>

#include "platform/foundation/url_session.h"

namespace foundation {

namespace {
// Ends in a colon and a space, so callers append the reason directly.
std::string couldNotDownload(const std::string& url) { return "Could not download " + url + ": "; }
}  // namespace

// Picks a code and a phrase for the result, then joins prefix, phrase and the reason in
// parentheses. For URL U, CURLE_COULDNT_CONNECT with detail "refused" gives "Could not download U:
// could not connect to the server (refused)".
Error transferError(CURLcode code, const std::string& url, const char* detail, int writeErrno) {
  // The null test has to come before the dereference. An empty detail counts as none, so the
  // parentheses are not left empty.
  std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
  // Stays in place for results that reach the default case, which sets only the phrase.
  long nsCode = kURLErrorUnknown;
  std::string what;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Schemes and redirect targets are checked before libcurl sees them;
      // what is left is an answer libcurl cannot read, such as HTTP/0.9.
      nsCode = kURLErrorBadServerResponse;
      what = "the server answered in a protocol or version that is not supported";
      break;
    case CURLE_URL_MALFORMAT:
      nsCode = kURLErrorBadURL;
      what = "the URL is not valid";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      nsCode = kURLErrorCannotFindHost;
      what = "the server could not be found";
      break;
    case CURLE_COULDNT_CONNECT:
      nsCode = kURLErrorCannotConnectToHost;
      what = "could not connect to the server";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      nsCode = kURLErrorTimedOut;
      what = "the request timed out";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      nsCode = kURLErrorHTTPTooManyRedirects;
      what = "too many redirects";
      break;
    // Four results share one code, so a caller cannot tell them apart by it; the reason in
    // parentheses still does.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      nsCode = kURLErrorNetworkConnectionLost;
      what = "the connection was lost before the whole response arrived";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      nsCode = kURLErrorBadServerResponse;
      what = "the server sent a malformed response";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      nsCode = kURLErrorServerCertificateUntrusted;
      what = "the server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      nsCode = kURLErrorSecureConnectionFailed;
      what = "a secure connection could not be made";
      break;
    case CURLE_WRITE_ERROR:
      nsCode = kURLErrorCannotWriteToFile;
      what = "the body could not be written to disk";
      // The errno replaces even a detail libcurl supplied, because it says why the disk write
      // failed. Zero means no errno was recorded, and the reason chosen above stays.
      if (writeErrno) reason = std::strerror(writeErrno);
      break;
    default:
      what = "the transfer failed";
      break;
  }
  return urlError(nsCode, couldNotDownload(url) + what + " (" + reason + ")");
}

Error cancelledError(const std::string& url) {
  return urlError(kURLErrorCancelled, "Cancelled the download of " + url);
}

Error cancelledBeforeStartError(const std::string& url) { return urlError(kURLErrorCancelled, "Cancelled " + url); }

// Has the same code as a timeout reported by libcurl, but states the idle limit. std::to_string
// prints six decimals, so 2.5 reads "2.500000 s".
Error timedOutError(const std::string& url, double timeoutSeconds) {
  return urlError(kURLErrorTimedOut, couldNotDownload(url) + "the request timed out (nothing arrived for " +
                                         std::to_string(timeoutSeconds) + " s)");
}

// Shares its code with a failed disk write, so only the text tells a limit that was reached from a
// write that went wrong.
Error bodyTooLargeError(const std::string& url, int64_t maximumBytes) {
  return urlError(kURLErrorCannotWriteToFile, couldNotDownload(url) + "the body is larger than the " +
                                                  std::to_string(maximumBytes) + " bytes \"maxBytes\" allows");
}

Error partialAnswerError(const std::string& url) {
  return urlError(kURLErrorBadServerResponse,
                  couldNotDownload(url) + "the server answered with part of the resource when the whole was asked for");
}

// With have 400 and total 1000 the text ends in "the body ended at byte 400 of 1000". The code is
// the one transferError gives a lost connection.
Error restCutShortError(const std::string& url, int64_t have, int64_t total) {
  return urlError(kURLErrorNetworkConnectionLost, couldNotDownload(url) + "the body ended at byte " +
                                                      std::to_string(have) + " of " + std::to_string(total));
}

// Gives the same code and text as transferError does for CURLE_WRITE_ERROR with a nonzero errno,
// so both routes read alike.
Error bodyNotWrittenError(const std::string& url, int writeErrno) {
  return urlError(kURLErrorCannotWriteToFile,
                  couldNotDownload(url) + "the body could not be written to disk (" + std::strerror(writeErrno) + ")");
}

Error bodyNotClosedError(const std::string& url, int closeErrno) {
  return urlError(kURLErrorCannotWriteToFile, couldNotDownload(url) + std::strerror(closeErrno));
}

Error noTemporaryFileError(const std::string& url, const std::string& shownFolder, int openErrno) {
  return urlError(kURLErrorCannotCreateFile,
                  couldNotDownload(url) + "no temporary file in " + shownFolder + ": " + std::strerror(openErrno));
}

// maximumRedirects is the number still allowed: 20 is worded as "more than 20".
Error tooManyRedirectsError(const std::string& url, int maximumRedirects) {
  return urlError(kURLErrorHTTPTooManyRedirects,
                  couldNotDownload(url) + "too many redirects (more than " + std::to_string(maximumRedirects) + ")");
}

Error redirectNotHttpError(const std::string& url, const std::string& target) {
  return urlError(
      kURLErrorUnsupportedURL,
      couldNotDownload(url) + "the server redirected to a location that is not http or https (" + target + ")");
}

Error redirectNotAllowedError(const std::string& url, const std::string& target) {
  return urlError(kURLErrorAppTransportSecurityRequiresSecureConnection,
                  couldNotDownload(url) + "the server redirected to an origin the app may not reach (" + target + ")");
}

}  // namespace foundation
