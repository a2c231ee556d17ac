// Operations that must never destroy data or give a wrong answer: the same
// item spelled another way, failed copies and moves, appends racing another
// writer, removals racing a new entry, writes through links, work in flight,
// UTF-16 byte order in chunks, far offsets, and files that are not regular.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "filesystemlib/yrl_test_fixture.h"

namespace {

namespace fs = std::filesystem;

using Search = YRLFILESearchPath;
// Roots paths at the Documents folder and keeps them inside it, so a spelling such as
// "sub/../a.txt" is resolved by the library and not by the test.
const Search kDocuments = Search::directory(YRLFILEDirectoryType::document);

// The iterator leaves out "." and ".." but returns hidden entries, so a temporary file left behind
// by an operation shows up in the set.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// The value is one of exactly two cases, so the byte pointer cannot be null once the string case
// has been ruled out.
std::string text(const YRLFILEEncodingValueMapper& value) {
  if (const auto* s = value.asString()) return s->value;
  const auto& b = value.asByteBuffer()->value;
  return std::string(b.begin(), b.end());
}

// Adds to the container fixture a resolver that goes through the manager's own path handling, and
// a short way to make UTF-8 contents.
class YRLFILESafetyTest : public YRLFILEContainerTest {
 protected:
  foundation::URL doc(const std::string& path) const {
    auto url = manager.getFileURL(path, kDocuments);
    // A resolution failure is recorded without ending the test. The error is only read when the
    // check fails, because a streamed message is evaluated only then.
    EXPECT_TRUE(url) << path << ": " << description(url.error());
    return url ? *url : docURL(path);
  }
  YRLFILEEncodingValueMapper utf8(const std::string& s) const {
    return YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, s);
  }
};

// Each spelling leads back to a.txt itself. An implementation that cleared the destination first
// would delete its own source, so the operation has to succeed and leave the text as it was.
TEST_F(YRLFILESafetyTest, RenameOrCopyOntoTheSameItemSpelledDifferentlyKeepsIt) {
  for (std::string spelling : {"./a.txt", "sub/../a.txt", "a.txt/", "a.txt//", "here/a.txt"}) {
    for (bool copy : {false, true}) {
      SCOPED_TRACE(spelling + (copy ? " copy" : " rename"));
      // Rewritten in each round, so a loss under one spelling cannot spoil the next one.
      write("Documents/a.txt", "precious");
      mkdir("Documents/sub");
      // The link points at the folder that holds it, so "here/a.txt" is Documents/a.txt again. It
      // outlives the round and is made only once.
      if (!present("Documents/here")) link(".", "Documents/here");
      auto from = doc("a.txt");
      auto to = doc(spelling);
      auto done = copy ? manager.copyItem(from, to) : manager.renameItem(from, to);
      EXPECT_TRUE(done) << description(done.error());
      EXPECT_EQ(read("Documents/a.txt"), "precious");
    }
  }
}

