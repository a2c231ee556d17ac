// The atomic write when the new body's mode cannot be set. fchmod on a file
// the process owns does not fail on the file systems tests run on, so this
// binary's own fchmod stands in front of the C library's and fails on demand;
// unarmed it is the system call itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "filesystemlib/yrl_test_fixture.h"

namespace {
std::atomic<int> fchmodFailsWith{0};
}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (int err = fchmodFailsWith.load()) {
    errno = err;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace {

namespace fs = std::filesystem;

using YRLFILEModeFaultTest = YRLFILEContainerTest;

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Without its mode a new body would be linked at 0600, or replace a file
// others may read with one they may not: the write fails and the old file,
// its text and its mode stay.
TEST_F(YRLFILEModeFaultTest, AWriteWhoseModeCannotBeSetLeavesTheFileAsItWas) {
  write("Documents/shared.txt", "old");
  fs::permissions(docs + "/shared.txt", fs::perms(0644));
  auto text = YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, "new");
  struct Case {
    std::string name;
    bool present;
  } cases[] = {{"shared.txt", true}, {"fresh.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fchmodFailsWith = EIO;
    auto refused = manager.saveFile(docURL(c.name), text, false);
    fchmodFailsWith = 0;
    ASSERT_FALSE(refused);
    EXPECT_NE(description(refused.error()).find(std::strerror(EIO)), std::string::npos)
        << description(refused.error());
    EXPECT_EQ(present("Documents/" + c.name), c.present);
    EXPECT_EQ(namesIn(docs), std::vector<std::string>{"shared.txt"}) << "a body was left behind";
  }
  EXPECT_EQ(read("Documents/shared.txt"), "old");
  EXPECT_EQ(fs::status(docs + "/shared.txt").permissions() & fs::perms::all, fs::perms(0644));
  // Unarmed, the same write goes through and keeps the mode.
  ASSERT_TRUE(manager.saveFile(docURL("shared.txt"), text, false));
  EXPECT_EQ(read("Documents/shared.txt"), "new");
  EXPECT_EQ(fs::status(docs + "/shared.txt").permissions() & fs::perms::all, fs::perms(0644));
}

// A copy takes its source's mode; one it cannot give it is not made: the
// destination stays as it was and nothing of the copy is left.
TEST_F(YRLFILEModeFaultTest, ACopyWhoseModeCannotBeSetIsNotMade) {
  write("Documents/src.txt", "source");
  write("Documents/tree/a.txt", "a");
  write("Documents/dst.txt", "old");
  struct Case {
    std::string from, to;
    bool present;
  } cases[] = {{"src.txt", "dst.txt", true}, {"src.txt", "new.txt", false}, {"tree", "treecopy", false}};
  auto before = namesIn(docs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    fchmodFailsWith = EIO;
    auto refused = manager.copyItem(docURL(c.from), docURL(c.to));
    fchmodFailsWith = 0;
    EXPECT_FALSE(refused);
    EXPECT_EQ(present("Documents/" + c.to), c.present);
    auto now = namesIn(docs);
    std::sort(now.begin(), now.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(now, before) << "a copy or its hidden folder was left";
  }
  EXPECT_EQ(read("Documents/dst.txt"), "old");
}

}  // namespace
