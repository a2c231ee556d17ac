// Every file method through `hybrid-app --headless`: the answers the page
// gets over JSON lines, chunked reads as several answers to one id, and the
// coded rejections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugin/base64.h"
#include "tests/support/headless_app.h"

using testing_support::HeadlessApp;

namespace {

// GoogleTest builds a new fixture for each test, so each has its own host object and counts ids
// from 1. The helpers stack: resolved and chunks both go through call, which is the one place that
// uses up an id.
class FilesystemHeadless : public ::testing::Test {
 protected:
  // Sends one request and returns its first answer. DOCUMENTS is filled in only when the test
  // names no directory, so a case can still pick CACHE.
  ScriptObject call(const std::string& method, ScriptObject options) {
    if (!options.contains("directory")) options["directory"] = "DOCUMENTS";
    return app.call(nextId++, "Filesystem", method, options);
  }
  ScriptObject resolved(const std::string& method, ScriptObject options) {
    auto answer = call(method, std::move(options));
    // This check is what marks a rejection as a failure; the line below would quietly hand back
    // its fallback value.
    EXPECT_TRUE(answer.contains("resolve")) << method << ": " << answer.dump();
    return answer.value("resolve", ScriptObject());
  }
  // Every answer of a chunked read, up to the end marker or a rejection.
  std::vector<ScriptObject> chunks(ScriptObject options) {
    // Taken before call moves nextId on, since the later answers are matched by this id.
    int id = nextId;
    std::vector<ScriptObject> answers = {call("readFileInChunks", std::move(options))};
    // Stops at a rejection or at empty data, the end marker, and keeps that last answer in the
    // list.
    while (answers.back().contains("resolve") && answers.back()["resolve"]["data"] != "") {
      auto next = app.waitFor([&](const ScriptObject& m) { return m.value("id", -1) == id; });
      // When no further answer comes, the list ends early and the caller's size check fails.
      if (!next) break;
      answers.push_back(*next);
    }
    return answers;
  }
  // Canonical because the expected URIs are compared as text, so symbolic links in the sandbox
  // path must be resolved first.
  std::string docs() { return std::filesystem::canonical(app.sandbox()).string() + "/Documents/"; }
  void put(const std::string& name, const std::string& bytes) {
    // The host may not have laid out its container yet.
    std::filesystem::create_directories(app.sandbox() + "/Documents");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the next call.
    std::ofstream(app.sandbox() + "/Documents/" + name, std::ios::binary) << bytes;
  }

