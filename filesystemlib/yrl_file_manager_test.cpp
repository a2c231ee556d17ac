/*
 * Drives the file manager against real files in a Documents folder and checks both the value it
 * returns and what is left on disk. A test lays out its items with the fixture's helpers, calls
 * the manager with a URL from docURL or getFileURL, then reads the folder back. Failures come in
 * two kinds: the library's own, compared by their description text, and the platform's, recognised
 * by a foundation::Error inside the error variant. The suites are aliases of one fixture class, so
 * they share its setup and differ in name alone.
 */
#include "filesystemlib/yrl_file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "filesystemlib/yrl_test_fixture.h"

namespace {

using foundation::Data;

// Copies by the string's length, so embedded zero bytes are kept and no encoding is applied.
Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }

using YRLFILEReadTest = YRLFILEContainerTest;

// A negative offset reads as 0, and a length of 0 or less means up to the end. With 12 bytes on
// disk, offset 10 and length 5 leave just "ab". An offset at or past the end (12, 20) is a success
// with an empty value, not an error.
TEST_F(YRLFILEReadTest, RangedReadsTakeOnlyTheRequestedBytes) {
  write("Documents/twelve.bin", "0123456789ab");
  struct Case {
    int64_t offset, length;
    const char* expected;
  } cases[] = {
      {0, 0, "0123456789ab"}, {0, -1, "0123456789ab"}, {-5, 0, "0123456789ab"}, {10, 5, "ab"},
      {3, 4, "3456"},         {3, 0, "3456789ab"},     {0, 5, "01234"},         {20, 5, ""},
      {12, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "," << c.length);
    auto bytes = manager.readEntireFile(docURL("twelve.bin"), kBytes, c.offset, c.length);
    ASSERT_TRUE(bytes) << description(bytes.error());
    EXPECT_EQ(*bytes, YRLFILEEncodingValueMapper::byteBuffer(bytesOf(c.expected)));
    // The same table serves for text because the content is ASCII: one byte per character, so no
    // byte range can cut one.
    auto text = manager.readEntireFile(docURL("twelve.bin"), kUtf8, c.offset, c.length);
    ASSERT_TRUE(text) << description(text.error());
    EXPECT_EQ(*text, YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, c.expected));
  }
}

TEST_F(YRLFILEReadTest, TextThatDoesNotDecode) {
  // On disk this is 61 C3 A9 7A. Two bytes from offset 0 are 61 C3, which end on a lead byte
  // without its continuation.
  write("Documents/accent.txt", "a\xC3\xA9z");  // "aéz"
  // A range that cuts the two-byte character is the library's error...
  auto cut = manager.readEntireFile(docURL("accent.txt"), kUtf8, 0, 2);
  ASSERT_FALSE(cut);
  EXPECT_EQ(description(cut.error()), "Can't decode data using encoding .utf8.");
  auto whole = manager.readEntireFile(docURL("accent.txt"), kUtf8);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->asString()->value, "a\xC3\xA9z");
  // ...while a whole-file read that fails to decode is the platform's.
  auto ascii = manager.readEntireFile(docURL("accent.txt"), YRLFILEEncoding::string(YRLFILEStringEncoding::ascii));
  ASSERT_FALSE(ascii);
  // get_if gives null when the variant holds the library's kind of error, so the pointer must be
  // checked before its fields are read.
  const auto* platform = std::get_if<foundation::Error>(&ascii.error());
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->domain, foundation::kCocoaErrorDomain);
  EXPECT_NE(platform->description().find(docs + "/accent.txt"), std::string::npos);
}

TEST_F(YRLFILEReadTest, TextRoundTripsInEveryEncoding) {
  // The emoji lies outside the basic plane: four bytes in UTF-8 and a surrogate pair in UTF-16, so
  // a conversion handling single units alone would fail here.
  const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";  // "héllo 😀"
  // utf16 has to come last. Both rounds write round.txt, and the byte check after the loop looks
  // at what the final round left: 68 00 for h, then E9 00 for é.
  for (auto e : {YRLFILEStringEncoding::utf8, YRLFILEStringEncoding::utf16}) {
    SCOPED_TRACE(rawValue(e));
    auto url = docURL("round.txt");
    ASSERT_TRUE(manager.saveFile(url, YRLFILEEncodingValueMapper::string(e, text), false));
    auto back = manager.readEntireFile(url, YRLFILEEncoding::string(e));
    ASSERT_TRUE(back) << description(back.error());
    EXPECT_EQ(*back, YRLFILEEncodingValueMapper::string(e, text));
  }
  // UTF-16 goes to disk little-endian without a mark.
  EXPECT_EQ(read("Documents/round.txt").substr(0, 4), std::string("h\0\xE9\0", 4));
  // Neither é nor the emoji exists in ASCII, so the save must fail rather than drop or replace
  // characters.
  auto ascii =
      manager.saveFile(docURL("a.txt"), YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::ascii, text), false);
  ASSERT_FALSE(ascii);
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(ascii.error()));
}

