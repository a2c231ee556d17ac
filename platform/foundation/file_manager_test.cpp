/*
 * Tests the file manager and the file handle against real files, folders and links in a temporary
 * folder. The fixture holds that folder and a manager, and url() turns a relative name into a file
 * URL under it. Each test builds its own small tree, calls the code and checks the outcome, often
 * by looking at the disk through another route. gtest makes a new fixture for each test, so none
 * depends on what another left behind.
 */
#include "platform/foundation/file_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/date.h"
#include "platform/foundation/file_contents.h"
#include "platform/foundation/file_handle.h"
#include "tests/support/test_support.h"

namespace foundation {
namespace {

class FileManagerTest : public ::testing::Test {
 protected:
  URL url(const std::string& relative) const { return URL::fileURLWithPath(temp.file(relative)); }
  testing_support::TempDir temp;
  FileManager files;
};

// The host's own start-up files: every byte of any size, and a path that
// cannot be read as a file gives what the stream read gave before it.
TEST_F(FileManagerTest, ReadsAPlainFileWhole) {
  std::string large(40000, 'x');
  // Changes every 97th byte to a letter that depends on its position, so a lost or misplaced block
  // can show up; at i = 97 the remainder is 19 and the letter is 't'.
  for (size_t i = 0; i < large.size(); i += 97) large[i] = static_cast<char>('a' + i % 26);
  temp.write("empty", "");
  temp.write("small", "{\"a\":1}");
  temp.write("large", large);
  std::filesystem::create_directory(temp.file("folder"));
  // A folder still yields a value, whereas a missing path yields nullopt; comparing optionals
  // keeps the two apart.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
  } cases[] = {{"empty", ""}, {"small", "{\"a\":1}"}, {"large", large}, {"folder", ""}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFileBytes(temp.file(c.name)), c.bytes);
  }
}