  HeadlessApp app;
  // The id the next call will use; chunks reads it ahead of time.
  int nextId = 1;
};

// The steps build on each other and their order matters: the folder is made before the write, the
// copy is renamed away, and the file is deleted before rmdir, which would refuse a folder with
// contents.
TEST_F(FilesystemHeadless, EveryFileMethodEndToEnd) {
  const std::string root = "file://" + docs();
  EXPECT_EQ(resolved("mkdir", {{"path", "notes"}}), nullptr);
  EXPECT_EQ(resolved("writeFile", {{"path", "notes/a.txt"}, {"data", "hello"}, {"encoding", "utf8"}}),
            (ScriptObject{{"uri", root + "notes/a.txt"}}));
  // Without an encoding the data is base64; "IQ==" is the single byte "!", so the file grows from
  // 5 to 6 bytes, the size stat is checked for below.
  EXPECT_EQ(resolved("appendFile", {{"path", "notes/a.txt"}, {"data", "IQ=="}}), nullptr);
  EXPECT_EQ(resolved("readFile", {{"path", "notes/a.txt"}, {"encoding", "utf8"}}), (ScriptObject{{"data", "hello!"}}));
  // Without an encoding the answer is base64, here of the first five bytes, "hello".
  EXPECT_EQ(resolved("readFile", {{"path", "notes/a.txt"}, {"length", 5}}), (ScriptObject{{"data", "aGVsbG8="}}));
  auto stat = resolved("stat", {{"path", "notes/a.txt"}});
  EXPECT_EQ(stat["type"], "file");
  EXPECT_EQ(stat["size"], 6);
  EXPECT_EQ(stat["uri"], root + "notes/a.txt");
  EXPECT_EQ(resolved("stat", {{"path", "notes"}})["type"], "directory");
  EXPECT_EQ(resolved("getUri", {{"path", "notes/a.txt"}}), (ScriptObject{{"uri", root + "notes/a.txt"}}));
  EXPECT_EQ(resolved("copy", {{"from", "notes/a.txt"}, {"to", "b.txt"}}), (ScriptObject{{"uri", root + "b.txt"}}));
  // toDirectory overrides the default of staying under the source's directory, so the file moves
  // from DOCUMENTS to CACHE.
  EXPECT_EQ(resolved("rename", {{"from", "b.txt"}, {"to", "c.txt"}, {"toDirectory", "CACHE"}}), nullptr);
  EXPECT_EQ(resolved("readFile", {{"path", "c.txt"}, {"directory", "CACHE"}, {"encoding", "utf8"}}),
            (ScriptObject{{"data", "hello!"}}));
  auto listing = resolved("readdir", {{"path", "notes"}});
  // The copy went outside notes, so only the original is listed.
  ASSERT_EQ(listing["files"].size(), 1u);
  EXPECT_EQ(listing["files"][0]["name"], "a.txt");
  EXPECT_EQ(resolved("deleteFile", {{"path", "notes/a.txt"}}), nullptr);
  EXPECT_EQ(resolved("readdir", {{"path", "notes"}}), (ScriptObject{{"files", ScriptObject::array()}}));
  EXPECT_EQ(resolved("rmdir", {{"path", "notes"}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(docs() + "notes"));
  for (const char* method : {"checkPermissions", "requestPermissions"})
    EXPECT_EQ(resolved(method, ScriptObject::object()), (ScriptObject{{"publicStorage", "granted"}}));
  // Uses call, not resolved, because a rejection is expected: no "url" is given.
  auto download = call("downloadFile", {{"path", "f"}});
  EXPECT_EQ(download["reject"]["message"], "Must provide a URL");
}

TEST_F(FilesystemHeadless, ChunkedReadsAnswerOneIdManyTimes) {
  std::string thousand(1000, '\0');
  // 31 is odd, so the pattern passes through all 256 byte values before repeating, zero and high
  // bytes included.
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<char>(i * 31);
  put("k.bin", thousand);
  put("empty.bin", "");
  auto answers = chunks({{"path", "k.bin"}, {"chunkSize", 256}});
  // Four answers with data and the empty end marker.
  ASSERT_EQ(answers.size(), 5u);
  std::string joined;
  std::vector<size_t> sizes;
  for (size_t i = 0; i + 1 < answers.size(); ++i) {
    auto text = answers[i]["resolve"]["data"].get<std::string>();
    // Text that does not decode counts as size 0 and so fails the comparison of sizes.
    sizes.push_back(base64Decode(text).value_or(std::vector<uint8_t>{}).size());
    joined += text;
  }
  // 256 is rounded up to 258, a multiple of 3; three such chunks make 774 bytes and leave 226.
  EXPECT_EQ(sizes, (std::vector<size_t>{258, 258, 258, 226}));
  // Three bytes encode to four characters without padding, so pieces cut at multiples of 3 join
  // into exactly the encoding of the whole file.
  EXPECT_EQ(joined, base64Encode(thousand));
  EXPECT_EQ(answers.back()["resolve"], (ScriptObject{{"data", ""}}));
  auto empty = chunks({{"path", "empty.bin"}, {"chunkSize", 256}});
  // An empty file has no data answer, just the end marker.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["resolve"], (ScriptObject{{"data", ""}}));
  // The host still answers afterwards.
  EXPECT_EQ(resolved("readFile", {{"path", "empty.bin"}}), (ScriptObject{{"data", ""}}));
}

TEST_F(FilesystemHeadless, RejectionsCarryTheirCodes) {
  put("full.txt", "x");
  // One folder with a child serves three rows: mkdir finds it present, rmdir finds it not empty,
  // and copy is refused it as a destination.
  std::filesystem::create_directories(docs() + "dir/child");
  struct Case {
    const char* method;
    ScriptObject options;
    const char* code;
    // Empty where only the code is checked.
    std::string message;
  } cases[] = {
      {"readFileInChunks",
       {{"chunkSize", "256"}},
       "ZR-PLUG-FILE-0005",
       "The 'readFileInChunks' input parameters aren't valid."},
      {"writeFile",
       {{"path", "a.bin"}, {"data", "aGk"}},
       "ZR-PLUG-FILE-0005",
       "The 'writeFile' input parameters aren't valid."},
      {"readFile", {{"path", "../../etc/passwd"}}, "ZR-PLUG-FILE-0006", ""},
      {"readFile",
       {{"path", "missing.txt"}},
       "ZR-PLUG-FILE-0008",
       "'readFile' failed because file at 'file://" + docs() + "missing.txt' does not exist."},
      {"mkdir",
       {{"path", "dir"}, {"recursive", true}},
       "ZR-PLUG-FILE-0010",
       "Directory at 'file://" + docs() + "dir/' already exists, cannot be overwritten."},
      {"mkdir",
       {{"path", "x/y"}},
       "ZR-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {"rmdir",
       {{"path", "dir"}},
       "ZR-PLUG-FILE-0012",
       "Cannot delete directory with children; received recursive=false but directory has contents."},
      {"copy", {{"from", "full.txt"}, {"to", "dir"}}, "ZR-PLUG-FILE-0013", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.options.dump());
    auto answer = call(c.method, c.options);
    // Ends the test here, before the lines below index into an absent "reject".
    ASSERT_TRUE(answer.contains("reject")) << answer.dump();
    EXPECT_EQ(answer["reject"]["code"], c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(answer["reject"]["message"], c.message);
    }
    EXPECT_FALSE(answer["reject"].contains("data"));
  }
  // The refused rmdir and copy must have left the folder's contents in place.
  EXPECT_TRUE(std::filesystem::exists(docs() + "dir/child"));
}

}  // namespace
