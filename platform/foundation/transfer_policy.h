// The URL session's transfer rules as pure functions, apart from the
// transfer loop that applies them: the timeout a request gets, what a final
// answer means for a kept body, how a finished transfer ends, and whether a
// failed body is kept for a resume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundation {

// Longer than any timeout a request may ask for: the session's clock, not
// libcurl's, decides when a connection has taken too long.
inline constexpr double kLongestTransferTimeout = 1e7;

// A request's own positive, finite timeout (capped at the longest), else 60 s.
double transferTimeout(double requested);

// The resource's total when a 206 is provably the rest of the kept body:
// one byte range from exactly `resumeFrom` to the resource's known end, of
// the length it says, not multipart, with the same strong validator that
// was sent. Anything else could splice two resources or keep framing.
std::optional<int64_t> restOfKeptBody(const std::vector<std::pair<std::string, std::string>>& responseHeaders,
                                      int64_t resumeFrom, const std::string& sentValidator);

// What the end of an answer's headers means for the transfer.
enum class AnswerVerdict {
  kNotFinal,        // an interim answer or a redirect: the hop goes on as it is
  kWhole,           // any answer but a 206: the whole body
  kContinues,       // the rest of the kept body, up to `total`
  kFetchWhole,      // an untrusted rest: end this answer and ask once for the whole
  kOwnRange,        // the range the caller asked for itself
  kPartialRefused,  // a 206 that is not the range asked for: the transfer fails
};
struct AnswerMeaning {
  AnswerVerdict verdict = AnswerVerdict::kWhole;
  int64_t total = -1;  // for kContinues
  bool operator==(const AnswerMeaning&) const = default;
};
struct FinalAnswer {
  long status = 0;
  const std::vector<std::pair<std::string, std::string>>& responseHeaders;
  const std::vector<std::pair<std::string, std::string>>& requestHeaders;
  int64_t resumeFrom = -1;  // where the kept body ends when the rest was asked for
  const std::string& resumeValidator;
  bool resuming = false;   // the body is the caller's named partial file
  bool refetched = false;  // the whole has already been asked for once
};
AnswerMeaning answerMeaning(const FinalAnswer& answer);

// How a transfer libcurl reports done goes on, first match wins.
enum class FinishedStep {
  kFollowRedirect,
  kSucceed,
  kCancelled,
  kFetchWholeAgain,
  kPartialRefused,
  kTooLarge,
  kFailed,  // libcurl's own error
};
struct FinishedFacts {
  bool completed = false;        // libcurl's result is success
  bool redirectsOnward = false;  // completed with a redirect status, a Location and a next URL
  bool cancelRequested = false;
  bool refetchWhole = false;
  bool partialRefused = false;
  bool tooLarge = false;
};
FinishedStep finishedStep(const FinishedFacts& facts);

// A successful rest of a kept body must reach the total it announced.
bool restCutShort(bool continuing, int64_t received, int64_t total);

// A failed body with bytes in it is kept for a later resume when it is the
// caller's partial file, or an unnamed body the caller named a place for.
bool keepsPartialBody(bool failed, int64_t received, bool resuming, bool unnamed, bool partialPlaceNamed);

}  // namespace foundation
