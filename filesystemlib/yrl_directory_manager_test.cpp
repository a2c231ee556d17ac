/*
 * Runs the manager's create, remove and list calls on folders laid out inside a test container,
 * and checks the returned result and often the state left on disk. Each test builds its layout
 * with write and mkdir, whose paths start at the container ("Documents/..."), then names the same
 * items through docURL, whose paths start inside Documents. The library's own errors are checked
 * by value or message, while platform errors are checked only by variant type, so their wording is
 * free to vary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "filesystemlib/yrl_test_fixture.h"

namespace {

using YRLFILEDirectoryManagerTest = YRLFILEContainerTest;

// The cases share one container and their order counts. The plain "a/b/c" has to come first, since
// the recursive case after it creates a/b/c and would turn its missing parent into an existing
// item.
TEST_F(YRLFILEDirectoryManagerTest, CreateChecksParentThenExistence) {
  write("Documents/file.txt");
  mkdir("Documents/existing");
  struct Case {
    const char* path;
    bool recursive;
    std::optional<YRLFILEFailure> error;  // absent: created
  } cases[] = {
      {"a/b/c", false, YRLFILEFileManagerError::missingParentFolder()},
      {"a/b/c", true, std::nullopt},
      {"existing/", false, YRLFILEDirectoryManagerError::alreadyExists()},
      {"existing/", true, YRLFILEDirectoryManagerError::alreadyExists()},
      {"file.txt", false, YRLFILEDirectoryManagerError::alreadyExists()},
      {"file.txt", true, YRLFILEDirectoryManagerError::alreadyExists()},
      // Missing parent is reported before an existing item would be.
      {"gone/x", false, YRLFILEFileManagerError::missingParentFolder()},
      {"one/", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << (c.recursive ? " recursive" : ""));
    auto result = manager.createDirectory(docURL(c.path), c.recursive);
    if (c.error) {
      ASSERT_FALSE(result);
      // Equality of the variant needs the same error type as well as the same case and payload.
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result) << description(result.error());
      EXPECT_TRUE(std::filesystem::is_directory(docs + "/" + c.path));
    }
  }
}

// The parent exists here but is a file, so neither the missing-parent nor the already-exists error
// fits, with or without recursion.
TEST_F(YRLFILEDirectoryManagerTest, CreateUnderAFileIsThePlatformsError) {
  write("Documents/file.txt");
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    auto result = manager.createDirectory(docURL("file.txt/sub"), recursive);
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<foundation::Error>(result.error())) << description(result.error());
  }
}

TEST_F(YRLFILEDirectoryManagerTest, RemoveRefusesNonEmptyUnlessRecursive) {
  mkdir("Documents/empty");
  write("Documents/hidden/.dot");
  write("Documents/tree/a/b/c.txt");
  write("Documents/plain.txt");

  // Recursion does not turn removal of a missing folder into a success.
  auto missing = manager.removeDirectory(docURL("nope/"), true);
  ASSERT_FALSE(missing);
  EXPECT_THAT(description(missing.error()), testing::StartsWith("Can't find file at path '"));

  ASSERT_TRUE(manager.removeDirectory(docURL("empty/"), false));
  EXPECT_FALSE(present("Documents/empty"));

  // The folder's one entry starts with a dot, so this shows that hidden entries count as content.
  auto hidden = manager.removeDirectory(docURL("hidden/"), false);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), YRLFILEFailure(YRLFILEDirectoryManagerError::notEmpty()));
  EXPECT_TRUE(present("Documents/hidden/.dot"));

  ASSERT_TRUE(manager.removeDirectory(docURL("tree/"), true));
  EXPECT_FALSE(present("Documents/tree"));

  // A plain file is refused with a platform error, not notEmpty; the same call with recursion then
  // removes it.
  auto fileNoRecursion = manager.removeDirectory(docURL("plain.txt"), false);
  ASSERT_FALSE(fileNoRecursion);
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(fileNoRecursion.error()));
  ASSERT_TRUE(manager.removeDirectory(docURL("plain.txt"), true));
  EXPECT_FALSE(present("Documents/plain.txt"));
}

TEST_F(YRLFILEDirectoryManagerTest, ListGivesDirectEntriesIncludingHidden) {
  mkdir("Documents/empty");
  write("Documents/dir/a");
  write("Documents/dir/.b");
  write("Documents/dir/c/deep.txt");

  auto empty = manager.listDirectory(docURL("empty/"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto entries = manager.listDirectory(docURL("dir/"));
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& url : *entries) names.push_back(url.absoluteString());
  std::string base = "file://" + docs + "/dir/";
  // Folders end in a slash and files do not. The missing "c/deep.txt" shows that listing stays at
  // one level, and no order is promised.
  EXPECT_THAT(names, testing::UnorderedElementsAre(base + "a", base + ".b", base + "c/"));

  auto ofFile = manager.listDirectory(docURL("dir/a"));
  ASSERT_FALSE(ofFile);
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(ofFile.error()));
  auto missing = manager.listDirectory(docURL("none/"));
  ASSERT_FALSE(missing);
  // The path in the error keeps the trailing slash that the URL was given.
  EXPECT_EQ(missing.error(), YRLFILEFailure(YRLFILEFileManagerError::fileNotFound(docs + "/none/")));
}

}  // namespace
