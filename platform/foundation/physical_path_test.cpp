#include "platform/foundation/physical_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace foundation {
namespace {

// Each path split into a prefix and a rest, resolved three ways (whole, with
// the prefix shared, prefix then append), which must agree with the kernel's
// answer. Rests of three or more components take the one-open probe.
TEST(PhysicalPathTest, SharedPrefixesResolveAsWholePaths) {
  testing_support::TempDir temp;
  std::string base = std::filesystem::canonical(temp.path()).string();
  std::string name = std::filesystem::path(base).filename().string();
  std::filesystem::create_directories(base + "/real/sub");
  std::ofstream(base + "/file.txt") << "f";
  std::filesystem::create_symlink("real", base + "/rel");
  std::filesystem::create_symlink(base + "/real/sub", base + "/abs");
  std::filesystem::create_symlink(base + "/nowhere/file", base + "/dangling");
  std::filesystem::create_symlink("loop", base + "/loop");
  std::filesystem::create_symlink("sub", base + "/real/last");
  struct Case {
    std::string prefix, rest;
    std::string resolvedPrefix, resolved;
  } cases[] = {
      {base + "/", "real/sub", base, base + "/real/sub"},
      {base + "/", "real/sub/../sub/.", base, base + "/real/sub"},  // link-free: probed
      {base + "/", "rel/sub/../sub/", base, base + "/real/sub"},    // a link in the rest
      {base + "/", "real/./last", base, base + "/real/sub"},        // the last component a link
      {base + "/", "abs/../y/z/w", base, base + "/real/y/z/w"},     // ".." from the target
      {base + "/", "dangling", base, base + "/nowhere/file"},
      {base + "/", "file.txt/../real/sub", base, base + "/real/sub"},        // applied after a file
      {base + "/", "loop/z/a/b", base, base + "/loop/z/a/b"},                // gives up on the cycle
      {base + "/", "../" + name + "/rel/sub", base, base + "/real/sub"},     // out and back in
      {base + "/rel/", "sub/../sub/.", base + "/real", base + "/real/sub"},  // a link in the prefix
      {base + "/rel", "", base + "/real", base + "/real"},
      {base + "/missing/", "../real/sub/.", base + "/missing", base + "/real/sub"},
      {base + "/loop/", "x/y/z", base + "/loop", base + "/loop/x/y/z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " + " + c.rest);
    std::string whole = c.prefix + c.rest;
    EXPECT_EQ(PhysicalPath::resolve(c.prefix).path(), c.resolvedPrefix);
    EXPECT_EQ(PhysicalPath::resolve(whole).path(), c.resolved);
    auto [prefix, resolved] = PhysicalPath::resolveWithPrefix(whole, c.prefix.size());
    EXPECT_EQ(prefix.path(), c.resolvedPrefix);
    EXPECT_EQ(resolved.path(), c.resolved);
    auto continued = PhysicalPath::resolve(c.prefix);
    continued.append(c.rest);
    EXPECT_EQ(continued.path(), c.resolved);
    // Where the one open vouches for the path, its answer without a walk is the walk's.
    std::string item = whole;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    if (PhysicalPath::probeLinkFree(item).kind == PhysicalPath::Probe::linkFree) {
      auto [textPrefix, text] = PhysicalPath::resolveLinkFreeWithPrefix(whole, c.prefix.size());
      EXPECT_EQ(textPrefix.path(), c.resolvedPrefix);
      EXPECT_EQ(text.path(), c.resolved);
    }
    std::error_code ec;
    auto kernel = std::filesystem::canonical(whole, ec);
    if (!ec) {
      EXPECT_EQ(kernel.string(), c.resolved);
    }
  }
}

// The one open refusing links: it vouches only for a path that exists with
// no link anywhere, calls absent only what stat(2) cannot reach either, and
// leaves every link to the walk.
TEST(PhysicalPathTest, TheLinkFreeProbeVouchesOnlyForPathsWithoutLinks) {
  testing_support::TempDir temp;
  std::string base = std::filesystem::canonical(temp.path()).string();
  std::filesystem::create_directories(base + "/real/sub");
  std::ofstream(base + "/file.txt") << "f";
  std::filesystem::create_symlink("real", base + "/rel");
  std::filesystem::create_symlink("file.txt", base + "/tofile");
  std::filesystem::create_symlink("nowhere", base + "/dangling");
  using P = PhysicalPath::Probe;
  struct Case {
    std::string path;
    P::Kind kind;
    bool isDirectory;
  } cases[] = {
      {base + "/file.txt", P::linkFree, false},
      {base + "/real/sub", P::linkFree, true},
      {base + "/real/sub/../sub/.", P::linkFree, true},
      {base + "/missing", P::absent, false},
      {base + "/real/missing/deeper", P::absent, false},
      {base + "/file.txt/x", P::absent, false},  // not a folder
      {base + "/rel/sub", P::unknown, false},    // a link on the way
      {base + "/tofile", P::unknown, false},     // the item itself a link
      {base + "/dangling", P::unknown, false},   // a link to nothing is not "absent"
      {base + "/rel/missing", P::unknown, false},
      {"relative/path", P::unknown, false},
      {"", P::unknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto probe = PhysicalPath::probeLinkFree(c.path);
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_EQ(probe.isDirectory, c.isDirectory);
  }
}

TEST(PhysicalPathTest, APathWithNulIsTextEvenPastLinks) {
  testing_support::TempDir temp;
  std::string base = std::filesystem::canonical(temp.path()).string();
  std::filesystem::create_directories(base + "/real");
  std::filesystem::create_symlink("real", base + "/rel");
  std::string whole = base + "/rel/../x" + std::string("\0y", 2);
  std::string textual = base + "/x" + std::string("\0y", 2);
  EXPECT_EQ(PhysicalPath::resolve(whole).path(), textual);
  auto [prefix, resolved] = PhysicalPath::resolveWithPrefix(whole, base.size() + 5);
  EXPECT_EQ(prefix.path(), base + "/real");
  EXPECT_EQ(resolved.path(), textual);
}

}  // namespace
}  // namespace foundation
