/*
 * Exercises rooted opening, folder creation and unnamed files against a real temporary tree, with
 * the resolver chosen by a test parameter. The fixture builds a root folder, a sibling folder
 * outside it and links that stay inside, escape, dangle or form a cycle, then opens the root as
 * its last step. The tests act through the class and check the outcome with std::filesystem and
 * stat on absolute paths, so the code under test does not vouch for itself. The resolver choice is
 * a static setting rather than part of an object, so it is made before the root is opened and
 * restored after each test.
 */
#include "platform/foundation/rooted_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace foundation {
namespace {

namespace fs = std::filesystem;

// Reads with pread from offset 0, using the length gathered so far as the next offset, so the
// descriptor's own position is neither used nor moved. A read error ends the loop just as end of
// file does and shows up as short or empty text.
std::string readFd(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.size()))) > 0) out.append(buffer, n);
  return out;
}

// Each case runs through openat2 and through the fallback walker, which must
// agree: links beneath the root work, every way out fails with EXDEV.
class RootedDirectoryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    RootedDirectory::setOpenat2EnabledForTesting(GetParam());
    // Links in the temporary path are resolved first, so the absolute link targets made below and
    // the root's own text agree.
    base = fs::canonical(temp.path()).string();
    root = base + "/root";
    outside = base + "/outside";
    fs::create_directories(root + "/sub/deep");
    fs::create_directories(outside);
    std::ofstream(root + "/inside.txt") << "inside";
    std::ofstream(root + "/sub/file.txt") << "sub";
    std::ofstream(outside + "/secret.txt") << "SECRET";
    fs::create_symlink("sub", root + "/in");
    // An absolute target that lies beneath the root: it must count as inside, so "abs/file.txt"
    // has to open sub/file.txt.
    fs::create_symlink(root + "/sub", root + "/abs");
    fs::create_symlink(outside, root + "/out");
    // The target is taken from the link's own folder, so ".." here steps above the root without
    // any absolute path.
    fs::create_symlink("../outside", root + "/up");
    // This ".." climbs from sub to the root and no further, so it has to be allowed.
    fs::create_symlink("../inside.txt", root + "/sub/back");
    // Resolves to sub itself, which puts a ".." in the middle of a longer path:
    // "sub/dotdot/file.txt" is sub/file.txt.
    fs::create_symlink("deep/..", root + "/sub/dotdot");
    fs::create_symlink("cyc2", root + "/cyc1");
    fs::create_symlink("cyc1", root + "/cyc2");
    fs::create_symlink("missing.txt", root + "/dangle");
    // /proc/self/root is a kernel link to the process's root folder, so the target reaches the
    // outside folder through text that does not begin with that folder's path.
    fs::create_symlink("/proc/self/root" + outside, root + "/magic");
    // The slash is added on purpose: path() is later expected to equal `root` without it.
    auto opened = RootedDirectory::open(root + "/");
    ASSERT_TRUE(opened.has_value());
    dir.emplace(std::move(*opened));
  }
  // The setting outlives the fixture, so it must be switched back on for whatever runs next in the
  // same process.
  void TearDown() override { RootedDirectory::setOpenat2EnabledForTesting(true); }

  // Declared before `dir`, hence destroyed after it: the root's descriptor is closed before the
  // temporary folder object goes.
  testing_support::TempDir temp;
  std::string base, root, outside;
  std::optional<RootedDirectory> dir;
};

