/*
 * Runs DownloadBodyWriter against real descriptors and checks which bytes reach the file, which
 * errno comes back and which thread may feed it. Every test covers both ways a body is taken:
 * synchronousBytes of 0 starts the chunks and their thread in the constructor, a larger value
 * keeps the first bytes on the feeding thread. The writer does not own its descriptor, so each
 * case closes it only after the writer's scope has ended and its thread, if there is one, has been
 * joined.
 */
#include "platform/foundation/download_body_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using foundation::DownloadBodyWriter;

// With seed 0 the letters run a, h, o, v, c: steps of 7 visit all 26 before repeating. The seed
// shifts the start, so neighbouring pieces begin on different letters and a swap between them
// shows in the comparison.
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
    size_t synchronousBytes = 0;  // 0: the chunks and their thread from the start
    bool threaded = true;         // whether the chunks were needed
  };
  // More full chunks than may wait at once, so the feeding side has to wait too.
  const size_t many = DownloadBodyWriter::kSlots * 3 + 1;
  const size_t small = DownloadBodyWriter::kSmallBuffer;
  // With 16-byte chunks, the piece of 16 * 25 + 5 = 405 bytes fills 25 chunks and leaves 5 for
  // finish() to push. In "large after all", 500 + 300 bytes stay within the 1000 allowed; the next
  // 400 would make 1200, so the 800 gathered are written first and the thread starts.
  for (const auto& c : std::vector<Case>{
           {"nothing", 64, {}},
           {"less than a chunk", 64, {10}},
           {"exactly a chunk", 64, {64}},
           {"pieces across chunk ends", 64, {63, 2, 64, 129, 1}},
           {"one piece of many chunks", 16, {16 * many + 5}},
           {"many small pieces", 16, std::vector<size_t>(many * 16, 1)},
           {"a small body, on the feeding thread", 64, {10, 200, 3}, 1000, false},
           {"past the small buffer, on the feeding thread", 64, {small - 1, 2, small + 1, 5}, 3 * small, false},
           {"large after all", 16, {500, 300, 16 * many, 7}, 1000, true},
           {"large at the first piece", 16, {16 * many * 4}, 1000, true},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    int fd = ::open(dir.file("body").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string expected;
    {
      // An end of -1 means unknown, so the writer never reserves blocks ahead in these cases.
      DownloadBodyWriter writer(fd, c.chunkSize, -1, c.synchronousBytes);
      for (size_t i = 0; i < c.pieces.size(); ++i) {
        auto piece = patternOf(c.pieces[i], i);
        expected += piece;
        ASSERT_TRUE(writer.append(piece.data(), piece.size()));
      }
      EXPECT_EQ(writer.threaded(), c.threaded);
      EXPECT_EQ(writer.finish(), 0);
      EXPECT_EQ(writer.error(), 0);
    }
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(dir.read("body"), expected);
  }
}

// A stalled body gives its memory back: what was held is written at once,
// and the bytes that come later follow it in order.
TEST(DownloadBodyWriterTest, TrimmingWritesWhatIsHeldAndTheBodyGoesOn) {
  for (size_t synchronousBytes : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(synchronousBytes ? "before the chunks" : "with the chunks");
    testing_support::TempDir dir;
    int fd = ::open(dir.file("body").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      DownloadBodyWriter writer(fd, 64, -1, synchronousBytes);
      // With 64-byte chunks, the first 100 bytes make one full chunk and 36 bytes of the next. One
      // queued chunk is below kWakeAt, so it is trim() that gets both written.
      auto first = patternOf(100, 1), second = patternOf(1000, 2);
      ASSERT_TRUE(writer.append(first.data(), first.size()));
      EXPECT_EQ(writer.trim(), 0);
      EXPECT_EQ(dir.read("body"), first);
      // With nothing held, a second trim must succeed without adding to the file.
      EXPECT_EQ(writer.trim(), 0);
      ASSERT_TRUE(writer.append(second.data(), second.size()));
      EXPECT_EQ(writer.finish(), 0);
      EXPECT_EQ(dir.read("body"), first + second);
    }
    ASSERT_EQ(::close(fd), 0);
  }
}

TEST(DownloadBodyWriterTest, AFailedWriteIsReportedWithItsErrno) {
  struct Case {
    const char* what;
    std::function<int(const testing_support::TempDir&)> open;
    int errnoExpected;
    size_t synchronousBytes;
  };
  auto full = [](const testing_support::TempDir&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); };
  // The file is made beforehand because this open has no O_CREAT; opening succeeds and only the
  // later write fails, with EBADF.
  auto readOnly = [](const testing_support::TempDir& dir) {
    dir.write("body", "");
    return ::open(dir.file("body").c_str(), O_RDONLY | O_CLOEXEC);
  };
  for (const auto& c : std::vector<Case>{
           {"a full disk", full, ENOSPC, 0},
           {"a descriptor not open for writing", readOnly, EBADF, 0},
           {"a full disk, before the chunks", full, ENOSPC, 1 << 20},
           {"a descriptor not open for writing, before the chunks", readOnly, EBADF, 1 << 20},
       }) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    int fd = c.open(dir);
    ASSERT_GE(fd, 0);
    {
      DownloadBodyWriter writer(fd, 16, -1, c.synchronousBytes);
      // Only 10 of these 64 bytes go in at first, so the failure cannot surface before finish()
      // writes them. The last append offers all 64, enough to fill a 16-byte chunk and make push()
      // see the stored error.
      auto body = patternOf(16 * 4, 0);
      // Less than a chunk: kept, not yet written.
      EXPECT_TRUE(writer.append(body.data(), 10));
      EXPECT_EQ(writer.finish(), c.errnoExpected);
      EXPECT_EQ(writer.error(), c.errnoExpected);
      // Once failed, nothing more is taken.
      EXPECT_FALSE(writer.append(body.data(), body.size()));
    }
    ASSERT_EQ(::close(fd), 0);
  }
}

// The feeding thread is the first to append, finish or trim; any other
// thread that feeds the writer aborts, whether it has the chunks or not.
TEST(DownloadBodyWriterDeathTest, FeedingFromASecondThreadAborts) {
  // The writer may already have a thread of its own, and a plain fork would copy only the calling
  // one. This style runs the test afresh in a new process for the death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (size_t synchronousBytes : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(synchronousBytes ? "before the chunks" : "with the chunks");
    testing_support::TempDir dir;
    int fd = ::open(dir.file("body").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      DownloadBodyWriter writer(fd, 64, -1, synchronousBytes);
      auto body = patternOf(100, 1);
      ASSERT_TRUE(writer.append(body.data(), body.size()));
      EXPECT_DEATH(
          {
            std::thread other([&] { (void)writer.finish(); });
            other.join();
          },
          "DownloadBodyWriter::finish ran off its queue");
      // The abort happened in the child process, so this writer still holds its bytes and can
      // finish normally.
      EXPECT_EQ(writer.finish(), 0);
      EXPECT_EQ(dir.read("body"), body);
    }
    ASSERT_EQ(::close(fd), 0);
  }
}

}  // namespace