TEST_F(YRLFILEReadTest, MissingItemsFailWithTheDecodedPath) {
  auto url = docURL("no such/file.txt");
  // The message must show the space as a space, not in the percent-encoded form a URL carries.
  std::string expected = "Can't find file at path '" + docs + "/no such/file.txt'.";
  EXPECT_EQ(description(manager.readEntireFile(url, kBytes).error()), expected);
  EXPECT_EQ(description(manager.readEntireFile(url, kBytes, 2, 2).error()), expected);
  EXPECT_EQ(description(manager.readFileInChunks(url, kBytes, 3).error()), expected);
  EXPECT_EQ(description(manager.deleteFile(url).error()), expected);
  EXPECT_EQ(description(manager.getItemAttributes(url).error()), expected);
  EXPECT_EQ(description(manager.renameItem(url, docURL("b")).error()), expected);
  // Source and destination are equal here, yet the missing source must still be reported; treating
  // the call as a harmless copy onto itself would hide it.
  EXPECT_EQ(description(manager.copyItem(url, url).error()), expected);
  // A dangling link counts as missing.
  link("/nonexistent/target", "Documents/dangling");
  EXPECT_FALSE(manager.readEntireFile(docURL("dangling"), kBytes));
}

using YRLFILEWriteTest = YRLFILEContainerTest;

TEST_F(YRLFILEWriteTest, SaveCreatesParentsOnlyWhenAsked) {
  auto url = docURL("a/b/c.txt");
  auto bytes = YRLFILEEncodingValueMapper::byteBuffer(bytesOf("abc"));
  auto refused = manager.saveFile(url, bytes, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(description(refused.error()), "Parent folder doesn't exist.");
  // A refused save must not leave half of the parent chain behind.
  EXPECT_FALSE(present("Documents/a"));
  ASSERT_TRUE(manager.saveFile(url, bytes, true));
  EXPECT_EQ(read("Documents/a/b/c.txt"), "abc");
  // Replaces, not appends.
  ASSERT_TRUE(manager.saveFile(url, YRLFILEEncodingValueMapper::byteBuffer(bytesOf("z")), false));
  EXPECT_EQ(read("Documents/a/b/c.txt"), "z");
}

TEST_F(YRLFILEWriteTest, SaveToAResolvedNameWithoutExtensionMakesAFile) {
  // getFileURL gives a missing extensionless name a trailing slash.
  auto url = manager.getFileURL("notes", YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
  ASSERT_TRUE(url);
  // Guards the premise: without the trailing slash the save below would not exercise the case at
  // all.
  ASSERT_TRUE(url->hasDirectoryPath());
  ASSERT_TRUE(manager.saveFile(*url, YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, "hi"), false));
  EXPECT_EQ(read("Documents/notes"), "hi");
  auto again = manager.readEntireFile(*url, kUtf8);
  ASSERT_TRUE(again) << description(again.error());
  EXPECT_EQ(again->asString()->value, "hi");
}

TEST_F(YRLFILEWriteTest, SaveOverADirectoryIsThePlatformsError) {
  mkdir("Documents/d");
  // The buffer is empty, so the failure can come from the target being a folder and not from the
  // content.
  auto result = manager.saveFile(docURL("d"), YRLFILEEncodingValueMapper::byteBuffer({}), false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(result.error()));
}

TEST_F(YRLFILEWriteTest, AppendAddsAtTheEndOrSaves) {
  auto url = docURL("log.txt");
  auto text = [](const char* s) { return YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, s); };
  // The first append finds no file and creates it; the later ones extend it, and text and raw
  // bytes may be mixed in one file.
  ASSERT_TRUE(manager.appendData(text("one"), url, false));
  ASSERT_TRUE(manager.appendData(text(" two"), url, false));
  ASSERT_TRUE(manager.appendData(YRLFILEEncodingValueMapper::byteBuffer(bytesOf("!")), url, false));
  EXPECT_EQ(read("Documents/log.txt"), "one two!");

  auto missingParent = manager.appendData(text("x"), docURL("p/q.txt"), false);
  ASSERT_FALSE(missingParent);
  EXPECT_EQ(description(missingParent.error()), "Parent folder doesn't exist.");
  ASSERT_TRUE(manager.appendData(text("x"), docURL("p/q.txt"), true));
  EXPECT_EQ(read("Documents/p/q.txt"), "x");

  // Conversion has to fail before the log is touched. Not even the convertible "caf" may be added,
  // which the last check confirms.
  auto ascii =
      manager.appendData(YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::ascii, "caf\xC3\xA9"), url, false);
  ASSERT_FALSE(ascii);
  EXPECT_EQ(description(ascii.error()), "Can't decode data using encoding .ascii.");
  EXPECT_EQ(read("Documents/log.txt"), "one two!");
}

