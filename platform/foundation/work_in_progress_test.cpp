/*
 * Checks the name patterns against near misses, then runs the removal on a real temporary tree.
 * The name tests need no files. The removal test plants leftovers, similar user files and a link
 * to an outside folder, sweeps once, compares the counts and contents, and sweeps again to show
 * that nothing is left to remove.
 */
#include "platform/foundation/work_in_progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace foundation {
namespace {

namespace fs = std::filesystem;

TEST(WorkInProgressName, MatchesOnlyTheHostsOwnPatterns) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {".write-aZ09xy", true},
      {".copy-ABCdef", true},
      {".download-a1B2c3.tmp", true},
      {".write-abcde", false},    // five letters
      {".write-abcdefg", false},  // seven
      {".write-abc_ef", false},   // not a letter or digit
      {".write-abc.ef", false},
      {"x.write-abcdef", false},    // a prefix before it
      {".copy-abcdef.txt", false},  // a suffix after it
      {".Write-abcdef", false},
      {"write-abcdef", false},
      {".download-abcdef", false},  // without ".tmp"
      {".download-abcdefg.tmp", false},
      {".download-abcdef.tmpx", false},
      {".write-", false},
      {"", false},
      {"#12345", false},
  };
  // The trace puts the name into a failure message, since every row shares the same EXPECT line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWorkInProgressName(c.name), c.ours);
  }
}

TEST(WorkInProgressName, AnyComponentOfAPathCounts) {
  EXPECT_TRUE(pathHasWorkInProgress(".copy-abcdef/inner/a.txt"));
  EXPECT_TRUE(pathHasWorkInProgress("a/.copy-abcdef/b"));
  EXPECT_TRUE(pathHasWorkInProgress("a/b/.write-abcdef"));
  // The trailing slash adds an empty last component, which must not hide the match before it.
  EXPECT_TRUE(pathHasWorkInProgress("/x/.write-abcdef/"));
  EXPECT_FALSE(pathHasWorkInProgress("a/.copy-abc/b"));
  EXPECT_FALSE(pathHasWorkInProgress("a/b.txt"));
  EXPECT_FALSE(pathHasWorkInProgress(""));
}

TEST(WorkInProgressName, UnnamedBodiesAreAHashAndDigits) {
  EXPECT_TRUE(isUnnamedBodyName("#11206587"));
  EXPECT_TRUE(isUnnamedBodyName("#1"));
  EXPECT_FALSE(isUnnamedBodyName("#"));
  EXPECT_FALSE(isUnnamedBodyName("#12a"));
  EXPECT_FALSE(isUnnamedBodyName("12"));
  EXPECT_FALSE(isUnnamedBodyName("a#12"));
}

// What a killed host leaves, planted beside files of the user's whose names
// come close: only the leftovers go, wherever they lie in the tree, and
// nothing is reached through a link.
TEST(LeftoverWork, AreRemovedAndNothingElse) {
  testing_support::TempDir temp;
  std::string root = temp.file("root");
  temp.write("root/.write-Ab12Cd", std::string(1000, 'x'));
  temp.write("root/deep/er/.download-q1w2e3.tmp", "partial");
  temp.write("root/deep/.copy-Zz9Yy8/a.txt", "a");
  temp.write("root/deep/.copy-Zz9Yy8/sub/b.txt", "b");
  // The extra "-target" makes this name too long to match, so it can serve as the link's target
  // and has to survive.
  temp.write("root/.copy-link00-target", "t");
  fs::create_symlink(".copy-link00-target", root + "/.copy-link00");
  temp.write("root/.copy-file00", "an old file swapped out");
  // The user's.
  const char* kept[] = {"root/.write-abc",        "root/.write-abcdefg", "root/x.write-abcdef",
                        "root/.copy-abcdef.txt",  "root/deep/notes.txt", "root/.download-abcdef",
                        "root/.write-dir001/keep"};
  for (const char* name : kept) temp.write(name, "user");
  // Outside, behind a link: never walked.
  temp.write("outside/.write-Out123", "outside");
  fs::create_symlink(temp.file("outside"), root + "/out");

  auto swept = removeLeftoverWork(root);
  // Five are the ".write-" file, the ".download-" file, the ".copy-" folder, the ".copy-" link and
  // the ".copy-" file. The folder counts once although it holds two files, one of them in a
  // subfolder.
  EXPECT_EQ(swept.removed, 5u);
  EXPECT_EQ(swept.failed, 0u);
  for (const char* gone :
       {".write-Ab12Cd", "deep/er/.download-q1w2e3.tmp", "deep/.copy-Zz9Yy8", ".copy-link00", ".copy-file00"}) {
    SCOPED_TRACE(gone);
    // symlink_status looks at the link itself; following it would report on the target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/" + gone)));
  }
  for (const char* name : kept) {
    SCOPED_TRACE(name);
    EXPECT_EQ(temp.read(name), "user");
  }
  EXPECT_EQ(temp.read("root/.copy-link00-target"), "t") << "a link goes, not what it leads to";
  EXPECT_EQ(temp.read("outside/.write-Out123"), "outside");
  EXPECT_TRUE(fs::is_directory(root + "/deep/er"));
  // A second start finds nothing more.
  EXPECT_EQ(removeLeftoverWork(root).removed, 0u);
}

}  // namespace
}  // namespace foundation
