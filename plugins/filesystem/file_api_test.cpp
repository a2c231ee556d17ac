// The methods beyond the file API: page URLs, digests, free space and
// watches, through the plugin as the bridge calls it (uploads, which go out
// through the host's requests: host/upload_file_test.cpp).
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/foundation/work_in_progress.h"
#include "plugins/filesystem/file_api_test_fixture.h"
#include "plugins/filesystem/file_watch.h"
#include "plugins/filesystem/page_file_url.h"
#include "plugins/filesystem/upload_file_method.h"

namespace {

namespace fs = std::filesystem;

// A page URL is made from the location alone. Besides the one cache file written first, the test
// makes none of the items its rows name, so a URL does not show that the item exists.
TEST_F(FileApiTest, PageUrlsNameTheRootAndTheEncodedPathBelowIt) {
  write("Library/Caches/in cache.png", "x");
  // Each row pairs the options of a call with the whole URL expected. Encoding works on UTF-8
  // bytes within a segment and leaves the slashes: "photos/a b#?.png" becomes
  // "photos/a%20b%23%3F.png", and "ü", the two bytes C3 BC, becomes "%C3%BC". Dot segments are
  // folded first, so "a/../b.txt" is served as "b.txt". "Library/Caches" lies below both the
  // library and the caches root, and the deeper one, caches, gives the URL.
  struct Case {
    ScriptObject options;
    std::string url;
  } cases[] = {
      {{{"path", "photos/a b#?.png"}, {"directory", "DOCUMENTS"}},
       "app://localhost/__container__/documents/photos/a%20b%23%3F.png"},
      {{{"path", "x.mp4"}, {"directory", "CACHE"}}, "app://localhost/__container__/caches/x.mp4"},
      {{{"path", "n/ü.txt"}, {"directory", "LIBRARY_NO_CLOUD"}}, "app://localhost/__container__/nocloud/n/%C3%BC.txt"},
      {{{"path", "t.bin"}, {"directory", "TEMPORARY"}}, "app://localhost/__container__/tmp/t.bin"},
      {{{"path", "a/../b.txt"}, {"directory", "LIBRARY"}}, "app://localhost/__container__/library/b.txt"},
      // A raw location lands in the deepest root that holds it.
      {{{"path", uri("Library/Caches/in%20cache.png")}}, "app://localhost/__container__/caches/in%20cache.png"},
      {{{"path", container + "/Documents/d.txt"}}, "app://localhost/__container__/documents/d.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // The whole answer object is compared, so an extra key beside "url" fails the row too.
    EXPECT_EQ(resolved("getPageUrl", c.options), (ScriptObject{{"url", c.url}}));
  }
}

// Codes separate the two kinds of refusal: 0006 for a location that resolves outside the
// container, 0005 for options without a path.
TEST_F(FileApiTest, PageUrlsRefuseWhatLiesOutsideTheContainer) {
  // By its text, a path through this link lies below Documents. Only following the link shows that
  // "etc-link/passwd" is /etc/passwd, so a comparison of path prefixes would not be enough to
  // refuse it.
  fs::create_symlink("/etc", container + "/Documents/etc-link");
  struct Case {
    ScriptObject options;
    std::string code;
  } cases[] = {
      {{{"path", "/etc/passwd"}}, "ZR-PLUG-FILE-0006"},
      {{{"path", container + "/Documents/etc-link/passwd"}}, "ZR-PLUG-FILE-0006"},
      {{{"path", "../../x"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0006"},
      {{{"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto answer = one("getPageUrl", c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, c.code) << answer.message;
  }
  // The message is compared in full because it has to name 'getPageUrl', which the shared
  // rejection code takes from the call.
  EXPECT_EQ(one("getPageUrl", {{"directory", "DOCUMENTS"}}).message, "The 'getPageUrl' input parameters aren't valid.");
}

// The parser works on the path part of a URL and gives back the decoded path below a known root,
// or nothing at all. A refused row leaves `relative` empty because it is not looked at.
TEST(PageFilePath, ParsesOnlyWhatItsOwnUrlsHold) {
  // Dot segments count after decoding: "a/%2e%2e/x" is refused just like "../x", and a single "."
  // is refused as well. A decoded null byte, a backslash, a "%" followed by non-hex digits and an
  // escape cut short ("a%2") each refuse the whole path. An unknown root name does too, while a
  // known root with nothing below it is accepted as the empty relative path.
  struct Case {
    std::string path;
    bool accepted;
    std::string relative;
  } cases[] = {
      {"/__container__/documents/a%20b/c.png", true, "a b/c.png"},
      {"/__container__/caches/x", true, "x"},
      {"/__container__/documents/", true, ""},
      {"/__container__/other/x", false, ""},
      {"/__container__/documents/../x", false, ""},
      {"/__container__/documents/a/%2e%2e/x", false, ""},
      {"/__container__/documents/a/./x", false, ""},
      {"/__container__/documents/a%00b", false, ""},
      {"/__container__/documents/a%zzb", false, ""},
      {"/__container__/documents/a%2", false, ""},
      {"/__container__/documents/a\\b", false, ""},
      {"/index.html", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto target = parsePageFilePath(c.path);
    EXPECT_EQ(target.has_value(), c.accepted);
    if (target) {
      EXPECT_EQ(target->relative, c.relative);
    }
  }
  // What pageFileUrl makes, parsePageFilePath takes back.
  std::string name = "we ird/ünï%cödé #?&.bin";
  // The name holds a literal "%" followed by "cö". If the maker left it as it is, the parser would
  // meet a malformed escape and refuse the path, so the round trip holds only when "%" itself is
  // encoded.
  std::string url = pageFileUrl(YRLFILEDirectoryType::document, name);
  // The parser expects a path and not a full URL, so the origin is cut off by its length first.
  auto back = parsePageFilePath(url.substr(std::string(kPageFileOrigin).size()));
  // An assertion and not an expectation, since the next line dereferences the optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->relative, name);
}

// Covers the three algorithm names, the empty file, whose digest is that of no bytes and not an
// error, and a file too long for a single read.
TEST_F(FileApiTest, HashesMatchTheKnownDigests) {
  write("Documents/abc.txt", "abc");
  write("Documents/empty.txt", "");
  write("Documents/million.txt", std::string(1000000, 'a'));
  struct Case {
    std::string path, algorithm, hash;
  } cases[] = {
      {"abc.txt", "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc.txt", "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abc.txt", "md5", "900150983cd24fb0d6963f7d28e17f72"},
      {"empty.txt", "sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      // Several reads of the streaming loop.
      {"million.txt", "sha256", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.algorithm);
    EXPECT_EQ(resolved("hashFile", {{"path", c.path}, {"directory", "DOCUMENTS"}, {"algorithm", c.algorithm}}),
              (ScriptObject{{"algorithm", c.algorithm}, {"hash", c.hash}}));
  }
  // No algorithm is given here, and the answer still names the one used, so "sha256" is the
  // default a page can rely on.
  EXPECT_EQ(resolved("hashFile", {{"path", "abc.txt"}, {"directory", "DOCUMENTS"}})["algorithm"], "sha256");
  // A full file URI without a directory must reach the same file, and so the same digest, as the
  // relative path does.
  EXPECT_EQ(resolved("hashFile", {{"path", uri("Documents/abc.txt")}})["hash"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Rejections of "hashFile" run from bad options over a location outside its root to failures of
// the file itself, each with its own code.
TEST_F(FileApiTest, HashFailuresAreCodedRejections) {
  write("Documents/abc.txt", "abc");
  fs::create_directories(container + "/Documents/folder");
  // Algorithm names are matched with their case, so "SHA256" is invalid input and does not fall
  // back to the default. A folder is neither absent nor outside its root, so it ends in the
  // general failure form, 0013.
  struct Case {
    ScriptObject options;
    std::string code, messagePart;
  } cases[] = {
      {{{"path", "abc.txt"}, {"directory", "DOCUMENTS"}, {"algorithm", "SHA256"}},
       "ZR-PLUG-FILE-0005",
       "The 'hashFile' input parameters aren't valid."},
      {{{"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0005", "hashFile"},
      {{{"path", "missing.txt"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0008",
       "'hashFile' failed because file at '" + uri("Documents/missing.txt") + "' does not exist."},
      {{{"path", "folder"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0013", "'hashFile' failed with: "},
      {{{"path", "../x"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0006", "Invalid '../x' path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto answer = one("hashFile", c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, c.code);
    // Only a part of the message is looked for, because the text after "failed with: " describes
    // the error and is not fixed by this test.
    EXPECT_NE(answer.message.find(c.messagePart), std::string::npos) << answer.message;
  }
}

// The slow part of "hashFile" and "getFreeSpace" runs on the background
// queue, here held until the test runs it: the file methods called meanwhile
// are answered at once, and the held call settles once its work has run.
TEST_F(FileApiTest, WorkHandedToTheBackgroundQueueHoldsNoOtherCall) {
  // Three MiB (3 << 20 bytes) to hash, beside a three-byte file for the quick calls made
  // meanwhile.
  write("Documents/big.bin", std::string(3 << 20, 'z'));
  write("Documents/small.txt", "abc");
  struct Case {
    std::string method;
    ScriptObject options;
  } cases[] = {
      {"hashFile", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}, {"algorithm", "sha1"}}},
      {"getFreeSpace", ScriptObject::object()},
  };
  // A call as the call queue makes it, nothing drained after.
  auto invoke = [&](const std::string& method, const ScriptObject& options) {
    auto sink = std::make_shared<RecordingSink>();
    auto call = std::make_shared<PluginCall>(1, "Filesystem", method, options, sink);
    EXPECT_TRUE(plugin->invoke(method, call));
    return std::pair{call, sink};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto [held, sink] = invoke(c.method, c.options);
    EXPECT_FALSE(held->isSettled()) << "its slow part ran on the call queue";
    // Small calls while it is held, answered within the call.
    auto [stat, statAnswers] = invoke("stat", {{"path", "small.txt"}, {"directory", "DOCUMENTS"}});
    ASSERT_TRUE(stat->isSettled());
    EXPECT_EQ(statAnswers->answers.at(0).data.value_or(ScriptObject())["size"], 3);
    auto [read, readAnswers] =
        invoke("readFile", {{"path", "small.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}});
    ASSERT_TRUE(read->isSettled());
    EXPECT_EQ(readAnswers->answers.at(0).data, (ScriptObject{{"data", "abc"}}));
    // Checked again after the quick calls, to show that answering them did not run the held work
    // along the way.
    EXPECT_FALSE(held->isSettled());
    // Runs the queued work in the test itself, so the held call must be settled when this returns
    // and no waiting is needed.
    background->drain();
    ASSERT_TRUE(held->isSettled());
    // A call to these methods is answered once, so a second answer would be as wrong as none.
    ASSERT_EQ(sink->answers.size(), 1u);
    EXPECT_TRUE(sink->answers[0].success) << sink->answers[0].message;
  }
}

// The location is checked and opened when the call comes: a file removed
// or replaced before the held hash runs is hashed as it was opened.
TEST_F(FileApiTest, AHeldHashReadsTheFileItOpened) {
  write("Documents/abc.txt", "abc");
  auto sink = std::make_shared<RecordingSink>();
  auto held = std::make_shared<PluginCall>(
      1, "Filesystem", "hashFile", ScriptObject{{"path", "abc.txt"}, {"directory", "DOCUMENTS"}, {"algorithm", "md5"}},
      sink);
  // By the time this returns the file must be open, though nothing has been read: the queue is
  // drained only after the file has been replaced.
  ASSERT_TRUE(plugin->invoke("hashFile", held));
  // Removing the name first gives the new file an inode of its own. The open descriptor keeps the
  // old one alive, so its three bytes "abc" can still be read after the name is gone.
  fs::remove(container + "/Documents/abc.txt");
  write("Documents/abc.txt", "other");
  background->drain();
  ASSERT_EQ(sink->answers.size(), 1u);
  // This is the md5 of "abc", as in the table of known digests. Opening the file by name in the
  // background work would give the digest of "other".
  EXPECT_EQ(sink->answers[0].data.value_or(ScriptObject())["hash"], "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileApiTest, FreeSpaceIsTheContainersFileSystem) {
  auto answer = resolved("getFreeSpace", ScriptObject::object());
  struct statvfs info;
  ASSERT_EQ(::statvfs(container.c_str(), &info), 0);
  ASSERT_TRUE(answer["free"].is_number_unsigned());
  ASSERT_TRUE(answer["total"].is_number_unsigned());
  // f_blocks counts in units of f_frsize, and it is widened to 64 bits before multiplying so that
  // the product cannot wrap where the field is narrower. The total can be compared exactly. Free
  // space changes with whatever else writes to the disk, so it is only held to be no more than the
  // total.
  EXPECT_EQ(answer["total"].get<uint64_t>(), static_cast<uint64_t>(info.f_blocks) * info.f_frsize);
  EXPECT_LE(answer["free"].get<uint64_t>(), answer["total"].get<uint64_t>());
  EXPECT_GT(answer["total"].get<uint64_t>(), 0u);
}

TEST(UploadText, BodiesThatAreNotUtf8BecomeValidText) {
  EXPECT_EQ(validUtf8Text("plain ü"), "plain ü");
  // The string is split because "b" is a hex digit and "\xffb" would be read as one escape. Its
  // four bytes are "a", FF, "b" and C3: FF can start no character, and C3 is a lead byte with
  // nothing after it. Each is replaced by U+FFFD, the bytes EF BF BD, while the letters around
  // them stay.
  EXPECT_EQ(validUtf8Text(std::string("a\xff"
                                      "b\xc3",
                                      4)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

// Watches report from outside the test's own flow, so their tests wait on the sink for an answer
// instead of reading it directly after a change.
class WatchTest : public FileApiTest {
 protected:
  // Waits for an answer of this kind and path.
  bool heard(WaitingSink& sink, const std::string& kind, const std::string& path) {
    auto match = [&](const CallAnswer& a) {
      // The order of the conditions matters: the last answer of a watch carries no data, and it
      // must not be dereferenced.
      return a.success && a.data && (*a.data)["kind"] == kind && (*a.data)["path"] == path;
    };
    auto answers = sink.waitFor(match);
    return std::any_of(answers.begin(), answers.end(), match);
  }
};

// Follows one watch from "ready" to its final answer. The call stays unsettled while changes
// stream through it, and stopping it is what settles it.
TEST_F(WatchTest, ReportsEachChangeRelativeToTheWatchedRootUntilStopped) {
  fs::create_directories(container + "/Documents/w");
  auto [call, sink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, "w1");
  // Changes are made only after "ready", because one made before the watch is in place need not be
  // reported.
  ASSERT_TRUE(heard(*sink, "ready", ""));
  EXPECT_FALSE(call->isSettled());

  write("Documents/w/a.txt", "one");
  EXPECT_TRUE(heard(*sink, "created", "a.txt"));
  EXPECT_TRUE(heard(*sink, "modified", "a.txt"));
  fs::rename(container + "/Documents/w/a.txt", container + "/Documents/w/b.txt");
  // A rename within the watched folder is expected as one change holding both names. A pair of
  // "deleted" and "created" would not match the object compared below.
  auto renamed = sink->waitFor([](const CallAnswer& a) { return a.data && (*a.data)["kind"] == "renamed"; });
  EXPECT_TRUE(std::any_of(renamed.begin(), renamed.end(), [](const CallAnswer& a) {
    return a.data && *a.data == ScriptObject{{"kind", "renamed"}, {"path", "a.txt"}, {"newPath", "b.txt"}};
  }));
  fs::remove(container + "/Documents/w/b.txt");
  EXPECT_TRUE(heard(*sink, "deleted", "b.txt"));
  // Recursive: a folder made later is watched too.
  fs::create_directories(container + "/Documents/w/sub");
  // The folder's own event is awaited before a file is put into it, so a failure shows which of
  // the two steps was not heard.
  EXPECT_TRUE(heard(*sink, "created", "sub"));
  write("Documents/w/sub/c.txt", "c");
  EXPECT_TRUE(heard(*sink, "created", "sub/c.txt"));

  // The watch is stopped by the id its call was started with, "w1".
  auto stopped = one("stopWatch", {{"id", "w1"}});
  EXPECT_TRUE(stopped.success) << stopped.message;
  EXPECT_TRUE(call->isSettled());
  auto answers = sink->answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(answers.back().success);
  // A successful answer without data marks the end of the stream, which sets it apart from each
  // change reported before it.
  EXPECT_FALSE(answers.back().data) << "the last answer ends the stream";
  // The count is taken after the stop and compared again after another write and another stop, so
  // a late change or a repeated final answer would show.
  size_t count = answers.size();
  write("Documents/w/after.txt", "x");
  // A second stop finds nothing, and no answer followed the last one.
  auto again = one("stopWatch", {{"id", "w1"}});
  EXPECT_EQ(again.code, "ZR-PLUG-FILE-0005");
  EXPECT_EQ(sink->answers().size(), count);
}

TEST_F(WatchTest, AtomicWritesReadAsTheirResultNotTheirHiddenBody) {
  fs::create_directories(container + "/Documents/w");
  auto [call, sink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}}, "w2");
  ASSERT_TRUE(heard(*sink, "ready", ""));
  EXPECT_TRUE(
      resolved("writeFile", {{"path", "w/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "1"}, {"encoding", "utf8"}})
          .contains("uri"));
  EXPECT_TRUE(heard(*sink, "created", "n.txt"));
  // The name exists by now, so putting a new body in its place must be told as "modified" and not
  // as a second creation.
  resolved("writeFile", {{"path", "w/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "2"}, {"encoding", "utf8"}});
  EXPECT_TRUE(heard(*sink, "modified", "n.txt"));
  EXPECT_TRUE(one("stopWatch", {{"id", "w2"}}).success);
  for (const auto& answer : sink->answers())
    if (answer.data) {
      // The whole answer is searched as text, so the hidden name is found under whichever key it
      // might appear.
      EXPECT_EQ(answer.data->dump().find(".write-"), std::string::npos) << answer.data->dump();
    }
}

// Each way the plugin puts a finished item in place, into a watched folder:
// the page hears of the item by its own name, never of the unnamed body
// being written ("#" and an inode number) nor of a hidden name.
TEST_F(WatchTest, WorkInFlightNeverShowsOnlyTheFinishedItem) {
  fs::create_directories(container + "/Documents/w");
  write("Documents/src.txt", std::string(100000, 's'));
  write("Documents/tree/a.txt", "a");
  write("Documents/tree/sub/b.txt", "b");
  // This file must be there before the watch starts. The last row then replaces it, and no
  // creation of it is reported that could be mistaken for the replacement.
  write("Documents/w/file-then-folder", "a file a folder replaces");
  auto [call, sink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, "flight");
  ASSERT_TRUE(heard(*sink, "ready", ""));
  // The rows run in order and build on each other: the first creates "n.txt", so the later write
  // and copy onto it are modifications. Copying "tree" must report a file two levels down,
  // "tree/sub/b.txt", and not just the folder that appeared.
  struct Case {
    const char* method;
    ScriptObject options;
    const char* kind;
    const char* path;
  } cases[] = {
      {"writeFile",
       {{"path", "w/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "1"}, {"encoding", "utf8"}},
       "created",
       "n.txt"},
      {"writeFile",
       {{"path", "w/n.txt"}, {"directory", "DOCUMENTS"}, {"data", "2"}, {"encoding", "utf8"}},
       "modified",
       "n.txt"},
      {"copy", {{"from", "src.txt"}, {"to", "w/copy.txt"}, {"directory", "DOCUMENTS"}}, "created", "copy.txt"},
      {"copy", {{"from", "src.txt"}, {"to", "w/n.txt"}, {"directory", "DOCUMENTS"}}, "modified", "n.txt"},
      {"copy", {{"from", "tree"}, {"to", "w/tree"}, {"directory", "DOCUMENTS"}}, "created", "tree/sub/b.txt"},
      {"copy",
       {{"from", "tree"}, {"to", "w/file-then-folder"}, {"directory", "DOCUMENTS"}},
       "modified",
       "file-then-folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.options.dump());
    auto answer = one(c.method, c.options);
    EXPECT_TRUE(answer.success) << answer.message;
    EXPECT_TRUE(heard(*sink, c.kind, c.path));
  }
  // The folder copied in is watched like any other.
  write("Documents/w/tree/sub/later.txt", "x");
  EXPECT_TRUE(heard(*sink, "created", "tree/sub/later.txt"));
  write("Documents/w/file-then-folder/sub/later.txt", "x");
  EXPECT_TRUE(heard(*sink, "created", "file-then-folder/sub/later.txt"));
  EXPECT_TRUE(one("stopWatch", {{"id", "flight"}}).success);
  for (const auto& answer : sink->answers()) {
    if (!answer.data) continue;
    SCOPED_TRACE(answer.data->dump());
    for (const char* key : {"path", "newPath"}) {
      // "newPath" belongs to renames alone, so a default of the empty string lets other changes
      // pass through the same checks.
      std::string path = answer.data->value(key, "");
      EXPECT_FALSE(path.starts_with("#") || path.find("/#") != std::string::npos);
      EXPECT_FALSE(foundation::pathHasWorkInProgress(path));
    }
    EXPECT_FALSE((*answer.data)["kind"] == "deleted" && (*answer.data)["path"] == "file-then-folder")
        << "a folder copied over a file replaces it; the name never goes";
  }
}

TEST_F(WatchTest, AFileWatchReportsItsOwnChangesWithAnEmptyPath) {
  write("Documents/one.txt", "1");
  // The call is started with the number 9 and stopped with the text "9", so both must lead to the
  // same watch.
  auto [call, sink] = start("watch", {{"path", "one.txt"}, {"directory", "DOCUMENTS"}}, 9);
  ASSERT_TRUE(heard(*sink, "ready", ""));
  write("Documents/one.txt", "2");
  // Paths are relative to the watched item. Here that is the file itself, which leaves nothing to
  // name.
  EXPECT_TRUE(heard(*sink, "modified", ""));
  EXPECT_TRUE(one("stopWatch", {{"id", "9"}}).success);
}

// Watches that cannot start are refused with the codes the file methods use: 0008 for an item that
// does not exist, 0006 for a path out of its root, 0005 for missing options. Stopping without an
// id is 0005 too.
TEST_F(WatchTest, BadWatchesAreCodedRejections) {
  struct Case {
    ScriptObject options;
    std::string code;
  } cases[] = {
      {{{"path", "missing"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0008"},
      {{{"path", "../"}, {"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0006"},
      {{{"directory", "DOCUMENTS"}}, "ZR-PLUG-FILE-0005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto answer = one("watch", c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, c.code) << answer.message;
  }
  // A missing path names this method, not a file method it is not.
  EXPECT_EQ(one("watch", {{"directory", "DOCUMENTS"}}).message, "The 'watch' input parameters aren't valid.");
  EXPECT_EQ(one("stopWatch", ScriptObject::object()).code, "ZR-PLUG-FILE-0005");
}

TEST_F(WatchTest, WatchesEndWithThePlugin) {
  fs::create_directories(container + "/Documents/w");
  auto [call, sink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(heard(*sink, "ready", ""));
  // Destroying the plugin must end its watches. The answers are counted only after this, so
  // whatever the ending itself sends is not taken for a late change.
  plugin.reset();
  size_t count = sink->answers().size();
  write("Documents/w/late.txt", "x");
  // Another watch on the same folder proves the change was delivered.
  auto other = std::make_shared<FilesystemPlugin>();
  // A plugin built by hand has to be loaded before it is invoked.
  other->load();
  auto otherSink = std::make_shared<WaitingSink>();
  auto otherCall = std::make_shared<PluginCall>(8, "Filesystem", "watch",
                                                ScriptObject{{"path", "w"}, {"directory", "DOCUMENTS"}}, otherSink);
  other->invoke("watch", otherCall);
  background->drain();  // the set-up, handed to the background queue
  ASSERT_TRUE(heard(*otherSink, "ready", ""));
  // Written after "late.txt" in the same folder, so once the second watch has heard of it there
  // was time for the first to report as well. An unchanged count then means silence and not mere
  // delay.
  write("Documents/w/later.txt", "y");
  EXPECT_TRUE(heard(*otherSink, "created", "later.txt"));
  EXPECT_EQ(sink->answers().size(), count);
}

// What comes after the containment check: a location whose link was swapped
// to lead out of the root once the check had passed. The watch opens it
// beneath the root, so it is refused as the other methods refuse such a
// link, and nothing outside is watched.
TEST_F(WatchTest, ALinkSwappedOutAfterTheCheckIsRefused) {
  std::string root = container + "/Documents";
  std::string outside = temp.file("outside");
  fs::create_directories(root + "/w");
  temp.write("outside/sentinel", "s");
  fs::create_symlink(outside, root + "/out");
  // The three ways out differ: "out" is an absolute link, "up" climbs with "..", and "chain" looks
  // as if it stays inside but leads through "out".
  fs::create_symlink("../../outside", root + "/up");
  fs::create_symlink("out/sentinel", root + "/chain");
  fs::create_symlink("w", root + "/in");
  // "out/missing" must be 0006 and not 0008: the path leaves the root at "out", before the last
  // name matters. "w/missing" stays inside and is plainly not found. "in" shows that links are not
  // refused as such, only those that lead outside.
  struct Case {
    std::string relative;
    bool recursive;
    std::string code;  // empty: the watch starts
  } cases[] = {
      {"out", false, "ZR-PLUG-FILE-0006"},
      {"out", true, "ZR-PLUG-FILE-0006"},
      {"out/", true, "ZR-PLUG-FILE-0006"},
      {"out/sentinel", false, "ZR-PLUG-FILE-0006"},
      {"up", true, "ZR-PLUG-FILE-0006"},
      {"chain", false, "ZR-PLUG-FILE-0006"},
      {"out/missing", false, "ZR-PLUG-FILE-0006"},
      {"w/missing", false, "ZR-PLUG-FILE-0008"},
      {"in", true, ""},
      {"w", false, ""},
  };
  FileWatchRegistry registry;
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative + (c.recursive ? " recursive" : ""));
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(++id, "Filesystem", "watch",
                                             ScriptObject{{"path", c.relative}, {"directory", "DOCUMENTS"}}, sink);
    registry.start(call, std::to_string(id), root + "/" + c.relative, root, c.relative, c.recursive);
    background->drain();  // the set-up, handed to the background queue
    auto answers = sink->answers();
    // One answer is expected either way: "ready" for a watch that started, or the rejection.
    ASSERT_EQ(answers.size(), 1u);
    if (c.code.empty()) {
      EXPECT_TRUE(answers[0].success) << answers[0].message;
      EXPECT_TRUE(registry.stop(std::to_string(id)));
      continue;
    }
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].code, c.code) << answers[0].message;
    EXPECT_TRUE(call->isSettled());
    temp.write("outside/new-" + std::to_string(id), "x");
    EXPECT_EQ(registry.count(), 0u);
  }
  // Rows whose watch starts skip the count inside the loop, so this one covers them: stopping must
  // have removed them as well.
  EXPECT_EQ(registry.count(), 0u);
}

TEST_F(WatchTest, ASubfolderSwappedForALinkReportsNothingFromOutside) {
  std::string outside = temp.file("outside");
  fs::create_directories(outside);
  fs::create_directories(container + "/Documents/w/sub/deep");
  auto [call, sink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, "swap");
  ASSERT_TRUE(heard(*sink, "ready", ""));
  // Each level in turn: the real folder goes, a link to the outside folder
  // takes its name, and the outside folder changes.
  for (std::string level : {"sub/deep", "sub"}) {
    SCOPED_TRACE(level);
    fs::remove_all(container + "/Documents/w/" + level);
    EXPECT_TRUE(heard(*sink, "deleted", level));
    fs::create_symlink(outside, container + "/Documents/w/" + level);
    // The link itself is a new name inside the watched folder and is reported. What it points to
    // is not.
    EXPECT_TRUE(heard(*sink, "created", level));
    // The length of the level keeps the names apart, "leak-8" for "sub/deep" and "leak-3" for
    // "sub", so each round makes new items outside. The shared "leak" is what the final search
    // looks for, and it matches the folders too.
    temp.write("outside/leak-" + std::to_string(level.size()), "x");
    fs::create_directories(outside + "/leakdir-" + std::to_string(level.size()));
  }
  // A change inside after them shows the watch still hears its own folder.
  write("Documents/w/after.txt", "x");
  EXPECT_TRUE(heard(*sink, "created", "after.txt"));
  EXPECT_TRUE(one("stopWatch", {{"id", "swap"}}).success);
  for (const auto& answer : sink->answers())
    if (answer.data) {
      EXPECT_EQ(answer.data->dump().find("leak"), std::string::npos) << answer.data->dump();
    }
}

// Watches of one folder share what they hold of it: one stopping leaves the
// other hearing every change.
TEST_F(WatchTest, StoppingOneOfTwoWatchesOfAFolderLeavesTheOther) {
  fs::create_directories(container + "/Documents/w/sub");
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    auto [first, firstSink] = start("watch", {{"path", "w"}, {"directory", "DOCUMENTS"}, {"recursive", recursive}}, 1);
    // "w/" and "w" are two spellings of one folder, so the two watches must be treated as sharing
    // it however the path was written.
    auto [second, secondSink] =
        start("watch", {{"path", "w/"}, {"directory", "DOCUMENTS"}, {"recursive", recursive}}, 2);
    ASSERT_TRUE(heard(*firstSink, "ready", ""));
    ASSERT_TRUE(heard(*secondSink, "ready", ""));
    EXPECT_TRUE(one("stopWatch", {{"id", "1"}}).success);
    // In the recursive round the file goes into "sub", since the first watch's stop must not take
    // the subfolder away from the second one either. The new name also keeps the round from
    // hearing a creation as a modification.
    std::string name = recursive ? "sub/b.txt" : "a.txt";
    write("Documents/w/" + name, "x");
    EXPECT_TRUE(heard(*secondSink, "created", name));
    EXPECT_TRUE(one("stopWatch", {{"id", "2"}}).success);
  }
}

// The watched folder is held open while watched, yet its own removal is
// still told, as the last change it has.
TEST_F(WatchTest, TheWatchedFolderGoingIsReportedWithAnEmptyPath) {
  // A relative path, a recursive watch and a raw path with a trailing slash must all name the
  // vanished folder by the empty path.
  struct Case {
    ScriptObject options;
  } cases[] = {
      {{{"path", "w"}, {"directory", "DOCUMENTS"}}},
      {{{"path", "w"}, {"directory", "DOCUMENTS"}, {"recursive", true}}},
      {{{"path", container + "/Documents/w/"}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // Each round removes the folder at its end, so this write has to make it again along with the
    // file.
    write("Documents/w/a.txt", "a");
    auto [call, sink] = start("watch", c.options, ++id);
    ASSERT_TRUE(heard(*sink, "ready", ""));
    fs::remove_all(container + "/Documents/w");
    EXPECT_TRUE(heard(*sink, "deleted", "a.txt"));
    EXPECT_TRUE(heard(*sink, "deleted", ""));
    // The folder's removal does not end the stream: the watch is still there to be stopped.
    EXPECT_TRUE(one("stopWatch", {{"id", std::to_string(id)}}).success);
  }
}

}  // namespace

namespace {

// These tests drive a registry of their own, so that its limits can be set small and the changes
// it holds back can be looked at.
class WatchBoundsTest : public WatchTest {
 protected:
  // A watch of Documents/w under `registry`, answered into `sink`.
  PluginCallRef watchIn(FileWatchRegistry& registry, const std::shared_ptr<WaitingSink>& sink, const std::string& key,
                        bool recursive = true) {
    auto call = std::make_shared<PluginCall>(key, "Filesystem", "watch",
                                             ScriptObject{{"path", "w"}, {"directory", "DOCUMENTS"}}, sink);
    std::string root = container + "/Documents";
    registry.start(call, key, root + "/w", root, "w", recursive);
    background->drain();  // the set-up, handed to the background queue
    return call;
  }
  static bool holds(const std::vector<WatchEvent>& events, const std::string& kind, const std::string& path) {
    return std::any_of(events.begin(), events.end(),
                       [&](const WatchEvent& e) { return e.kind == kind && e.path == path; });
  }
  // Leaves out "ready" and answers without data, such as the final one, so what remains is the
  // changes that were really sent.
  static std::vector<ScriptObject> changes(WaitingSink& sink) {
    std::vector<ScriptObject> out;
    for (const auto& answer : sink.answers())
      if (answer.data && (*answer.data)["kind"] != "ready") out.push_back(*answer.data);
    return out;
  }
};

// A page that reads slower than changes come: they wait in the host, merged
// per path and bounded; past the bound one "overflow" stands for them all.
// Once the page catches up, what waited goes, and nothing else was sent.
TEST_F(WatchBoundsTest, WhileThePageIsBehindChangesWaitMergedAndBounded) {
  fs::create_directories(container + "/Documents/w");
  FileWatchRegistry registry(FileWatchLimits{.maxWaiting = 8});
  auto sink = std::make_shared<WaitingSink>();
  // Set before the watch starts, so the page counts as behind from the first change on. "ready" is
  // still sent at once and not held back with the changes.
  sink->setUnreadBytes(size_t(1) << 20);
  auto call = watchIn(registry, sink, "slow");
  ASSERT_TRUE(heard(*sink, "ready", ""));

  for (int i = 0; i < 20; ++i) write("Documents/w/f" + std::to_string(i) + ".txt", "x");
  // Twenty new files exceed the bound of 8. The wait ends when the marker stands first and the
  // creation of "f19.txt", the last file, waits behind it: changes after an overflow are kept
  // again, and the marker counts towards the bound.
  auto waiting = registry.waitForWaiting("slow", [](const std::vector<WatchEvent>& events) {
    return !events.empty() && events.front().kind == "overflow" && holds(events, "created", "f19.txt");
  });
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting.front().kind, "overflow");
  EXPECT_LE(waiting.size(), 8u);
  // Made, written and gone while the page is behind: never heard of.
  write("Documents/w/brief.txt", "x");
  fs::remove(container + "/Documents/w/brief.txt");
  write("Documents/w/kept.txt", "1");
  write("Documents/w/kept.txt", "2");
  // "kept.txt" is written after "brief.txt" is gone, so once its creation is waiting, the changes
  // of "brief.txt" have been taken in and its absence means something.
  waiting = registry.waitForWaiting(
      "slow", [](const std::vector<WatchEvent>& events) { return holds(events, "created", "kept.txt"); });
  EXPECT_FALSE(holds(waiting, "created", "brief.txt"));
  EXPECT_FALSE(holds(waiting, "modified", "kept.txt")) << "merged into its creation";
  EXPECT_TRUE(changes(*sink).empty()) << "nothing is sent while the page is behind";

  // With nothing unread the page counts as caught up, and what waits is sent without a further
  // change.
  sink->setUnreadBytes(0);
  ASSERT_TRUE(heard(*sink, "created", "kept.txt"));
  EXPECT_TRUE(registry.stop("slow"));
  auto heardChanges = changes(*sink);
  // However often the bound was passed while the page was behind, the page is told of it once.
  EXPECT_EQ(std::count_if(heardChanges.begin(), heardChanges.end(),
                          [](const ScriptObject& c) { return c["kind"] == "overflow"; }),
            1);
  EXPECT_LE(heardChanges.size(), 8u);
  for (const auto& change : heardChanges) EXPECT_NE(change["path"], "brief.txt");
}

// A page that falls behind between changes, and catches up without any
// change coming meanwhile, still gets what waited.
TEST_F(WatchBoundsTest, WhatWaitedGoesOnceThePageCatchesUp) {
  fs::create_directories(container + "/Documents/w");
  FileWatchRegistry registry;
  auto sink = std::make_shared<WaitingSink>();
  auto call = watchIn(registry, sink, "catch");
  ASSERT_TRUE(heard(*sink, "ready", ""));
  write("Documents/w/first.txt", "x");
  // While the page keeps up, a change goes out directly. This shows the watch works before the
  // page is made to fall behind.
  ASSERT_TRUE(heard(*sink, "created", "first.txt"));
  sink->setUnreadBytes(size_t(1) << 20);
  write("Documents/w/second.txt", "x");
  // The result is not needed, only the wait: "second.txt" must be held back before the page
  // catches up, or it could go out directly and the test would show nothing.
  registry.waitForWaiting("catch",
                          [](const std::vector<WatchEvent>& events) { return holds(events, "created", "second.txt"); });
  sink->setUnreadBytes(0);
  EXPECT_TRUE(heard(*sink, "created", "second.txt"));
  EXPECT_TRUE(registry.stop("catch"));
}

// Stopping a watch whose page is behind drops what waits and answers at
// once: the stop's answer is the last.
TEST_F(WatchBoundsTest, AStopWhileThePageIsBehindDropsWhatWaits) {
  fs::create_directories(container + "/Documents/w");
  FileWatchRegistry registry;
  auto sink = std::make_shared<WaitingSink>();
  sink->setUnreadBytes(size_t(1) << 20);
  auto call = watchIn(registry, sink, "stop");
  ASSERT_TRUE(heard(*sink, "ready", ""));
  write("Documents/w/a.txt", "x");
  registry.waitForWaiting("stop",
                          [](const std::vector<WatchEvent>& events) { return holds(events, "created", "a.txt"); });
  EXPECT_TRUE(registry.stop("stop"));
  EXPECT_TRUE(call->isSettled());
  // The page catches up only after the stop, which would let out anything still held.
  sink->setUnreadBytes(0);
  auto answers = sink->answers();
  // Exactly "ready" and the final answer: the creation of "a.txt", known to have been waiting,
  // must not appear between or after them.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers.back().data) << "the last answer ends the stream";
}

// A recursive watch that cannot cover every folder says so: refused, naming
// what it would miss, when it starts; a folder made beyond its bound later
// is told as "unwatched".
TEST_F(WatchBoundsTest, AWatchThatCannotCoverEveryFolderSaysWhich) {
  for (const char* folder : {"w/a", "w/b", "w/b/c"}) fs::create_directories(container + "/Documents/" + folder);
  // The tree has four folders, the watched one included: w, w/a, w/b and w/b/c. A bound of 4
  // covers them, and 3 leaves out a single one. With 1 only w fits, and a and b are reported as 2,
  // since c lies beneath the unwatched b. The messages are matched only up to "w/" because which
  // folder is named first depends on the order of the listing.
  struct Case {
    size_t maxFolders;
    bool starts;
    std::string messagePart;
  } cases[] = {
      {4, true, ""},
      {3, false, "the folder '" + container + "/Documents/w/"},
      // The folders beneath one not watched are not counted.
      {1, false, "2 folders and what they hold (the first '" + container + "/Documents/w/"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxFolders);
    // Limits are given when a registry is made, so each row needs its own.
    FileWatchRegistry registry(FileWatchLimits{.maxFolders = c.maxFolders});
    auto sink = std::make_shared<WaitingSink>();
    std::string key = "gap" + std::to_string(++id);
    auto call = watchIn(registry, sink, key);
    auto answers = sink->answers();
    ASSERT_EQ(answers.size(), 1u);
    if (!c.starts) {
      EXPECT_FALSE(answers[0].success);
      EXPECT_EQ(answers[0].code, "ZR-PLUG-FILE-0013");
      EXPECT_NE(answers[0].message.find(c.messagePart), std::string::npos) << answers[0].message;
      EXPECT_NE(answers[0].message.find("would not be watched"), std::string::npos) << answers[0].message;
      EXPECT_NE(answers[0].message.find("at most " + std::to_string(c.maxFolders) + " folders"), std::string::npos)
          << answers[0].message;
      EXPECT_EQ(registry.count(), 0u);
      continue;
    }
    ASSERT_TRUE(answers[0].success) << answers[0].message;
    // With the bound of 4 already used up, this is a fifth folder. Its creation is still heard
    // through its parent, which is watched, and "unwatched" then says that changes inside it will
    // not be.
    fs::create_directories(container + "/Documents/w/a/beyond");
    EXPECT_TRUE(heard(*sink, "created", "a/beyond"));
    EXPECT_TRUE(heard(*sink, "unwatched", "a/beyond"));
    EXPECT_TRUE(registry.stop(key));
    // The next rows count on four folders. Left in place, this one would be a second folder missed
    // at a bound of 3 and change the message expected there.
    fs::remove(container + "/Documents/w/a/beyond");
  }
}

}  // namespace
