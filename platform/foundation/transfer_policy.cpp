/*
 * Decides how a transfer goes on from plain facts passed in, keeping nothing between calls. When
 * an answer's headers are in, answerMeaning sorts it by status and, for a 206 to a resume, relies
 * on restOfKeptBody to prove that the bytes fit the kept ones. Once the transfer is done,
 * finishedStep picks the ending. The file-local helpers compare header names without case and
 * parse numbers strictly.
 */
#include "platform/foundation/transfer_policy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/foundation/redirect_policy.h"

namespace foundation {

namespace {

// Sizes are compared first because this form of std::equal would read past a shorter b. The casts
// keep negative chars out of tolower, where they are undefined.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> values(const std::vector<std::pair<std::string, std::string>>& headers, const char* name) {
  std::vector<std::string> found;
  for (const auto& [n, v] : headers)
    if (sameNameIgnoringCase(n, name)) found.push_back(v);
  return found;
}

bool hasField(const std::vector<std::pair<std::string, std::string>>& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& field) { return sameNameIgnoringCase(field.first, name); });
}

// The digit check refuses the minus sign from_chars would take; a number too large for int64_t is
// absent too.
std::optional<int64_t> decimal(std::string_view text) {
  int64_t value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Zero, negative, NaN and infinite requests get 60; 2e7 is cut to 1e7.
double transferTimeout(double requested) {
  return requested > 0 && std::isfinite(requested) ? std::min(requested, kLongestTransferTimeout) : 60.0;
}

std::optional<int64_t> restOfKeptBody(const std::vector<std::pair<std::string, std::string>>& responseHeaders,
                                      int64_t resumeFrom, const std::string& sentValidator) {
  auto ranges = values(responseHeaders, "Content-Range");
  if (ranges.size() != 1) return std::nullopt;
  for (const auto& type : values(responseHeaders, "Content-Type")) {
    std::string lowered = type;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.starts_with("multipart/")) return std::nullopt;
  }
  std::string_view range = ranges[0];
  if (range.size() < 6 || !sameNameIgnoringCase(std::string(range.substr(0, 6)), "bytes ")) return std::nullopt;
  range.remove_prefix(6);
  auto dash = range.find('-'), slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = decimal(range.substr(0, dash));
  auto last = decimal(range.substr(dash + 1, slash - dash - 1));
  auto total = decimal(range.substr(slash + 1));
  // With resumeFrom 100, "bytes 100-499/500" passes: it starts at 100 and 499 is 500 - 1. A total
  // of "*" does not parse, so it is refused.
  if (!first || !last || !total || *first != resumeFrom || *last < *first || *last != *total - 1) return std::nullopt;
  auto lengths = values(responseHeaders, "Content-Length");
  // A missing Content-Length is accepted. One that is present must parse and match, 400 for
  // 100-499; an unparsable one compares unequal.
  if (lengths.size() > 1 || (lengths.size() == 1 && decimal(lengths[0]) != *last - *first + 1)) return std::nullopt;
  // A quoted validator is compared with ETag, any other but a weak one with Last-Modified. An
  // empty or weak validator leaves this list empty, so the rest is refused.
  std::vector<std::string> answered;
  if (sentValidator.starts_with("\"")) {
    answered = values(responseHeaders, "ETag");
  } else if (!sentValidator.empty() && !sentValidator.starts_with("W/")) {
    answered = values(responseHeaders, "Last-Modified");
  }
  if (answered.size() != 1 || answered[0] != sentValidator) return std::nullopt;
  return total;
}

AnswerMeaning answerMeaning(const FinalAnswer& answer) {
  if (answer.status < 200 || (isRedirectStatus(answer.status) && hasField(answer.responseHeaders, "Location")))
    return {AnswerVerdict::kNotFinal};
  if (answer.status != 206) return {AnswerVerdict::kWhole};
  if (answer.resumeFrom > 0) {
    if (auto total = restOfKeptBody(answer.responseHeaders, answer.resumeFrom, answer.resumeValidator))
      return {AnswerVerdict::kContinues, *total};
    // Asked for at most once: after a refetch, another unproven 206 falls through to the checks
    // below instead of looping.
    if (!answer.refetched) return {AnswerVerdict::kFetchWhole};
  }
  if (!answer.resuming && hasField(answer.requestHeaders, "Range")) return {AnswerVerdict::kOwnRange};
  return {AnswerVerdict::kPartialRefused};
}

FinishedStep finishedStep(const FinishedFacts& facts) {
  // Success is tested first, so a cancel request that comes after completion changes nothing.
  if (facts.completed) return facts.redirectsOnward ? FinishedStep::kFollowRedirect : FinishedStep::kSucceed;
  if (facts.cancelRequested) return FinishedStep::kCancelled;
  if (facts.refetchWhole) return FinishedStep::kFetchWholeAgain;
  if (facts.partialRefused) return FinishedStep::kPartialRefused;
  if (facts.tooLarge) return FinishedStep::kTooLarge;
  return FinishedStep::kFailed;
}

bool restCutShort(bool continuing, int64_t received, int64_t total) { return continuing && received != total; }

bool keepsPartialBody(bool failed, int64_t received, bool resuming, bool unnamed, bool partialPlaceNamed) {
  return failed && received > 0 && (resuming || (unnamed && partialPlaceNamed));
}

}  // namespace foundation
