/*
 * Checks ContainedPath against a table of root and path pairs, then checks the root text it
 * stores. Each row builds a fresh root, and its expected `below` also decides what holds() must
 * return, so one column covers both answers. Paths are compared as text, so none of them has to
 * exist.
 */
#include "platform/foundation/path_containment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using foundation::ContainedPath;

TEST(ContainedPath, HoldsItselfAndWhatLiesBeneathNeverASiblingSharingItsText) {
  // The lengths 13 and 15 in the last row keep the bytes after the NUL; built from the bare
  // literal, both strings would end at "/c/Doc".
  struct Case {
    std::string root, path;
    std::optional<std::string> below;  // absent: not held
    // Needs its own column: a present but empty `below` means the root itself, which is held but
    // not strictly.
    bool strictly;
  } cases[] = {
      {"/c/Documents", "/c/Documents", "", false},
      {"/c/Documents", "/c/Documents/", "", false},
      {"/c/Documents", "/c/Documents//", "", false},
      {"/c/Documents", "/c/Documents/a", "a", true},
      {"/c/Documents", "/c/Documents/a/b/", "a/b/", true},
      {"/c/Documents", "/c/Documents//a", "/a", true},
      {"/c/Documents/", "/c/Documents/a", "a", true},
      {"/c/Documents//", "/c/Documents", "", false},
      // The dot-less boundary: text that merely starts with the root's.
      {"/c/Documents", "/c/Documents-evil", std::nullopt, false},
      {"/c/Documents", "/c/Documents-evil/x", std::nullopt, false},
      {"/c/Documents", "/c/DocumentsX", std::nullopt, false},
      {"/c/Documents", "/c/Doc", std::nullopt, false},
      {"/c/Documents", "/c", std::nullopt, false},
      {"/c/Documents", "/c/Library/Caches", std::nullopt, false},
      {"/c/Documents", "c/Documents/a", std::nullopt, false},
      {"/c/Documents", "", std::nullopt, false},
      {"/", "/", "", false},
      {"/", "//", "", false},
      {"/", "/etc/passwd", "etc/passwd", true},
      {"/", "etc", std::nullopt, false},
      // An empty root holds nothing, not even itself; a relative one only
      // relative paths.
      {"", "", std::nullopt, false},
      {"", "/a", std::nullopt, false},
      {"c/Documents", "c/Documents/a", "a", true},
      {"c/Documents", "/c/Documents/a", std::nullopt, false},
      {std::string("/c/Doc\0uments", 13), std::string("/c/Doc\0uments/a", 15), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("root '" + c.root + "', path '" + c.path + "'");
    ContainedPath root(c.root);
    auto below = root.below(c.path);
    // Fatal on mismatch, so the dereference of c.below further down is reached only when both
    // values are present.
    ASSERT_EQ(below.has_value(), c.below.has_value());
    if (below) {
      EXPECT_EQ(std::string(*below), *c.below);
    }
    EXPECT_EQ(root.holds(c.path), c.below.has_value());
    EXPECT_EQ(root.holdsStrictly(c.path), c.strictly);
  }
}

TEST(ContainedPath, KeepsTheRootWithoutTrailingSlashes) {
  EXPECT_EQ(ContainedPath("/c/Documents///").root(), "/c/Documents");
  EXPECT_EQ(ContainedPath("/").root(), "/");
  // Stripping stops at one character; otherwise the root would become empty and hold nothing.
  EXPECT_EQ(ContainedPath("//").root(), "/");
}

}  // namespace