using YRLFILEItemTest = YRLFILEContainerTest;

TEST_F(YRLFILEItemTest, AttributesDescribeTheItemItself) {
  write("Documents/f.txt", "12345");
  mkdir("Documents/d");
  link("f.txt", "Documents/link");
  // Index 0 is the access time, left alone by UTIME_OMIT; index 1 sets the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (docs + "/f.txt").c_str(), times, 0), 0);

  auto file = manager.getItemAttributes(docURL("f.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, YRLFILEItemType::file);
  EXPECT_EQ(file->size, 5u);
  // Timestamps are milliseconds with a fraction: 1700000000 s and 123456789 ns give
  // 1700000000123.456789. Doubles of this size are about 0.00024 apart, hence the tolerance.
  EXPECT_NEAR(file->modificationDateTimestamp, 1700000000123.456789, 0.001);
  EXPECT_GE(file->creationDateTimestamp, 0.0);

  auto dir = manager.getItemAttributes(docURL("d/"));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->type, YRLFILEItemType::directory);

  auto viaLink = manager.getItemAttributes(docURL("link"));
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(viaLink->type, YRLFILEItemType::file);
  EXPECT_EQ(viaLink->size, 5u);  // the link's own size: the length of "f.txt"
}

TEST_F(YRLFILEItemTest, DeleteRemovesTreesButNotThroughLinks) {
  write("Documents/tree/a/b.txt");
  write("Documents/target/keep.txt", "keep");
  link("target", "Documents/dirlink");
  ASSERT_TRUE(manager.deleteFile(docURL("tree/")));
  EXPECT_FALSE(present("Documents/tree"));
  // A resolved URL for a link to a folder has a trailing slash; only the link goes.
  auto url = manager.getFileURL("dirlink", YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
  ASSERT_TRUE(url);
  // A path ending in a slash makes the system follow the link, so the slash must not reach the
  // removal; otherwise the target folder would be at risk.
  ASSERT_TRUE(manager.deleteFile(*url));
  EXPECT_FALSE(present("Documents/dirlink"));
  EXPECT_EQ(read("Documents/target/keep.txt"), "keep");
}

TEST_F(YRLFILEItemTest, RenameAndCopyReplaceFilesButNotDirectories) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    write("Documents/src.txt", "new");
    write("Documents/dst.txt", "old");
    write("Documents/dir/inner.txt", "inner");
    auto op = [&](const foundation::URL& a, const foundation::URL& b) {
      return copy ? manager.copyItem(a, b) : manager.renameItem(a, b);
    };
    // Naming one file as both source and destination succeeds and changes nothing. The steps below
    // rely on src.txt surviving this and the refused call after it.
    ASSERT_TRUE(op(docURL("src.txt"), docURL("src.txt")));
    EXPECT_EQ(read("Documents/src.txt"), "new");

    auto ontoDir = op(docURL("src.txt"), docURL("dir/"));
    ASSERT_FALSE(ontoDir);
    EXPECT_TRUE(std::holds_alternative<foundation::Error>(ontoDir.error()));
    EXPECT_EQ(read("Documents/dir/inner.txt"), "inner");

    ASSERT_TRUE(op(docURL("src.txt"), docURL("dst.txt")));
    EXPECT_EQ(read("Documents/dst.txt"), "new");
    // A copy keeps the source and a rename consumes it, so the flag itself is the expected answer.
    EXPECT_EQ(present("Documents/src.txt"), copy);
    // Resets the folder so that the copy round starts from the same state as the rename round.
    std::filesystem::remove_all(docs);
    mkdir("Documents");
  }
}

TEST_F(YRLFILEItemTest, CopyTakesFoldersWholeAndLinksAsLinks) {
  write("Documents/dir/a.txt", "a");
  write("Documents/dir/sub/.hidden", "h");
  link("a.txt", "Documents/dir/l");
  // The listing must include hidden names and nested folders, and the link must be recreated with
  // its relative target "a.txt" instead of being replaced by the file's content.
  ASSERT_TRUE(manager.copyItem(docURL("dir/"), docURL("copy/")));
  EXPECT_EQ(read("Documents/copy/a.txt"), "a");
  EXPECT_EQ(read("Documents/copy/sub/.hidden"), "h");
  EXPECT_TRUE(std::filesystem::is_symlink(docs + "/copy/l"));
  EXPECT_EQ(std::filesystem::read_symlink(docs + "/copy/l"), "a.txt");
  // Into itself: terminates with one level copied.
  ASSERT_TRUE(manager.copyItem(docURL("dir/"), docURL("dir/again/")));
  // The destination lies inside the source, so a walk that also picked up the new folder would
  // keep descending into its own output.
  EXPECT_EQ(read("Documents/dir/again/a.txt"), "a");
  EXPECT_FALSE(present("Documents/dir/again/again"));
}

}  // namespace
