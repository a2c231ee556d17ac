/*
 * Checks how URL reads, builds and rewrites addresses, with tables of inputs and expected strings.
 * Text enters through URL::parse, which gives an empty optional when it refuses the input, or
 * through URL::fileURLWithPath, which takes a plain path and percent-encodes it. The results are
 * read back as absoluteString, which keeps the escapes, or as urlPath, which is decoded. The
 * symlink test builds real links in a temporary folder, because its answers depend on what is on
 * disk.
 */
#include "platform/foundation/url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace foundation {
namespace {

TEST(URLTest, ParsesURIReferencesOnly) {
  struct Case {
    const char* text;
    bool parses;
    const char* scheme;
    const char* urlPath;
  } cases[] = {
      {"hello", true, "", "hello"},
      {"not a url", false, "", ""},
      {"file:///a/b%20c/", true, "file", "/a/b c/"},
      {"http://host/x//y?q=1#f", true, "http", "/x//y"},
      {"https://example.com", true, "https", ""},
      {"/abs/path", true, "", "/abs/path"},
      {"app://x/%E2%9C%93", true, "app", "/\xE2\x9C\x93"},
      {"http://[bad", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    // Rows that must be refused end here, since there is no URL left to read.
    if (!url) continue;
    // Parsing keeps the text as given: "b%20c" stays escaped here, while urlPath below gives "b
    // c".
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->urlPath(), c.urlPath);
  }
  EXPECT_EQ(URL::parse("http://host/x")->host(), "host");
  EXPECT_TRUE(URL::parse("FILE:///x")->isFileURL());
}

TEST(URLTest, FileURLsEncodeWhatNeedsIt) {
  // The path is taken literally, so its "%" becomes "%25"; left alone, "%", "#" and "?" would be
  // read as an escape, a fragment and a query.
  EXPECT_EQ(URL::fileURLWithPath("/a b/c%d#e?f").absoluteString(), "file:///a%20b/c%25d%23e%3Ff");
  EXPECT_EQ(URL::fileURLWithPath("/a b/c%d#e?f").urlPath(), "/a b/c%d#e?f");
  EXPECT_EQ(URL::fileURLWithPath("/dir", true).absoluteString(), "file:///dir/");
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(URL::fileURLWithPath("rel.txt").urlPath(), std::string(cwd) + "/rel.txt");
}

TEST(URLTest, PathComponents) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* parent;
    bool directory;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "txt", "/a/b/", false},
      {"/a/b/", "b", "", "/a/", true},
      {"/a/.hidden", ".hidden", "", "/a/", false},
      {"/a/archive.tar.gz", "archive.tar.gz", "gz", "/a/", false},
      {"/a/x.json/", "x.json", "json", "/a/", true},
      {"/a/trailing.", "trailing.", "", "/a/", false},
      {"/", "/", "", "/", true},
  };
  // A trailing slash marks a directory but is not part of the last component: "/a/x.json/" gives
  // "x.json". The extension follows the last dot, and a leading dot starts none. The root is its
  // own parent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = URL::fileURLWithPath(c.path);
    EXPECT_EQ(url.lastPathComponent(), c.last);
    EXPECT_EQ(url.pathExtension(), c.extension);
    EXPECT_EQ(url.deletingLastPathComponent().urlPath(), c.parent);
    EXPECT_EQ(url.hasDirectoryPath(), c.directory);
  }
}

TEST(URLTest, AppendingAndStandardising) {
  auto root = URL::fileURLWithPath("/r", true);
  EXPECT_EQ(root.appendingPath("a/b c.txt").absoluteString(), "file:///r/a/b%20c.txt");
  EXPECT_EQ(root.appendingPath("new/").absoluteString(), "file:///r/new/");
  EXPECT_EQ(URL::fileURLWithPath("/r").appendingPathComponent("x").absoluteString(), "file:///r/x");
  EXPECT_EQ(URL::fileURLWithPath("/r/x").appendingPathComponent("").absoluteString(), "file:///r/x/");
  // The component joins the path, ahead of the query.
  EXPECT_EQ(URL::parse("http://h/a?q")->appendingPathComponent("b").absoluteString(), "http://h/a/b?q");
  struct Case {
    const char* path;
    const char* standard;
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/a/b/../../../x", "/x"}, {"/a//b/", "/a/b/"}, {"/a/%2E%2E/b", "/b"},
      {"/a/b/..", "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(URL::parse(std::string("file://") + c.path)->standardized().urlPath(), c.standard);
  }
}

TEST(URLTest, ResolvesLinksAsTheKernelDoes) {
  testing_support::TempDir temp;
  // The temporary folder may itself lie behind a link, which resolving would replace, so the
  // expected paths start from its canonical form.
  std::string base = std::filesystem::canonical(temp.path()).string();
  std::filesystem::create_directories(base + "/real/sub");
  std::filesystem::create_symlink(base + "/real/sub", base + "/abs");
  std::filesystem::create_symlink("real", base + "/rel");
  std::filesystem::create_symlink(base + "/nowhere/file", base + "/dangling");
  std::filesystem::create_symlink("loop", base + "/loop");
  struct Case {
    std::string path;
    std::string resolved;
  } cases[] = {
      {base + "/rel/sub/x.txt", base + "/real/sub/x.txt"},
      {base + "/abs/../y", base + "/real/y"},  // ".." applies to the link's target
      {base + "/dangling", base + "/nowhere/file"},
      {base + "/missing/../real", base + "/real"},
      {base + "/loop/z", base + "/loop/z"},  // gives up on the cycle without hanging
      {base + "/rel/", base + "/real/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // For "/abs/../y", "abs" leads to "real/sub", ".." then climbs to "real", giving "real/y";
    // dropping "abs/.." as text would give "y" beside the links.
    EXPECT_EQ(URL::fileURLWithPath(c.path).resolvingSymlinksInPath().urlPath(), c.resolved);
  }
  // A URL that is not a file URL comes back untouched, with even its ".." kept.
  EXPECT_EQ(URL::parse("http://h/a/../b")->resolvingSymlinksInPath().absoluteString(), "http://h/a/../b");
}

}  // namespace
}  // namespace foundation
