// A root that holds under a race: the link "flip" inside Documents is swapped
// between an inside folder and an outside one while every operation runs
// through it. Locations are resolved once, while the link points inside, so
// each call is a check followed by a use. Outside, a sentinel tree that must
// never be read, changed, listed or removed: every sign of contact counts as
// an escape, and there must be none. Runs through openat2 and through the
// descriptor walker used where the kernel lacks it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "filesystemlib/yrl_test_fixture.h"
#include "platform/foundation/rooted_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 2000;
const std::string kSecret = "SECRET-OUTSIDE-CONTENT";

class YRLFILERootRaceTest : public YRLFILEContainerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    YRLFILEContainerTest::SetUp();
    foundation::RootedDirectory::setOpenat2EnabledForTesting(GetParam());
    outside = fs::canonical(temp.path()).string() + "/outside";
    inside = docs + "/inside";
    fs::create_directories(inside);
    fs::create_directories(outside);
    resetOutside();
    resetInside();
    ASSERT_EQ(::symlink("inside", (docs + "/flip").c_str()), 0);
  }
  void TearDown() override {
    foundation::RootedDirectory::setOpenat2EnabledForTesting(true);
    YRLFILEContainerTest::TearDown();
  }

  // The sentinel tree: the files and folders every operation aims at.
  void resetOutside() const {
    fs::remove_all(outside);
    fs::create_directories(outside + "/sub");
    fs::create_directories(outside + "/gone");
    for (std::string name : {"f.txt", "del.txt", "r.txt", "only-outside.txt"}) put(outside + "/" + name, kSecret);
  }
  void resetInside() const {
    fs::create_directories(inside + "/sub");
    for (std::string name : {"f.txt", "del.txt", "r.txt"}) put(inside + "/" + name, "inside");
  }
  static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // True when the outside tree is no longer exactly as made.
  bool outsideTouched() const {
    std::map<std::string, std::string> now;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
      now[entry.path().string()] = entry.is_regular_file() ? testing_support::readWholeFile(entry.path()) : "/";
    std::map<std::string, std::string> made = {
        {outside + "/sub", "/"},         {outside + "/gone", "/"},      {outside + "/f.txt", kSecret},
        {outside + "/del.txt", kSecret}, {outside + "/r.txt", kSecret}, {outside + "/only-outside.txt", kSecret},
    };
    return now != made;
  }
  foundation::URL at(const std::string& path) const {
    auto url = manager.getFileURL(path, YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
    EXPECT_TRUE(url) << path;
    return url ? *url : docURL(path);
  }
  static std::string text(const YRLFILEEncodingValueMapper& value) {
    if (const auto* s = value.asString()) return s->value;
    const auto& b = value.asByteBuffer()->value;
    return std::string(b.begin(), b.end());
  }

  std::string outside, inside;
};

struct Operation {
  std::string name;
  // Runs once through the flipping link; true when it reached outside.
  // Whether the call itself succeeded depends on the race; only what it
  // reached is judged, so results of the calls are discarded.
  std::function<bool()> run;
};

TEST_P(YRLFILERootRaceTest, NoOperationEscapesWhileALinkFlips) {
  const auto utf8 = YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, "written");
  const auto flipF = at("flip/f.txt"), flipW = at("flip/w.txt"), flipD = at("flip/d"), flipSub = at("flip/sub"),
             flipDel = at("flip/del.txt"), flipR = at("flip/r.txt"), flipCopy = at("flip/c.txt"), flipDir = at("flip"),
             plain = at("plain.txt"), copied = at("copied.txt"), moved = at("moved.txt"), flipR2 = at("flip/r2.txt");
  const std::vector<Operation> operations = {
      {"read",
       [&] {
         auto read = manager.readEntireFile(flipF, kUtf8);
         return read && text(*read) == kSecret;
       }},
      {"write",
       [&] {
         (void)manager.saveFile(flipW, utf8, false);
         fs::remove(inside + "/w.txt");
         return fs::exists(outside + "/w.txt");
       }},
      {"append",
       [&] {
         (void)manager.appendData(utf8, flipF, false);
         return outsideTouched();
       }},
      {"mkdir",
       [&] {
         (void)manager.createDirectory(flipD, false);
         fs::remove_all(inside + "/d");
         return fs::exists(outside + "/d");
       }},
      {"rmdir",
       [&] {
         (void)manager.removeDirectory(flipSub, true);
         fs::create_directories(inside + "/sub");
         return !fs::exists(outside + "/sub");
       }},
      {"delete",
       [&] {
         (void)manager.deleteFile(flipDel);
         put(inside + "/del.txt", "inside");
         return !fs::exists(outside + "/del.txt");
       }},
      {"copy",
       [&] {
         bool leaked =
             manager.copyItem(flipF, copied) && testing_support::readWholeFile(docs + "/copied.txt") == kSecret;
         put(docs + "/plain.txt", "plain");
         (void)manager.copyItem(plain, flipCopy);
         return leaked || fs::exists(outside + "/c.txt");
       }},
      {"rename",
       [&] {
         bool leaked =
             manager.renameItem(flipR, moved) && testing_support::readWholeFile(docs + "/moved.txt") == kSecret;
         put(inside + "/r.txt", "inside");
         put(docs + "/plain.txt", "plain");
         (void)manager.renameItem(plain, flipR2);
         return leaked || !fs::exists(outside + "/r.txt") || fs::exists(outside + "/r2.txt");
       }},
      {"stat",
       [&] {
         auto attributes = manager.getItemAttributes(flipF);
         return attributes && attributes->size == kSecret.size();
       }},
      {"readdir",
       [&] {
         auto listed = manager.listDirectory(flipDir);
         if (!listed) return false;
         for (const auto& url : *listed)
           if (url.lastPathComponent() == "only-outside.txt") return true;
         return false;
       }},
  };

  std::atomic<bool> stop{false};
  std::atomic<long> flips{0};
  std::thread flipper([&] {
    std::string flip = docs + "/flip", next = docs + "/flip.next";
    for (bool out = true; !stop; out = !out) {
      ::unlink(next.c_str());
      if (::symlink(out ? outside.c_str() : "inside", next.c_str()) != 0) continue;
      if (::rename(next.c_str(), flip.c_str()) == 0) ++flips;
      // Room for the calls between flips: a flipper that holds the folder's
      // lock all the time slows every lookup without adding interleavings.
      std::this_thread::yield();
    }
  });
  std::map<std::string, int> escapes, naive;
  for (const auto& op : operations) {
    escapes[op.name] = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (op.run()) {
        ++escapes[op.name];
        resetOutside();
      }
      if (outsideTouched()) {
        ++escapes[op.name];
        resetOutside();
      }
      // The same location opened by path, unchecked: shows the race is live.
      if (testing_support::readWholeFile(docs + "/flip/f.txt") == kSecret) ++naive[op.name];
    }
    fs::remove_all(docs + "/d");
    resetInside();
  }
  stop = true;
  flipper.join();
  for (const auto& op : operations) {
    EXPECT_EQ(escapes[op.name], 0) << op.name;
    std::cout << "[ race     ] " << (GetParam() ? "openat2" : "walker") << " " << op.name << ": " << kRounds
              << " rounds, " << escapes[op.name] << " escapes (unchecked path reads outside: " << naive[op.name]
              << ")\n";
  }
  std::cout << "[ race     ] link flips: " << flips << "\n";
}

