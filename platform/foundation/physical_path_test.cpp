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
    std::error_code ec;
    auto kernel = std::filesystem::canonical(whole, ec);
    if (!ec) {
      EXPECT_EQ(kernel.string(), c.resolved);
    }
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
