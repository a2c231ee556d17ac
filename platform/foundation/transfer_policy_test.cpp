/*
 * Checks the transfer policy's decisions as functions of plain values: how long a request may
 * take, whether a partial answer continues a kept body, what an answer's status means, which step
 * follows a finished transfer, and when partial bytes count as cut short or worth keeping. Apart
 * from three direct checks of restCutShort, the cases sit in tables whose rows pair inputs with
 * the expected result. A trace identifies the failing row, and the non-fatal EXPECT checks let
 * later rows still run. The tests share no state, so their order is free.
 */
#include "platform/foundation/transfer_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace foundation;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Zero, negative, infinite and NaN requests all fall back to 60, while a finite but huge one such
// as 1e9 is cut to kLongestTransferTimeout. NaN needs its own row because every ordered comparison
// with it is false, so a bare "not above zero" test would let it through. The 0.25 row shows that
// fractions of a second survive unrounded.
TEST(TransferPolicyTest, ARequestGetsItsOwnTimeoutWithinBoundsElseSixtySeconds) {
  const struct {
    double requested, timeout;
  } cases[] = {{5, 5},
               {0.25, 0.25},
               {0, 60},
               {-1, 60},
               {std::numeric_limits<double>::infinity(), 60},
               {std::numeric_limits<double>::quiet_NaN(), 60},
               {1e9, kLongestTransferTimeout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(transferTimeout(c.requested), c.timeout);
  }
}

// With 100 bytes kept (offsets 0 to 99) of a 200-byte body, the rest must be exactly 100-199/200,
// and a Content-Length, if present, must be 199 - 100 + 1 = 100. The accepted rows also vary the
// case of header name and unit. Most refused rows break one of these facts; a repeated range or
// length is refused even when both copies agree.
TEST(TransferPolicyTest, OnlyTheExactRestWithTheSameStrongValidatorContinuesTheKeptBody) {
  const std::string etag = "\"v1\"";
  const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
  const struct {
    const char* name;
    Fields headers;
    // What was sent along with the range request. The weak tag is refused although the answer
    // repeats it exactly, since a weak match does not promise identical bytes, which joining two
    // pieces needs.
    std::string validator;
    // The full size of the body once the rest is joined on, not the size of the rest; absent means
    // the answer must not be appended.
    std::optional<int64_t> total;
  } cases[] = {
      {"the rest by ETag", {{"Content-Range", "bytes 100-199/200"}, {"ETag", etag}}, etag, 200},
      {"the rest by date", {{"content-range", "BYTES 100-199/200"}, {"Last-Modified", date}}, date, 200},
      {"with its length",
       {{"Content-Range", "bytes 100-199/200"}, {"Content-Length", "100"}, {"ETag", etag}},
       etag,
       200},
      {"a wrong length", {{"Content-Range", "bytes 100-199/200"}, {"Content-Length", "99"}, {"ETag", etag}}, etag, {}},
      {"two lengths",
       {{"Content-Range", "bytes 100-199/200"}, {"Content-Length", "100"}, {"Content-Length", "100"}, {"ETag", etag}},
       etag,
       {}},
      {"not from the kept end", {{"Content-Range", "bytes 99-199/200"}, {"ETag", etag}}, etag, {}},
      {"not to the end", {{"Content-Range", "bytes 100-198/200"}, {"ETag", etag}}, etag, {}},
      {"an unknown total", {{"Content-Range", "bytes 100-199/*"}, {"ETag", etag}}, etag, {}},
      {"no range", {{"ETag", etag}}, etag, {}},
      {"two ranges",
       {{"Content-Range", "bytes 100-199/200"}, {"Content-Range", "bytes 100-199/200"}, {"ETag", etag}},
       etag,
       {}},
      {"multipart",
       {{"Content-Range", "bytes 100-199/200"}, {"Content-Type", "Multipart/byteranges"}, {"ETag", etag}},
       etag,
       {}},
      {"another unit", {{"Content-Range", "items 100-199/200"}, {"ETag", etag}}, etag, {}},
      {"another ETag", {{"Content-Range", "bytes 100-199/200"}, {"ETag", "\"v2\""}}, etag, {}},
      {"a weak validator sent", {{"Content-Range", "bytes 100-199/200"}, {"ETag", "W/\"v1\""}}, "W/\"v1\"", {}},
      {"no validator sent", {{"Content-Range", "bytes 100-199/200"}, {"ETag", etag}}, "", {}},
      {"a signed number", {{"Content-Range", "bytes +100-199/200"}, {"ETag", etag}}, etag, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restOfKeptBody(c.headers, 100, c.validator), c.total);
  }
}

// A status is not enough to judge an answer: a 302 counts as a redirect only with a Location, and
// a 206 is taken only as the trusted rest of a kept body or as the range the caller asked for
// itself.
TEST(TransferPolicyTest, AnAnswerMeansWhatItsStatusAndTheKeptBodyAllow) {
  const std::string etag = "\"v1\"";
  const Fields rest = {{"Content-Range", "bytes 100-199/200"}, {"ETag", etag}};
  const Fields location = {{"Location", "/next"}};
  const Fields noFields;
  // Lower case on purpose: the caller's own range has to be recognised whatever the case of its
  // name.
  const Fields ownRange = {{"range", "bytes=0-9"}};
  const struct {
    const char* name;
    long status;
    const Fields& response;
    const Fields& request;
    // -1 means that no range after a kept body was requested. With a kept body present and no such
    // range, even the caller's own range is refused, as those bytes cannot be joined to the kept
    // ones.
    int64_t resumeFrom;
    // `refetched` ends the retry: the first untrusted rest leads to kFetchWhole, the same answer
    // after the refetch to kPartialRefused, so a server that keeps sending 206 cannot cause an
    // endless loop.
    bool resuming, refetched;
    // Compared as a whole, total included. Rows that name just a verdict expect the default total;
    // the continuing row expects 200.
    AnswerMeaning meaning;
  } cases[] = {
      {"an interim answer", 100, noFields, noFields, 100, true, false, {AnswerVerdict::kNotFinal}},
      {"a redirect", 302, location, noFields, 100, true, false, {AnswerVerdict::kNotFinal}},
      {"a redirect without Location", 302, noFields, noFields, -1, false, false, {AnswerVerdict::kWhole}},
      {"a whole body", 200, noFields, noFields, 100, true, false, {AnswerVerdict::kWhole}},
      {"an error status", 404, noFields, noFields, -1, false, false, {AnswerVerdict::kWhole}},
      {"the rest", 206, rest, noFields, 100, true, false, {AnswerVerdict::kContinues, 200}},
      {"an untrusted rest", 206, noFields, noFields, 100, true, false, {AnswerVerdict::kFetchWhole}},
      {"an untrusted rest again", 206, noFields, noFields, 100, true, true, {AnswerVerdict::kPartialRefused}},
      {"the caller's own range", 206, noFields, ownRange, -1, false, false, {AnswerVerdict::kOwnRange}},
      {"a range while resuming", 206, noFields, ownRange, -1, true, false, {AnswerVerdict::kPartialRefused}},
      {"a range nobody asked for", 206, noFields, noFields, -1, false, false, {AnswerVerdict::kPartialRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answerMeaning({c.status, c.response, c.request, c.resumeFrom, etag, c.resuming, c.refetched}), c.meaning);
  }
}

// Every row but the last leaves all facts after the deciding one true, so it passes only if the
// earlier fact wins. A success therefore stands even when a cancel arrived too, and with no fact
// set the result is kFailed.
TEST(TransferPolicyTest, AFinishedTransferGoesOnByTheFirstFactThatHolds) {
  const struct {
    const char* name;
    // Filled by position: succeeded, redirects onward, cancelled, refetch wanted, partial refused,
    // too large. Reordering the struct's bool fields would still compile but change what these
    // rows test.
    FinishedFacts facts;
    FinishedStep step;
  } cases[] = {
      {"a redirect", {true, true, true, true, true, true}, FinishedStep::kFollowRedirect},
      {"a success", {true, false, true, true, true, true}, FinishedStep::kSucceed},
      {"a cancel", {false, false, true, true, true, true}, FinishedStep::kCancelled},
      {"a refetch", {false, false, false, true, true, true}, FinishedStep::kFetchWholeAgain},
      {"a refused range", {false, false, false, false, true, true}, FinishedStep::kPartialRefused},
      {"too large", {false, false, false, false, false, true}, FinishedStep::kTooLarge},
      {"libcurl's error", {false, false, false, false, false, false}, FinishedStep::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finishedStep(c.facts), c.step);
  }
}

// The received count includes the kept bytes: 100 kept and 50 arrived make 150 of 200, which is
// cut short. When the answer does not continue a kept body, the total is not judged at all.
TEST(TransferPolicyTest, ARestMustReachItsTotal) {
  EXPECT_FALSE(restCutShort(true, 200, 200));
  EXPECT_TRUE(restCutShort(true, 150, 200));
  EXPECT_FALSE(restCutShort(false, 150, 200));
}

// A body is kept when the transfer failed, at least one byte is there, and it either resumes a
// kept body or is an unnamed file with a place named for it. Neither half of that last pair is
// enough alone, as the third and fourth rows show.
TEST(TransferPolicyTest, AFailedBodyIsKeptOnlyWithBytesAndAPlaceForIt) {
  const struct {
    bool failed;
    int64_t received;
    bool resuming, unnamed, placeNamed, kept;
  } cases[] = {
      {true, 10, true, false, false, true},  {true, 10, false, true, true, true},
      {true, 10, false, true, false, false}, {true, 10, false, false, true, false},
      {true, 0, true, false, false, false},  {false, 10, true, true, true, false},
  };
  for (const auto& c : cases) {
    // Rows have no name, so the inputs run together serve as one; the first row reads
    // "true10truefalsefalse".
    SCOPED_TRACE(::testing::Message() << c.failed << c.received << c.resuming << c.unnamed << c.placeNamed);
    EXPECT_EQ(keepsPartialBody(c.failed, c.received, c.resuming, c.unnamed, c.placeNamed), c.kept);
  }
}

}  // namespace