// The table mixes spellings that must open with ones that must fail.
// "sub/../../outside/secret.txt" goes down one level and up two, so it is the second ".." that
// passes the root. The last row is built with an explicit length of 4 to keep its NUL; cut at the
// NUL it would name the existing link "in" and open.
TEST_P(RootedDirectoryTest, OpensBeneathTheRootOnly) {
  struct Case {
    std::string path;
    std::string content;  // expected content, or empty when an error is expected
    int error = 0;
  } cases[] = {
      {"inside.txt", "inside"},
      {"/inside.txt", "inside"},
      {"sub/file.txt", "sub"},
      {"sub//file.txt", "sub"},
      {"in/file.txt", "sub"},
      {"abs/file.txt", "sub"},
      {"sub/back", "inside"},
      {"sub/deep/../file.txt", "sub"},
      {"sub/dotdot/file.txt", "sub"},
      {"in/../inside.txt", "inside"},
      {"inside.txt/", "inside"},
      {"../outside/secret.txt", "", EXDEV},
      {"sub/../../outside/secret.txt", "", EXDEV},
      {"out/secret.txt", "", EXDEV},
      {"up/secret.txt", "", EXDEV},
      {"magic/secret.txt", "", 0},  // refused, errno depends on the path taken
      {"cyc1", "", ELOOP},
      {"dangle", "", ENOENT},
      {"nothing.txt", "", ENOENT},
      {"inside.txt/x", "", ENOTDIR},
      {std::string("in\0x", 4), "", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto fd = dir->openBeneath(c.path, O_RDONLY);
    if (c.content.empty()) {
      ASSERT_FALSE(fd.has_value());
      // An error of 0 in the table accepts any errno, but the open must still fail.
      if (c.error) {
        EXPECT_EQ(fd.error(), c.error);
      }
    } else {
      ASSERT_TRUE(fd.has_value()) << strerror(fd.error());
      EXPECT_EQ(readFd(fd->get()), c.content);
    }
  }
}

TEST_P(RootedDirectoryTest, TheRootItselfAndFolders) {
  for (std::string path : {"", "/", ".", "sub/..", "in/.."}) {
    SCOPED_TRACE(path);
    auto fd = dir->openBeneath(path, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd.has_value()) << strerror(fd.error());
    struct stat a, b;
    ASSERT_EQ(fstat(fd->get(), &a), 0);
    ASSERT_EQ(stat(root.c_str(), &b), 0);
    // Equal inode numbers show that the differently spelled paths all reached the root folder
    // itself.
    EXPECT_EQ(a.st_ino, b.st_ino);
  }
  EXPECT_EQ(dir->openBeneath("..", O_RDONLY | O_DIRECTORY).error(), EXDEV);
  EXPECT_EQ(dir->openBeneath("inside.txt", O_RDONLY | O_DIRECTORY).error(), ENOTDIR);
}

TEST_P(RootedDirectoryTest, CreatesThroughInsideLinksOnly) {
  auto made = dir->openBeneath("in/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(made.has_value());
  // Looked up under sub, because "in" is a link to it.
  EXPECT_TRUE(fs::exists(root + "/sub/new.txt"));
  // A dangling link inside creates its target, as open(2) does.
  ASSERT_TRUE(dir->openBeneath("dangle", O_WRONLY | O_CREAT, 0644).has_value());
  EXPECT_TRUE(fs::exists(root + "/missing.txt"));
  EXPECT_FALSE(dir->openBeneath("out/new.txt", O_WRONLY | O_CREAT, 0644).has_value());
  EXPECT_FALSE(dir->openBeneath("up/new.txt", O_WRONLY | O_CREAT, 0644).has_value());
  EXPECT_EQ(dir->openBeneath("inside.txt", O_WRONLY | O_CREAT | O_EXCL, 0644).error(), EEXIST);
  // O_NOFOLLOW with O_PATH gives the link itself.
  auto link = dir->openBeneath("out", O_PATH | O_NOFOLLOW);
  ASSERT_TRUE(link.has_value());
  struct stat st;
  ASSERT_EQ(fstat(link->get(), &st), 0);
  // fstat on such a descriptor describes the link, so a link to the outside can be held without
  // being followed.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::directory_iterator(outside) != fs::directory_iterator(), true);
  // Only secret.txt from the setup may be there; a second entry would mean that a refused create
  // had still made its file.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// Links are followed for the folder but not for the last component. So "out" succeeds with the
// root as its folder, although its target lies outside, while "out/x" has to pass through the link
// and fails with EXDEV.
TEST_P(RootedDirectoryTest, ParentAndLeaf) {
  struct Case {
    std::string path, name;
    std::string folder;  // relative to the base, or empty for an error
    int error = 0;
  } cases[] = {
      {"inside.txt", "inside.txt", "root"},
      {"sub/file.txt/", "file.txt", "root/sub"},
      {"in/x", "x", "root/sub"},
      {"out", "out", "root"},
      {"out/x", "", "", EXDEV},
      {"", "", "", EINVAL},
      {"sub/..", "", "", EINVAL},
      {"sub/.", "", "", EINVAL},
      {"nowhere/x", "", "", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto leaf = dir->openParent(c.path);
    if (c.folder.empty()) {
      ASSERT_FALSE(leaf.has_value());
      EXPECT_EQ(leaf.error(), c.error);
      continue;
    }
    ASSERT_TRUE(leaf.has_value()) << strerror(leaf.error());
    EXPECT_EQ(leaf->name, c.name);
    struct stat a, b;
    ASSERT_EQ(fstat(leaf->folder.get(), &a), 0);
    ASSERT_EQ(stat((base + "/" + c.folder).c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
  }
}

TEST_P(RootedDirectoryTest, MakesMissingFoldersBeneathOnly) {
  // a/b has to exist before ".." can be applied to it, so it is made along the way and stays, next
  // to a/c.
  auto leaf = dir->openParentCreating("a/b/../c/file.txt");
  ASSERT_TRUE(leaf.has_value()) << strerror(leaf.error());
  EXPECT_EQ(leaf->name, "file.txt");
  EXPECT_TRUE(fs::is_directory(root + "/a/b"));
  EXPECT_TRUE(fs::is_directory(root + "/a/c"));
  ASSERT_TRUE(dir->createDirectories("in/x/y").has_value());
  EXPECT_TRUE(fs::is_directory(root + "/sub/x/y"));
  ASSERT_TRUE(dir->createDirectories("sub").has_value());
  EXPECT_EQ(dir->createDirectories("out/z").error(), EXDEV);
  EXPECT_EQ(dir->createDirectories("../z").error(), EXDEV);
  EXPECT_EQ(dir->createDirectories("inside.txt/z").error(), ENOTDIR);
  // The right errno is not enough: "out/z" would have landed here and "../z" in the base folder,
  // so both places are checked.
  EXPECT_FALSE(fs::exists(outside + "/z"));
  EXPECT_FALSE(fs::exists(base + "/z"));
}

TEST_P(RootedDirectoryTest, UnnamedFilesAppearOnlyWhenLinked) {
  auto leaf = dir->openParent("sub/new.txt");
  ASSERT_TRUE(leaf.has_value());
  auto body = openUnnamedFile(leaf->folder.get(), 0640);
  ASSERT_TRUE(body.has_value()) << strerror(body.error());
  ASSERT_EQ(::write(body->get(), "new", 3), 3);
  // Counted after the write but before linking. The setup leaves four entries in sub, so linking
  // must give five; if the unnamed file were listed it would already be in this count and the
  // checks for one more would fail.
  size_t entries = static_cast<size_t>(std::distance(fs::directory_iterator(root + "/sub"), fs::directory_iterator()));
  ASSERT_TRUE(linkIntoPlace(body->get(), leaf->folder.get(), leaf->name, false).has_value());
  EXPECT_EQ(testing_support::readWholeFile(root + "/sub/new.txt"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/sub"), fs::directory_iterator()), entries + 1);
  // The complement of no permissions masks nothing, so exactly 0640 is expected. That holds under
  // a umask that clears none of those bits, such as 022.
  EXPECT_EQ((fs::status(root + "/sub/new.txt").permissions() & fs::perms::all), fs::perms(0640) & ~fs::perms(0));

  // Replacing: without `replace` the existing file stays; with it the new
  // body takes its place and no hidden name is left behind.
  auto second = openUnnamedFile(leaf->folder.get(), 0644);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(::write(second->get(), "newer", 5), 5);
  // The refused link must leave the descriptor usable, since the next line links the same file
  // again.
  EXPECT_EQ(linkIntoPlace(second->get(), leaf->folder.get(), "new.txt", false).error(), EEXIST);
  ASSERT_TRUE(linkIntoPlace(second->get(), leaf->folder.get(), "new.txt", true).has_value());
  EXPECT_EQ(testing_support::readWholeFile(root + "/sub/new.txt"), "newer");
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/sub"), fs::directory_iterator()), entries + 1);
  // A folder is never replaced by a file.
  auto third = openUnnamedFile(leaf->folder.get(), 0644);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(linkIntoPlace(third->get(), leaf->folder.get(), "deep", true).error(), EISDIR);
  EXPECT_TRUE(fs::is_directory(root + "/sub/deep"));
  // The count is unchanged, so the failed replacement left no temporary name in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "/sub"), fs::directory_iterator()), entries + 1);
}

// The comparison is on text alone: a/b is never created. A shared prefix counts only when it ends
// at a slash, which is why the "-evil" sibling is absent rather than inside.
TEST_P(RootedDirectoryTest, RelativePathOfAbsolutePaths) {
  EXPECT_EQ(dir->path(), root);
  EXPECT_EQ(dir->relativePathOf(root), "");
  EXPECT_EQ(dir->relativePathOf(root + "/"), "");
  EXPECT_EQ(dir->relativePathOf(root + "/a/b/"), "a/b");
  EXPECT_EQ(dir->relativePathOf(root + "//a"), "a");
  EXPECT_EQ(dir->relativePathOf(root + "-evil/a"), std::nullopt);
  EXPECT_EQ(dir->relativePathOf(base), std::nullopt);
}

// Gives each test two runs, with "openat2" or "walker" as the suffix in its name.
INSTANTIATE_TEST_SUITE_P(Paths, RootedDirectoryTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walker"; });

}  // namespace
}  // namespace foundation