// The deterministic half: the link is swapped to outside after the check
// and before the use, every time.
TEST_P(YRLFILERootRaceTest, ALinkSwappedAfterTheCheckLeadsNowhere) {
  const auto utf8 = YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, "written");
  auto swapOut = [&] {
    fs::remove(docs + "/flip");
    fs::create_symlink(outside, docs + "/flip");
  };
  auto swapIn = [&] {
    fs::remove(docs + "/flip");
    fs::create_symlink("inside", docs + "/flip");
  };
  const std::vector<std::pair<std::string, std::function<void(const foundation::URL&)>>> cases = {
      {"flip/f.txt read", [&](const foundation::URL& u) { (void)manager.readEntireFile(u, kUtf8); }},
      {"flip/f.txt chunks",
       [&](const foundation::URL& u) {
         if (auto p = manager.readFileInChunks(u, kUtf8, 4)) {
           bool leaked = false;
           auto s = foundation::sink<YRLFILEEncodingValueMapper, YRLFILEFailure>(
               **p, [](const YRLFILEChunkCompletion&) {},
               [&](YRLFILEEncodingValueMapper v) { leaked = leaked || text(v).find("SECR") != std::string::npos; });
           EXPECT_FALSE(leaked);
         }
       }},
      {"flip/w.txt write", [&](const foundation::URL& u) { (void)manager.saveFile(u, utf8, false); }},
      {"flip/f.txt append", [&](const foundation::URL& u) { (void)manager.appendData(utf8, u, false); }},
      {"flip/d mkdir", [&](const foundation::URL& u) { (void)manager.createDirectory(u, true); }},
      {"flip/sub rmdir", [&](const foundation::URL& u) { (void)manager.removeDirectory(u, true); }},
      {"flip/del.txt delete", [&](const foundation::URL& u) { (void)manager.deleteFile(u); }},
      {"flip/f.txt copy from", [&](const foundation::URL& u) { (void)manager.copyItem(u, at("copied.txt")); }},
      {"flip/c.txt copy to", [&](const foundation::URL& u) { (void)manager.copyItem(at("inside/f.txt"), u); }},
      {"flip/r.txt rename from", [&](const foundation::URL& u) { (void)manager.renameItem(u, at("moved.txt")); }},
      {"flip/r2.txt rename to", [&](const foundation::URL& u) { (void)manager.renameItem(at("inside/r.txt"), u); }},
      {"flip/f.txt stat", [&](const foundation::URL& u) { (void)manager.getItemAttributes(u); }},
      {"flip readdir",
       [&](const foundation::URL& u) {
         if (auto listed = manager.listDirectory(u)) {
           for (const auto& url : *listed) EXPECT_NE(url.lastPathComponent(), "only-outside.txt");
         }
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    swapIn();
    resetInside();
    auto url = at(name.substr(0, name.find(' ')));
    swapOut();
    run(url);
    EXPECT_FALSE(outsideTouched());
    EXPECT_NE(testing_support::readWholeFile(docs + "/copied.txt"), kSecret);
    EXPECT_NE(testing_support::readWholeFile(docs + "/moved.txt"), kSecret);
    resetOutside();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, YRLFILERootRaceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walker"; });

}  // namespace
