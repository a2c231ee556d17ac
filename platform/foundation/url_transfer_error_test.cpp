/*
 * Pins the code and the exact wording of the errors a download can end with. The first two tests
 * drive transferError, once through a table of libcurl results and once for the errno of a failed
 * write; the last builds the other errors directly and compares them with literals. No transfer is
 * run and no server is needed. Since whole descriptions are compared, a change of wording in the
 * functions has to be made here too.
 */
#include "platform/foundation/url_transfer_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/url_session.h"

namespace {

using namespace foundation;

// Only ever appears as text in the messages; nothing connects to it.
const std::string kURL = "http://example.test/a";

// Runs each row three times: with a detail, with a null one and with an empty one. A result that
// gets its own case in transferError needs its own row here, or its mapping goes unchecked.
TEST(URLTransferErrorTest, LibcurlResultsMapToURLErrorsWithLibcurlsReason) {
  // The phrase is kept without the prefix and the reason, which the checks below add, so one row
  // serves both the call with a detail and those without.
  struct Case {
    CURLcode code;
    long urlCode;
    std::string what;
  };
  // The last row, CURLE_OUT_OF_MEMORY, has no case of its own in transferError and so covers the
  // default branch.
  for (const auto& c : std::vector<Case>{
           {CURLE_UNSUPPORTED_PROTOCOL, kURLErrorBadServerResponse,
            "the server answered in a protocol or version that is not supported"},
           {CURLE_URL_MALFORMAT, kURLErrorBadURL, "the URL is not valid"},
           {CURLE_COULDNT_RESOLVE_HOST, kURLErrorCannotFindHost, "the server could not be found"},
           {CURLE_COULDNT_CONNECT, kURLErrorCannotConnectToHost, "could not connect to the server"},
           {CURLE_OPERATION_TIMEDOUT, kURLErrorTimedOut, "the request timed out"},
           {CURLE_TOO_MANY_REDIRECTS, kURLErrorHTTPTooManyRedirects, "too many redirects"},
           {CURLE_PARTIAL_FILE, kURLErrorNetworkConnectionLost,
            "the connection was lost before the whole response arrived"},
           {CURLE_RECV_ERROR, kURLErrorNetworkConnectionLost,
            "the connection was lost before the whole response arrived"},
           {CURLE_SEND_ERROR, kURLErrorNetworkConnectionLost,
            "the connection was lost before the whole response arrived"},
           {CURLE_GOT_NOTHING, kURLErrorNetworkConnectionLost,
            "the connection was lost before the whole response arrived"},
           {CURLE_WEIRD_SERVER_REPLY, kURLErrorBadServerResponse, "the server sent a malformed response"},
           {CURLE_PEER_FAILED_VERIFICATION, kURLErrorServerCertificateUntrusted,
            "the server's certificate is not trusted"},
           {CURLE_SSL_CONNECT_ERROR, kURLErrorSecureConnectionFailed, "a secure connection could not be made"},
           {CURLE_WRITE_ERROR, kURLErrorCannotWriteToFile, "the body could not be written to disk"},
           {CURLE_OUT_OF_MEMORY, kURLErrorUnknown, "the transfer failed"},
       }) {
    // Names the libcurl result in a failure message; without it, a failing row could not be told
    // from the others, as they share these lines.
    SCOPED_TRACE(curl_easy_strerror(c.code));
    // The errno is 0 here, so even the CURLE_WRITE_ERROR row must keep the detail as its reason.
    auto withDetail = transferError(c.code, kURL, "what libcurl said", 0);
    EXPECT_EQ(withDetail.domain, kURLErrorDomain);
    EXPECT_EQ(withDetail.code, c.urlCode);
    EXPECT_EQ(withDetail.description(), "Could not download " + kURL + ": " + c.what + " (what libcurl said)");
    // Without a detail, libcurl's text for the code.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
      // The expected reason is asked of libcurl instead of being spelled out, because its texts
      // can differ between releases. The cast in the list above gives nullptr the same type as the
      // empty string, which a braced list needs to deduce its element type.
      EXPECT_EQ(transferError(c.code, kURL, none, 0).description(),
                "Could not download " + kURL + ": " + c.what + " (" + curl_easy_strerror(c.code) + ")");
    }
  }
}

