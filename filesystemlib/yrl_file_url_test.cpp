// Path resolution against the roots, in a container laid out with hostile
// links: every escape must be refused with the resolved paths, and nothing
// may hang on a link cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include "filesystemlib/yrl_test_fixture.h"

namespace {

class YRLFILEGetFileURLTest : public YRLFILEContainerTest {
 protected:
  void SetUp() override {
    YRLFILEContainerTest::SetUp();
    outside = temp.file("outside");
    write("Documents/notes", "n");
    mkdir("Documents/a");
    write("Documents/inside/f.txt");
    temp.write("outside/sentinel.txt", "keep");
    std::filesystem::create_directories(outside + "/deep");
    // Shares the leading text "Documents" with the root, so a containment check by bare string
    // prefix would wrongly accept it.
    write("Documents-evil/x.txt");
    link("../../outside", "Documents/out");            // relative, leaves the root
    link(outside + "/deep", "Documents/deep");         // ".." after it climbs outside
    link(outside + "/new.txt", "Documents/dangling");  // target missing
    link("inside", "Documents/inlink");                // stays inside
    link("loop", "Documents/loop");                    // cycle
  }
  std::string outside;
};

const auto kDocuments = YRLFILESearchPath::directory(YRLFILEDirectoryType::document);

// The endings show when a slash is added. "newdir" has no extension and is no existing file, so it
// becomes "newdir/"; "notes" is an existing file and "new.json" has an extension, so both stay as
// they are.
TEST_F(YRLFILEGetFileURLTest, DirectoryPathsResolveInsideTheRoot) {
  struct Case {
    // Read as a plain path below the root, even with a leading slash: "/a" means a inside
    // Documents. Percent signs are literal too, so "%2E%2E" is encoded to "%252E%252E" and does
    // not turn into "..".
    const char* path;
    const char* expected;  // appended to the documents root URL
  } cases[] = {
      {"", ""},
      {"a//b.txt", "a/b.txt"},
      {"newdir", "newdir/"},
      {"notes", "notes"},
      {"a", "a/"},
      {"a/../x", "a/../x/"},
      {"/a", "a/"},
      {"/notes", "notes"},
      {"new.json", "new.json"},
      {"made/", "made/"},
      {"sp ace.txt", "sp%20ace.txt"},
      {"%2E%2E/x.txt", "%252E%252E/x.txt"},
      {"inlink/f.txt", "inlink/f.txt"},
      {"loop", "loop/"},
      {"loop/x.txt", "loop/x.txt"},
  };
  std::string root = "file://" + docs + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = manager.getFileURL(c.path, kDocuments);
    ASSERT_TRUE(url) << description(url.error());
    EXPECT_EQ(url->absoluteString(), root + c.expected);
  }
}

TEST_F(YRLFILEGetFileURLTest, EscapesFailWithTheResolvedPaths) {
  struct Case {
    const char* path;
    // The location after links are followed, which the error must report. For
    // "deep/../sentinel.txt" the link leads to outside/deep and ".." climbs from there to outside.
    // Collapsing the text first would give Documents/sentinel.txt and miss the escape.
    std::string resolved;
  } cases[] = {
      {"../x", container + "/x"},
      {"a/../../x", container + "/x"},
      {"..", container},
      {"out/sentinel.txt", outside + "/sentinel.txt"},
      {"out", outside},
      {"../Documents-evil/x.txt", container + "/Documents-evil/x.txt"},
      {"dangling", outside + "/new.txt"},
      {"deep/../sentinel.txt", outside + "/sentinel.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = manager.getFileURL(c.path, kDocuments);
    ASSERT_FALSE(url) << url->absoluteString();
    const auto* error = libraryError<YRLFILEFileManagerError>(url.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, YRLFILEFileManagerError::pathEscapesDirectory(c.resolved, docs));
  }
  EXPECT_EQ(temp.read("outside/sentinel.txt"), "keep");
  // The dangling link's target is named in the error, but resolving the link must not create it.
  EXPECT_FALSE(std::filesystem::exists(outside + "/new.txt"));
}

TEST_F(YRLFILEGetFileURLTest, EveryRootContainsItsOwnPaths) {
  for (auto type : {YRLFILEDirectoryType::cache, YRLFILEDirectoryType::library, YRLFILEDirectoryType::notSyncedLibrary,
                    YRLFILEDirectoryType::temporary}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto root = manager.directoryURL(type);
    ASSERT_TRUE(root);
    auto url = manager.getFileURL("x/y.txt", YRLFILESearchPath::directory(type));
    ASSERT_TRUE(url) << description(url.error());
    EXPECT_EQ(url->absoluteString(), root->absoluteString() + "x/y.txt");
    // From Library/Caches/ this reaches z in the container, and from tmp/ it reaches z beside the
    // container; either way it is outside the root.
    EXPECT_FALSE(manager.getFileURL("../../z", YRLFILESearchPath::directory(type)));
  }
}

TEST_F(YRLFILEGetFileURLTest, RawPathsAreUsedAsGivenWithoutContainment) {
  // Relative raw paths are resolved against the working directory of the process, so the expected
  // URLs are built from it and not from a container root.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"file://" + docs + "//notes", "file://" + docs + "/notes"},
      {"file:///" + docs + "/notes", "file://" + docs + "/notes"},
      {"/tmp/x.txt", "file:///tmp/x.txt"},
      {outside + "/sentinel.txt", "file://" + outside + "/sentinel.txt"},
      {"relative.txt", "file://" + std::string(cwd) + "/relative.txt"},
      {"not a url.txt", "file://" + std::string(cwd) + "/not%20a%20url.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = manager.getFileURL(c.path, YRLFILESearchPath::raw());
    ASSERT_TRUE(url) << description(url.error());
    EXPECT_EQ(url->absoluteString(), c.expected);
  }
  // An empty raw path has nothing to name and fails, whereas under a directory root the same text
  // gives the root itself.
  auto empty = manager.getFileURL("", YRLFILESearchPath::raw());
  ASSERT_FALSE(empty);
  EXPECT_EQ(description(empty.error()), "Can't create URL for path ''.");
  // A URL of another scheme names no local file, whatever its path.
  for (std::string other : {"https://example.com/data.json", "http://example.com/etc/hostname", "app://x/y"}) {
    SCOPED_TRACE(other);
    auto url = manager.getFileURL(other, YRLFILESearchPath::raw());
    ASSERT_FALSE(url);
    EXPECT_EQ(description(url.error()), "Can't create URL for path '" + other + "'.");
  }
}

TEST_F(YRLFILEGetFileURLTest, NormalizeCollapsesSlashesButKeepsTheSchemeSeparator) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"https://example.com//a///b.txt", "https://example.com/a/b.txt"},
      {"file:////tmp//x.txt", "file:///tmp/x.txt"},
      {"http://example.com/dir", "http://example.com/dir/"},
      // A ":///" further on is repaired where it stands; the scheme's "://"
      // keeps its host, and normalising again changes nothing. (An extension,
      // so that no trailing slash depends on what /tmp holds.)
      {"t://a+file:///tmp//t.txt?", "t://a+file:///tmp/t.txt?"},
      {"http://h/x/file:////y.txt", "http://h/x/file:///y.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = foundation::URL::parse(c.text);
    ASSERT_TRUE(parsed);
    auto once = manager.normalizeURL(*parsed);
    EXPECT_EQ(once.absoluteString(), c.expected);
    // A second pass must leave the result alone, so a URL that is normalised at more than one step
    // keeps the same text and gains no further slash.
    EXPECT_EQ(manager.normalizeURL(once).absoluteString(), c.expected);
  }
}

}  // namespace
