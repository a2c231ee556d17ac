/*
 * Runs the writer against real descriptors. One test cuts a body into pieces of various sizes and
 * compares the file with what was fed in; the other uses descriptors that refuse writes and
 * follows the errno through finish(), error() and append(). Both leave the body's end unknown, so
 * no blocks are reserved and each result comes from the writes alone.
 */
#include "platform/foundation/download_body_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using foundation::DownloadBodyWriter;

// Steps of 7 modulo 26 visit all 26 letters before repeating, and the seed shifts the start, so
// swapped or repeated chunks show up in the comparison.
std::string patternOf(size_t size, size_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

TEST(DownloadBodyWriterTest, WritesEveryByteInOrderWhateverThePieces) {
  struct Case {
    const char* what;
    size_t chunkSize;
    std::vector<size_t> pieces;
  };
  // More full chunks than may wait at once, so the feeding side has to wait too.
  const size_t many = DownloadBodyWriter::kSlots * 3 + 1;
  // The remainders matter: 63 + 2 + 64 + 129 + 1 is 259 bytes, four full chunks and 3 bytes for
  // finish() to flush, while the single-byte case fills exactly 25 chunks and leaves finish() only
  // the waiting.
  for (const auto& c : std::vector<Case>{
           {"nothing", 64, {}},
           {"less than a chunk", 64, {10}},
           {"exactly a chunk", 64, {64}},
           {"pieces across chunk ends", 64, {63, 2, 64, 129, 1}},
           {"one piece of many chunks", 16, {16 * many + 5}},
           {"many small pieces", 16, std::vector<size_t>(many * 16, 1)},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    int fd = ::open(dir.file("body").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
      DownloadBodyWriter writer(fd, c.chunkSize);
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        auto piece = patternOf(c.pieces[i], i);
        expected += piece;
        ASSERT_TRUE(writer.append(piece.data(), piece.size()));
      }
      EXPECT_EQ(writer.finish(), 0);
      EXPECT_EQ(writer.error(), 0);
    }
    // The writer does not own the descriptor; its destructor has joined the thread by now, so
    // nothing can write to a closed descriptor.
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(dir.read("body"), expected);
  }
}

TEST(DownloadBodyWriterTest, AFailedWriteIsReportedWithItsErrno) {
  struct Case {
    const char* what;
    std::function<int(const testing_support::TempDir&)> open;
    int errnoExpected;
  };
  for (const auto& c : std::vector<Case>{
           {"a full disk", [](const auto&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
           {"a descriptor not open for writing",
            [](const testing_support::TempDir& dir) {
              // The open below does not create the file, so it has to exist first.
              dir.write("body", "");
              return ::open(dir.file("body").c_str(), O_RDONLY | O_CLOEXEC);
            },
            EBADF},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    int fd = c.open(dir);
    ASSERT_GE(fd, 0);
    {
      DownloadBodyWriter writer(fd, 16);
      auto body = patternOf(16 * 4, 0);
      // Less than a chunk: kept, not yet written.
      EXPECT_TRUE(writer.append(body.data(), 10));
      // finish() queues the 10 bytes still held, so the first write, and with it the error,
      // happens here.
      EXPECT_EQ(writer.finish(), c.errnoExpected);
      EXPECT_EQ(writer.error(), c.errnoExpected);
      // Once failed, nothing more is taken.
      EXPECT_FALSE(writer.append(body.data(), body.size()));
    }
    ASSERT_EQ(::close(fd), 0);
  }
}

}  // namespace