// Three operations that cannot succeed: a source of an unsupported kind, a folder whose copy
// breaks on one of its entries, and a move that would put a folder beneath itself. The destination
// must keep its old text in all three.
TEST_F(YRLFILESafetyTest, FailedCopyOrMoveLeavesTheDestination) {
  mkdir("Documents/withSocket");
  // Binding a Unix socket creates an entry in the folder, and that entry stays after the
  // descriptor is closed. This gives the folder something that cannot be copied.
  std::string socketPath = docs + "/withSocket/s.sock";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array. The strict comparison leaves room for the terminating zero that
  // strcpy adds.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  write("Documents/tree/keep.txt", "in the tree");
  struct Case {
    std::string name;
    foundation::URL from;
    std::string to;
    bool copy;
  } cases[] = {
      {"copy of a device", foundation::URL::fileURLWithPath("/dev/null"), "k.txt", true},
      {"copy of a folder holding a socket", doc("withSocket"), "m.txt", true},
      {"move of a folder into its own file", doc("tree"), "tree/keep.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last case the destination is the file already inside the moved folder, so it is not
    // overwritten here and must still read "in the tree".
    if (c.to != "tree/keep.txt") write("Documents/" + c.to, "destination");
    // Taken after the destination is written and before the operation, so the comparison below
    // also catches a hidden work item left in Documents.
    auto before = names(docs);
    auto done = c.copy ? manager.copyItem(c.from, doc(c.to)) : manager.renameItem(c.from, doc(c.to));
    EXPECT_FALSE(done);
    EXPECT_EQ(read("Documents/" + c.to), c.to == "tree/keep.txt" ? "in the tree" : "destination");
    EXPECT_EQ(names(docs), before) << "nothing left beside the destination";
  }
  EXPECT_EQ(names(docs + "/tree"), std::set<std::string>{"keep.txt"});
}

// The destination starts as an old file in every case, so the folder cases also cover a folder
// taking the place of a file.
TEST_F(YRLFILESafetyTest, CopyAndMoveReplaceAFileOnlyWhenComplete) {
  struct Case {
    std::string name;
    bool copy;
    bool folder;
  } cases[] = {{"copy a file", true, false},
               {"copy a folder", true, true},
               {"move a file", false, false},
               {"move a folder", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folder) {
      write("Documents/src/inner.txt", "inner");
    } else {
      write("Documents/src", "source");
    }
    write("Documents/dst", "old");
    auto done = c.copy ? manager.copyItem(doc("src"), doc("dst")) : manager.renameItem(doc("src"), doc("dst"));
    ASSERT_TRUE(done) << description(done.error());
    EXPECT_EQ(read(c.folder ? "Documents/dst/inner.txt" : "Documents/dst"), c.folder ? "inner" : "source");
    // A copy keeps its source and a move takes it away, so the source's presence has to equal the
    // copy flag.
    EXPECT_EQ(present("Documents/src"), c.copy);
    EXPECT_EQ(names(docs), (c.copy ? std::set<std::string>{"src", "dst"} : std::set<std::string>{"dst"}));
    // The next case may need "src" as the other kind of item, a folder instead of a file, so both
    // names are cleared.
    fs::remove_all(docs + "/src");
    fs::remove_all(docs + "/dst");
  }
  // Across file systems: copied whole, then the source goes.
  if (fs::is_directory("/dev/shm")) {
    write("Documents/far.txt", "far");
    // /dev/shm is normally a file system of its own in memory, where a plain rename from the
    // container fails with EXDEV. The process id keeps test processes running side by side from
    // sharing the name.
    std::string away = "/dev/shm/yrl-move-" + std::to_string(::getpid());
    auto moved = manager.renameItem(doc("far.txt"), foundation::URL::fileURLWithPath(away));
    ASSERT_TRUE(moved) << description(moved.error());
    EXPECT_EQ(testing_support::readWholeFile(away), "far");
    EXPECT_FALSE(present("Documents/far.txt"));
    fs::remove(away);
  }
}

// Both writers add 10-byte lines to one file. If the library looked up the end and then wrote
// there, a line landing in between would be overwritten and the final size would fall short.
TEST_F(YRLFILESafetyTest, AppendsRacingAnotherAppenderLoseNothing) {
  write("Documents/log.txt", "");
  constexpr int kAppends = 3000;
  std::thread other([&] {
    // With O_APPEND the kernel moves to the end and writes as one step, so this side never
    // overwrites the library's lines.
    int fd = ::open((docs + "/log.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // A failed ASSERT inside the lambda leaves only the lambda, but it still marks the test as
    // failed.
    for (int i = 0; i < kAppends; ++i) ASSERT_EQ(::write(fd, "OTHER-LINE", 10), 10);
    ::close(fd);
  });
  auto url = doc("log.txt");
  for (int i = 0; i < kAppends; ++i) ASSERT_TRUE(manager.appendData(utf8("OURS-LINE\n"), url, false));
  // The size is read only after the other writer has finished. It must then be 2 * 3000 * 10 =
  // 60000 bytes.
  other.join();
  EXPECT_EQ(fs::file_size(docs + "/log.txt"), 2u * kAppends * 10);
}

TEST_F(YRLFILESafetyTest, NonRecursiveRemovalNeverTakesANewEntry) {
  // Another thread adds an entry while the folder is removed without
  // recursion: either the folder goes while still empty, or it stays with
  // the entry. An entry that was made is never lost.
  for (int round = 0; round < 300; ++round) {
    mkdir("Documents/box");
    // Resolved before the thread starts, so only the removal itself races with the new entry.
    auto url = doc("box");
    std::atomic<bool> made{false};
    std::thread adder([&] {
      // If the folder has already gone, the open fails and made stays false. That is the allowed
      // outcome in which nothing was created.
      int fd = ::open((docs + "/box/new.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        made = true;
        ::close(fd);
      }
    });
    auto removed = manager.removeDirectory(url, false);
    // After the join made has its final value, so the checks below do not depend on timing.
    adder.join();
    // A check that the folder is empty followed by a recursive delete could fail here, because an
    // entry made between the two steps would be deleted with the folder.
    if (made) {
      EXPECT_TRUE(present("Documents/box/new.txt")) << "round " << round;
      EXPECT_FALSE(removed);
    }
    fs::remove_all(docs + "/box");
  }
  // A link to an empty folder goes as a link.
  mkdir("Documents/empty");
  // The link's target is an empty folder, so following the link would remove the wrong item
  // without any error. The target has to be there afterwards.
  link("empty", "Documents/alias");
  ASSERT_TRUE(manager.removeDirectory(doc("alias"), false));
  EXPECT_FALSE(present("Documents/alias"));
  EXPECT_TRUE(fs::is_directory(docs + "/empty"));
}

// Replacing a file by renaming a new one over it would turn a link into a plain file. The write
// has to land at the end of the chain instead: alias2 leads to alias, which leads to real.txt.
TEST_F(YRLFILESafetyTest, WritesThroughALinkKeepTheLink) {
  write("Documents/real.txt", "old");
  link("real.txt", "Documents/alias");
  link("alias", "Documents/alias2");
  // The target does not exist yet, so writing through this link has to create made.txt and leave
  // the link in place.
  link("made.txt", "Documents/dangling");
  // An unusual mode, so the later permission check shows that replacing the contents did not reset
  // it to a default.
  ASSERT_EQ(::chmod((docs + "/real.txt").c_str(), 0600), 0);
  struct Case {
    std::string path, target, text;
  } cases[] = {
      {"alias", "real.txt", "through one link"},
      {"alias2", "real.txt", "through two links"},
      {"dangling", "made.txt", "made at the link's target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(manager.saveFile(doc(c.path), utf8(c.text), false));
    EXPECT_TRUE(fs::is_symlink(docs + "/" + c.path));
    EXPECT_EQ(read("Documents/" + c.target), c.text);
  }
  EXPECT_EQ(fs::status(docs + "/real.txt").permissions() & fs::perms::all, fs::perms(0600));
  // A hard link is another name of the old file: replacing the file gives
  // the written name a new file, the other name keeps the old text.
  ASSERT_EQ(::link((docs + "/real.txt").c_str(), (docs + "/hard.txt").c_str()), 0);
  ASSERT_TRUE(manager.saveFile(doc("real.txt"), utf8("new"), false));
  EXPECT_EQ(read("Documents/real.txt"), "new");
  EXPECT_EQ(read("Documents/hard.txt"), "through two links");
}

TEST_F(YRLFILESafetyTest, WritesLeaveNoTemporaryFileEvenWhenKilled) {
  mkdir("Documents/w");
  ASSERT_TRUE(manager.saveFile(doc("w/a.txt"), utf8("first"), false));
  ASSERT_TRUE(manager.saveFile(doc("w/a.txt"), utf8("second"), false));
  EXPECT_EQ(names(docs + "/w"), std::set<std::string>{"a.txt"});
  // A child writing large files over and over is killed part-way.
  const std::string big(8 << 20, 'b');
  for (int round = 0; round < 5; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch, so it cannot run the rest of the test a second time.
    if (child == 0) {
      YRLFILEManager own;
      auto url = foundation::URL::fileURLWithPath(docs + "/w/big.bin");
      // Writes until killed; no result is ever looked at.
      for (;;)
        (void)own.saveFile(url, YRLFILEEncodingValueMapper::byteBuffer(foundation::Data(big.begin(), big.end())),
                           false);
    }
    // Bounded: a child that died or never writes fails the round instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool written = false;
    // The order of the conditions matters. Once the file is seen, waitpid is not called again, so
    // the child has not been reaped and the blocking waitpid below can still collect it. If the
    // child exits early, the loop ends with written false.
    while (!(written = present("Documents/w/big.bin")) && std::chrono::steady_clock::now() < giveUp &&
           ::waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::yield();
    ::kill(child, SIGKILL);
    ASSERT_TRUE(written) << "round " << round << ": the child never wrote its file";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The kill may come during a later save, yet the folder may hold only the two finished names,
    // and big.bin must have its full 8388608 bytes.
    EXPECT_EQ(names(docs + "/w"), (std::set<std::string>{"a.txt", "big.bin"})) << "round " << round;
    EXPECT_EQ(fs::file_size(docs + "/w/big.bin"), big.size());
    // Removed so that in the next round the file's presence proves that the new child wrote it.
    fs::remove(docs + "/w/big.bin");
  }
}

// The byte order is settled once for the file and must hold for chunks that carry no mark. The
// cases give explicit lengths because the bytes contain zeros, and the last literal is split
// because "\xFEb" would take the b as a hex digit.
TEST_F(YRLFILESafetyTest, Utf16ChunksReadAsTheWholeFile) {
  const auto utf16 = YRLFILEEncoding::string(YRLFILEStringEncoding::utf16);
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"big-endian with a mark", std::string("\xFE\xFF\x00h\x00i\x00!\x00?", 10), "hi!?"},
      {"little-endian with a mark and U+FEFF inside", std::string("\xFF\xFEh\x00\xFF\xFEi\x00", 8), "h\xEF\xBB\xBFi"},
      {"no mark",
       std::string("a\x00\xFF\xFE"
                   "b\x00",
                   6),
       "a\xEF\xBB\xBF"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("Documents/u16.txt", c.bytes);
    auto whole = manager.readEntireFile(docURL("u16.txt"), utf16);
    ASSERT_TRUE(whole) << description(whole.error());
    EXPECT_EQ(text(*whole), c.expected);
    // With 2-byte chunks a mark fills the first chunk alone. In the little-endian case the third
    // chunk is FF FE, which looks like a mark but is the character U+FEFF and must stay in the
    // text.
    for (int64_t chunk : {2, 4}) {
      auto publisher = manager.readFileInChunks(docURL("u16.txt"), utf16, chunk);
      ASSERT_TRUE(publisher);
      std::string joined;
      bool finished = false;
      auto subscriber = foundation::sink<YRLFILEEncodingValueMapper, YRLFILEFailure>(
          **publisher, [&](const YRLFILEChunkCompletion& done) { finished = done.isFinished(); },
          [&](YRLFILEEncodingValueMapper v) { joined += text(v); });
      // Checked straight after subscribing, so the chunks and the completion must have arrived by
      // the time sink returns.
      EXPECT_TRUE(finished) << "chunk " << chunk;
      EXPECT_EQ(joined, c.expected) << "chunk " << chunk;
    }
    // A range starting later keeps the file's byte order.
    auto ranged = manager.readEntireFile(docURL("u16.txt"), utf16, 2, 2);
    ASSERT_TRUE(ranged);
    EXPECT_EQ(text(*ranged), c.name == "no mark" ? "\xEF\xBB\xBF" : c.expected.substr(0, 1));
  }
}

TEST_F(YRLFILESafetyTest, AnOffsetFarPastTheEndReadsNothing) {
  write("Documents/ten.bin", "0123456789");
  // 10 is exactly the end of the file and 11 is just past it. Adding a length of 5 to the largest
  // offset would overflow int64_t, so the bounds cannot be checked with a plain sum. Each read
  // succeeds with empty contents.
  for (int64_t offset : {int64_t(10), int64_t(11), int64_t(1) << 62, std::numeric_limits<int64_t>::max()}) {
    for (int64_t length : {int64_t(-1), int64_t(5)}) {
      SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(length));
      for (const auto& enc : {kBytes, kUtf8}) {
        auto read = manager.readEntireFile(docURL("ten.bin"), enc, offset, length);
        ASSERT_TRUE(read) << description(read.error());
        EXPECT_EQ(text(*read), "");
      }
    }
  }
}

TEST_F(YRLFILESafetyTest, WhatIsNotARegularFileIsRefusedBeforeReading) {
  // Opening a FIFO for reading normally waits until a writer appears, so a read that did not guard
  // against this would hang the test.
  ASSERT_EQ(::mkfifo((docs + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    foundation::URL url;
  } cases[] = {
      {"a FIFO with no writer", docURL("fifo")},
      {"an endless device", foundation::URL::fileURLWithPath("/dev/zero")},
      {"standard input", foundation::URL::fileURLWithPath("/proc/self/fd/0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each way of reading is tried in both forms: whole, as a range and in chunks. Even a bounded
    // range of 100 bytes is refused, since the kind of item decides and not the amount.
    for (const auto& enc : {kBytes, kUtf8}) {
      auto whole = manager.readEntireFile(c.url, enc);
      ASSERT_FALSE(whole);
      auto ranged = manager.readEntireFile(c.url, enc, 0, 100);
      EXPECT_FALSE(ranged);
      auto chunks = manager.readFileInChunks(c.url, enc, 16);
      EXPECT_FALSE(chunks);
    }
    auto whole = manager.readEntireFile(c.url, kBytes);
    // Standard input is whatever the test was started with, so it has to be refused but the reason
    // is left open.
    if (c.name != "standard input") {
      EXPECT_THAT(description(whole.error()), testing::HasSubstr("it is not a regular file"));
    }
  }
  // Appending has the same trap, since opening a FIFO for writing waits for a reader.
  auto append = manager.appendData(utf8("x"), docURL("fifo"), false);
  ASSERT_FALSE(append);
  EXPECT_THAT(description(append.error()), testing::HasSubstr("it is not a regular file"));
}

TEST_F(YRLFILESafetyTest, AWholeReadTooLargeForOneAnswerIsRefused) {
  write("Documents/huge.bin", "");
  // One byte over the limit is the smallest size that must be refused. Extending the file this way
  // writes no data, and the added part reads as zeros, hence the ten zero bytes expected below.
  fs::resize_file(docs + "/huge.bin", YRLFILEManager::maxWholeReadBytes + 1);
  for (const auto& enc : {kBytes, kUtf8}) {
    auto whole = manager.readEntireFile(docURL("huge.bin"), enc);
    ASSERT_FALSE(whole);
    EXPECT_THAT(description(whole.error()), testing::HasSubstr("read it in chunks"));
  }
  // A range of it, and chunks of it, still read.
  auto ranged = manager.readEntireFile(docURL("huge.bin"), kBytes, 100, 10);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(text(*ranged), std::string(10, '\0'));
  EXPECT_TRUE(manager.readFileInChunks(docURL("huge.bin"), kBytes, 1 << 20));
}

}  // namespace