TEST_F(FileManagerTest, ExistenceFollowsLinks) {
  temp.write("f.txt", "x");
  std::filesystem::create_directory(temp.file("d"));
  // The targets are relative, so each link resolves against the folder it lies in, not the working
  // directory.
  std::filesystem::create_symlink("d", temp.file("dlink"));
  std::filesystem::create_symlink("gone", temp.file("dangling"));
  struct Case {
    const char* path;
    bool exists, directory;
  } cases[] = {{"f.txt", true, false}, {"f.txt/", true, false}, {"d", true, true},         {"dlink", true, true},
               {"dangling", false, false}, {"none", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts as the opposite of the expected value, so the check below also proves that the call
    // sets the flag, even for a path that doesn't exist.
    bool isDirectory = !c.directory;
    EXPECT_EQ(files.fileExistsAtPath(temp.file(c.path), &isDirectory), c.exists);
    EXPECT_EQ(isDirectory, c.directory);
  }
  // The string holds a NUL after f.txt; passed on as a C string it would be cut there and name the
  // existing file.
  EXPECT_FALSE(files.fileExistsAtPath(temp.file("f.txt") + std::string("\0x", 2)));
}

TEST_F(FileManagerTest, AttributesDoNotFollowTheFinalLink) {
  temp.write("f.txt", "hello");
  std::filesystem::create_symlink("f.txt", temp.file("link"));
  auto link = files.attributesOfItemAtPath(temp.file("link"));
  ASSERT_TRUE(link);
  EXPECT_EQ(std::any_cast<std::string>(link->at(kFileType)), kFileTypeSymbolicLink);
  auto file = files.attributesOfItemAtPath(temp.file("f.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::any_cast<uint64_t>(file->at(kFileSize)), 5u);
  // Asks the kernel whether this file system records a birth time, since the creation date is
  // expected only then.
  struct statx sx;
  ASSERT_EQ(statx(AT_FDCWD, temp.file("f.txt").c_str(), 0, STATX_BTIME, &sx), 0);
  EXPECT_EQ(file->count(kFileCreationDate), (sx.stx_mask & STATX_BTIME) ? 1u : 0u);
  auto missing = files.attributesOfItemAtPath(temp.file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "Couldn't read attributes of '" + temp.file("none") + "': No such file or directory");
}

TEST_F(FileManagerTest, ListsHiddenEntriesAndMarksDirectories) {
  temp.write("dir/a", "");
  temp.write("dir/.b", "");
  // Makes c a directory; inner itself must not be listed, as only direct entries count.
  temp.write("dir/c/inner", "");
  auto entries = files.contentsOfDirectoryAtURL(url("dir"));
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.lastPathComponent() + (e.hasDirectoryPath() ? "/" : ""));
  EXPECT_THAT(names, testing::UnorderedElementsAre("a", ".b", "c/"));
  auto ofFile = files.contentsOfDirectoryAtURL(url("dir/a"));
  ASSERT_FALSE(ofFile);
  EXPECT_EQ(ofFile.error().code, ENOTDIR);
}

TEST_F(FileManagerTest, MoveRefusesAnExistingDestinationAndCrossesFileSystems) {
  temp.write("a.txt", "a");
  temp.write("b.txt", "b");
  auto refused = files.moveItemAtURL(url("a.txt"), url("b.txt"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "Couldn't move '" + temp.file("a.txt") + "' to '" + temp.file("b.txt") + "': File exists");
  EXPECT_EQ(temp.read("b.txt"), "b");

  // A rename can't cross file systems, so the rest needs /dev/shm on another device than the
  // temporary folder; without that it is skipped, after the refusal has been checked.
  struct stat here, shm;
  if (stat(temp.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process id keeps test runs side by side from sharing this name.
  std::string elsewhere = "/dev/shm/fm-move-" + std::to_string(getpid());
  temp.write("tree/x/y.txt", "y");
  std::filesystem::create_symlink("x", temp.file("tree/l"));
  ASSERT_TRUE(files.moveItemAtURL(url("tree"), URL::fileURLWithPath(elsewhere)));
  EXPECT_FALSE(std::filesystem::exists(temp.file("tree")));
  // Had the copy followed the link, l would be a directory here.
  EXPECT_TRUE(std::filesystem::is_symlink(elsewhere + "/l"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/x/y.txt"));
  std::filesystem::remove_all(elsewhere);
}

TEST_F(FileManagerTest, CreateAndRemove) {
  ASSERT_TRUE(files.createDirectoryAtURL(url("p/q/r"), true));
  ASSERT_TRUE(files.createDirectoryAtURL(url("p/q/r"), true));  // existing is fine with intermediates
  auto again = files.createDirectoryAtURL(url("p/q/r"), false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  temp.write("file", "");
  EXPECT_FALSE(files.createDirectoryAtURL(url("file/sub"), true));
  ASSERT_TRUE(files.removeItemAtURL(url("p")));
  EXPECT_FALSE(std::filesystem::exists(temp.file("p")));
  auto gone = files.removeItemAtURL(url("p"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().description(), "Couldn't remove '" + temp.file("p") + "': No such file or directory");
}

TEST_F(FileManagerTest, HandlesReadBoundedAndWriteAtTheEnd) {
  temp.write("h.bin", "0123456789");
  auto reader = FileHandle::forReadingFromURL(url("h.bin"));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->seekToOffset(4));
  // Reading starts at offset 4 and takes three bytes, which leaves the offset at 7 for the next
  // read to run from there to the end.
  EXPECT_EQ(reader->readUpToCount(3), Data({'4', '5', '6'}));
  EXPECT_EQ(reader->readUpToCount(UINT64_MAX / 2), Data({'7', '8', '9'}));  // a huge count costs nothing extra
  EXPECT_EQ(reader->readUpToCount(5), Data{});
  ASSERT_TRUE(reader->close());

  auto writer = FileHandle::forWritingToURL(url("h.bin"));
  ASSERT_TRUE(writer);
  // Opening kept the ten bytes, so the end is offset 10 and the write adds to them.
  ASSERT_EQ(writer->seekToEnd(), 10u);
  ASSERT_TRUE(writer->write(Data{'!'}));
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(temp.read("h.bin"), "0123456789!");
  EXPECT_FALSE(FileHandle::forWritingToURL(url("new.bin")));  // never creates

  ASSERT_TRUE(writeString("h\xC3\xA9", url("t.txt"), StringEncoding::utf16));
  EXPECT_EQ(readStringFromURL(url("t.txt"), StringEncoding::utf16), "h\xC3\xA9");
  // The file holds U+00E9 as a UTF-16 unit, and its byte E9 without two continuation bytes after
  // it isn't valid UTF-8.
  auto bad = readStringFromURL(url("t.txt"), StringEncoding::utf8);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().domain, kCocoaErrorDomain);
}

}  // namespace
}  // namespace foundation