// Checks both sides of the errno rule: it wins over a detail for a write error and is ignored for
// another result.
TEST(URLTransferErrorTest, AFailedBodyWriteNamesTheSystemsReason) {
  // Detail and errno are both given, so the description shows which of them wins: the text for
  // ENOSPC has to appear and the detail must not.
  auto e = transferError(CURLE_WRITE_ERROR, kURL, "Failure writing output to destination", ENOSPC);
  EXPECT_EQ(e.code, kURLErrorCannotWriteToFile);
  EXPECT_EQ(e.description(),
            "Could not download " + kURL + ": the body could not be written to disk (" + std::strerror(ENOSPC) + ")");
  // Only a write error takes the errno.
  EXPECT_EQ(transferError(CURLE_RECV_ERROR, kURL, "reset", ENOSPC).description(),
            "Could not download " + kURL + ": the connection was lost before the whole response arrived (reset)");
}

// Covers the functions that take no libcurl result. Their errors are built while the table is
// filled, so the loop only compares fields.
TEST(URLTransferErrorTest, TheSessionsOwnReasonsAreWordedAsTheyAre) {
  // Holds a finished Error, not the arguments, because the functions take different parameters.
  // The what field only labels the row in failure messages.
  struct Case {
    const char* what;
    Error error;
    long code;
    std::string description;
  };
  // System reasons are expected through std::strerror, as their wording depends on the platform.
  // The figures show the formatting: 2.5 seconds becomes "2.500000", while the limits 1000 and 20
  // print as plain integers.
  for (const auto& c : std::vector<Case>{
           {"cancelled", cancelledError(kURL), kURLErrorCancelled, "Cancelled the download of " + kURL},
           {"cancelled before it started", cancelledBeforeStartError(kURL), kURLErrorCancelled, "Cancelled " + kURL},
           {"timed out", timedOutError(kURL, 2.5), kURLErrorTimedOut,
            "Could not download " + kURL + ": the request timed out (nothing arrived for 2.500000 s)"},
           {"too large", bodyTooLargeError(kURL, 1000), kURLErrorCannotWriteToFile,
            "Could not download " + kURL + ": the body is larger than the 1000 bytes \"maxBytes\" allows"},
           {"not written", bodyNotWrittenError(kURL, EIO), kURLErrorCannotWriteToFile,
            "Could not download " + kURL + ": the body could not be written to disk (" + std::strerror(EIO) + ")"},
           {"not closed", bodyNotClosedError(kURL, EIO), kURLErrorCannotWriteToFile,
            "Could not download " + kURL + ": " + std::strerror(EIO)},
           {"no temporary file", noTemporaryFileError(kURL, "'/x'", EACCES), kURLErrorCannotCreateFile,
            "Could not download " + kURL + ": no temporary file in '/x': " + std::strerror(EACCES)},
           {"too many redirects", tooManyRedirectsError(kURL, 20), kURLErrorHTTPTooManyRedirects,
            "Could not download " + kURL + ": too many redirects (more than 20)"},
           {"redirect away from http", redirectNotHttpError(kURL, "file:///etc/passwd"), kURLErrorUnsupportedURL,
            "Could not download " + kURL +
                ": the server redirected to a location that is not http or https (file:///etc/passwd)"},
           {"redirect the app may not follow", redirectNotAllowedError(kURL, "https://elsewhere.example/"),
            kURLErrorAppTransportSecurityRequiresSecureConnection,
            "Could not download " + kURL +
                ": the server redirected to an origin the app may not reach (https://elsewhere.example/)"},
       }) {
    SCOPED_TRACE(c.what);
    // The domain is checked beside the code, since a numeric code has a meaning only within its
    // domain.
    EXPECT_EQ(c.error.domain, kURLErrorDomain);
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.description(), c.description);
  }
}

}  // namespace
