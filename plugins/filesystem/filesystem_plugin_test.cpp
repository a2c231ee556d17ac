// The plugin front: its table, option parsing, location resolution, which
// error wins, and every method's answer shape through a recorded call.
#include "plugins/filesystem/filesystem_plugin.h"

#include <gtest/gtest.h>

#include "plugin/base64.h"
#include "plugins/filesystem/filesystem_location_resolver.h"
#include "plugins/filesystem/filesystem_test_fixture.h"

namespace {

// Constructing the plugin must not make the manager; that is left to load or to the first call
// that needs it.
TEST(FilesystemPluginDeclaration, TheManagerWaitsForLoad) {
  FilesystemPlugin plugin;
  EXPECT_FALSE(plugin.fileService);
}

// An absent option means raw bytes, while a given one selects text. Only the exact names "ascii"
// and "utf16" get their own encoding here: "latin1" and "ASCII" come out as UTF-8, so matching is
// case-sensitive and an unknown name is not an error.
TEST(FilesystemOptions, EncodingTable) {
  const auto bytes = YRLFILEEncoding::byteBuffer();
  const auto utf8 = YRLFILEEncoding::string(YRLFILEStringEncoding::utf8);
  struct Case {
    std::optional<std::string> option;
    YRLFILEEncoding expected;
  } cases[] = {
      {std::nullopt, bytes},
      {"ascii", YRLFILEEncoding::string(YRLFILEStringEncoding::ascii)},
      {"utf16", YRLFILEEncoding::string(YRLFILEStringEncoding::utf16)},
      {"utf8", utf8},
      {"UTF-8", utf8},
      {"latin1", utf8},
      {"ASCII", utf8},
      {"", utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option.value_or("(absent)"));
    EXPECT_EQ(encodingOption(c.option), c.expected);
  }
}

// Names without a folder of their own, such as "SDCARD" or the lower-case "documents", land in
// Documents instead of failing.
TEST_F(FilesystemPluginTest, DirectoryNamesMapToTheirRoots) {
  const std::string docs = uri("Documents/");
  struct Case {
    std::optional<std::string> directory;
    std::string expectedRoot;
  } cases[] = {
      {"CACHE", uri("Library/Caches/")},
      {"DATA", docs},
      {"DOCUMENTS", docs},
      {"EXTERNAL", docs},
      {"EXTERNAL_CACHE", docs},
      {"EXTERNAL_STORAGE", docs},
      {"LIBRARY", uri("Library/")},
      {"LIBRARY_NO_CLOUD", uri("Library/NoCloud/")},
      {"TEMPORARY", uri("tmp/")},
      {"SDCARD", docs},
      {"documents", docs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.directory);
    // getUri shows where a path resolves without needing a file there; this test writes none. For
    // "CACHE" the path "a/b.txt" must come back under Library/Caches/.
    auto data = resolved("getUri", {{"path", "a/b.txt"}, {"directory", *c.directory}});
    EXPECT_EQ(data, (ScriptObject{{"uri", c.expectedRoot + "a/b.txt"}}));
  }
  // No directory, or the empty one: the path is the location itself.
  for (const ScriptObject& options :
       {ScriptObject{{"path", container + "/x.txt"}}, ScriptObject{{"path", container + "/x.txt"}, {"directory", ""}},
        ScriptObject{{"path", uri("x.txt")}, {"directory", ""}}}) {
    SCOPED_TRACE(options.dump());
    // An absolute path and a URI for the same place must give the same answer.
    EXPECT_EQ(resolved("getUri", options), (ScriptObject{{"uri", uri("x.txt")}}));
  }
}

// An unknown "toDirectory" falls back to the source's root, not to Documents as an unknown
// "directory" does: with "CACHE" and "BOGUS" the file goes from Library/Caches/a.txt to
// Library/Caches/b.txt. In the last row the source itself falls back to Documents, while the
// destination still follows its own "TEMPORARY".
TEST_F(FilesystemPluginTest, ToDirectoryDefaultsToTheSourceRoot) {
  struct Case {
    ScriptObject directories;
    std::string source, destination;
  } cases[] = {
      {{{"directory", "CACHE"}}, "Library/Caches/a.txt", "Library/Caches/b.txt"},
      {{{"directory", "CACHE"}, {"toDirectory", "BOGUS"}}, "Library/Caches/a.txt", "Library/Caches/b.txt"},
      {{{"directory", "CACHE"}, {"toDirectory", ""}}, "Library/Caches/a.txt", "Library/Caches/b.txt"},
      {{{"directory", "CACHE"}, {"toDirectory", "DOCUMENTS"}}, "Library/Caches/a.txt", "Documents/b.txt"},
      {{{"directory", "SDCARD"}, {"toDirectory", "TEMPORARY"}}, "Documents/a.txt", "tmp/b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directories.dump());
    write(c.source, "moved");
    ScriptObject options = c.directories;
    options["from"] = "a.txt";
    options["to"] = "b.txt";
    // A successful rename answers without data, whereas copy returns the new URI.
    EXPECT_EQ(one("rename", options).data, std::nullopt);
    EXPECT_FALSE(exists(c.source));
    EXPECT_EQ(read(c.destination), "moved");
    // The first three rows share one destination, so a file left from one row could block the next
    // or make it pass wrongly.
    std::filesystem::remove(container + "/" + c.destination);
  }
}

// Each row: the options, then the code and message that must win.
struct Rejection {
  const char* method;
  ScriptObject options;
  const char* code;
  // Owns its text because some rows build it at run time from the container path.
  std::string message;
};

// The caller supplies run, so the same checks serve the fixture's plugin and one without a
// manager.
void expectRejections(FilesystemPluginTest& test, const std::vector<Rejection>& rows,
                      std::function<std::vector<CallAnswer>(const Rejection&)> run) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.options.dump());
    auto answers = run(row);
    // Guards the indexing below; on a mismatch it leaves this function, so the later rows are not
    // run.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].code, row.code);
    EXPECT_EQ(answers[0].message, row.message);
    // A rejection carries its code and message and nothing else.
    EXPECT_EQ(answers[0].data, std::nullopt);
    EXPECT_EQ(answers[0].error, std::nullopt);
  }
  (void)test;
}

// The code tells how far a call got: 0005 means its input was refused, 0006 that a location did
// not resolve.
TEST_F(FilesystemPluginTest, TheFirstFailingStepWins) {
  // "../x" taken from Documents climbs one level, to the container's own "x", and the message
  // names both that result and the directory it left.
  const std::string escape =
      "Resolved path '" + container + "/x' is outside of directory '" + container + "/Documents'.";
  auto invalid = [](const char* m) { return std::string("The '") + m + "' input parameters aren't valid."; };
  // Rows with two faults fix the order of checks: in the rename from "../x" to "../y" the message
  // must name "../x". For chunk sizes, INT64_MAX leaves a remainder of 1 when divided by 3, so
  // rounding up would add 2 and overflow. A size of 4 rounds to 6 and passes, which lets the bad
  // path be reported instead.
  std::vector<Rejection> rows = {
      // The content is checked before the path.
      {"writeFile", ScriptObject::object(), "ZR-PLUG-FILE-0005", invalid("writeFile")},
      {"writeFile", {{"data", "not base64!"}, {"path", "a"}}, "ZR-PLUG-FILE-0005", invalid("writeFile")},
      {"writeFile", {{"data", "data:text/plain,aGk="}, {"path", "a"}}, "ZR-PLUG-FILE-0005", invalid("writeFile")},
      {"appendFile", {{"data", 5}, {"path", "a"}}, "ZR-PLUG-FILE-0005", invalid("appendFile")},
      {"writeFile", {{"data", "aGk="}}, "ZR-PLUG-FILE-0005", invalid("writeFile")},
      {"writeFile",
       {{"data", "aGk="}, {"path", "../x"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0006",
       "Invalid '../x' path: " + escape},
      // The chunk size is checked before the path.
      {"readFileInChunks", ScriptObject::object(), "ZR-PLUG-FILE-0005", invalid("readFileInChunks")},
      {"readFileInChunks", {{"chunkSize", 5.5}}, "ZR-PLUG-FILE-0005", invalid("readFileInChunks")},
      {"readFileInChunks",
       {{"chunkSize", INT64_MAX}, {"path", "a"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0005",
       invalid("readFileInChunks")},
      {"readFileInChunks", {{"chunkSize", 4}}, "ZR-PLUG-FILE-0005", invalid("readFileInChunks")},
      {"readFileInChunks",
       {{"chunkSize", 4}, {"path", "../x"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0006",
       "Invalid '../x' path: " + escape},
      // "from" before "to", a bad "from" before a bad "to".
      {"copy", ScriptObject::object(), "ZR-PLUG-FILE-0005", invalid("copy")},
      {"copy", {{"to", "b"}}, "ZR-PLUG-FILE-0005", invalid("copy")},
      {"copy", {{"from", "a"}}, "ZR-PLUG-FILE-0005", invalid("copy")},
      {"rename",
       {{"from", "../x"}, {"to", "../y"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0006",
       "Invalid '../x' path: " + escape},
      {"rename",
       {{"from", "a"}, {"to", "../x"}, {"directory", "DOCUMENTS"}},
       "ZR-PLUG-FILE-0006",
       "Invalid '../x' path: " + escape},
      {"readFile", {{"path", ""}}, "ZR-PLUG-FILE-0006", "Invalid path: Can't create URL for path ''."},
      // A URL of another scheme names no local file.
      {"readFile",
       {{"path", "http://example.com/etc/hostname"}},
       "ZR-PLUG-FILE-0006",
       "Invalid 'http://example.com/etc/hostname' path: Can't create URL for path 'http://example.com/etc/hostname'."},
      {"stat", {{"path", 7}}, "ZR-PLUG-FILE-0005", invalid("stat")},
  };
  expectRejections(*this, rows, [&](const Rejection& r) { return run(r.method, r.options); });
}

// A plugin whose load leaves it without a manager.
class UnloadablePlugin final : public FilesystemPlugin {
 public:
  // service calls load when there is no manager; since this override does nothing, the manager is
  // still absent afterwards and the call gets the bridge error.
  void load() override {}
};

TEST_F(FilesystemPluginTest, WithoutAServiceOnlyTheMethodsOwnOptionsAreChecked) {
  auto unloadable = std::make_shared<UnloadablePlugin>();
  const std::string notInitialised = "Travine bridge isn't initialized.";
  // readFile and copy lack their paths too, yet the missing manager is reported because it is
  // asked for before any location. writeFile without data and readFileInChunks without a size fail
  // earlier, on options read before the manager is needed.
  std::vector<Rejection> rows = {
      {"readFile", ScriptObject::object(), "ZR-PLUG-FILE-0004", notInitialised},
      {"copy", ScriptObject::object(), "ZR-PLUG-FILE-0004", notInitialised},
      {"writeFile", {{"data", "aGk="}}, "ZR-PLUG-FILE-0004", notInitialised},
      {"writeFile", ScriptObject::object(), "ZR-PLUG-FILE-0005", "The 'writeFile' input parameters aren't valid."},
      {"readFileInChunks", ScriptObject::object(), "ZR-PLUG-FILE-0005",
       "The 'readFileInChunks' input parameters aren't valid."},
  };
  expectRejections(*this, rows, [&](const Rejection& r) { return run(r.method, r.options, unloadable); });
}

TEST_F(FilesystemPluginTest, AFileMethodBeforeLoadLoadsTheServiceItself) {
  // Replaces the fixture's plugin with one on which load has not been called, so readFile has to
  // get there through service.
  plugin = std::make_shared<FilesystemPlugin>();
  write("Documents/a.txt", "hi");
  EXPECT_EQ(resolved("readFile", {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}),
            (ScriptObject{{"data", "hi"}}));
  // The manager made on demand stays in the plugin for later calls.
  EXPECT_TRUE(plugin->fileService);
}

// Without an encoding the data is decoded from base64, with or without a data URL prefix. With one
// it is stored as text, so "aGVsbG8=" gives "hello" in the first row but its own eight characters
// in the last.
TEST_F(FilesystemPluginTest, WritesTakeTextOrBase64OrADataUrl) {
  struct Case {
    ScriptObject options;
    std::string written;
  } cases[] = {
      {{{"data", "aGVsbG8="}}, "hello"},
      {{{"data", "data:text/plain;base64,aGk="}}, "hi"},
      {{{"data", "h\u00e9"}, {"encoding", "UTF-8"}}, "h\xC3\xA9"},
      {{{"data", "aGVsbG8="}, {"encoding", "utf8"}}, "aGVsbG8="},
  };
  // Taken by copy, because the loop adds the path and directory to the options.
  for (auto c : cases) {
    SCOPED_TRACE(c.options.dump());
    c.options["path"] = "w.txt";
    c.options["directory"] = "DOCUMENTS";
    EXPECT_EQ(resolved("writeFile", c.options), (ScriptObject{{"uri", uri("Documents/w.txt")}}));
    // The rows write the same file in turn, so "hi" after "hello" also shows that a write replaces
    // the old content rather than overlaying its start.
    EXPECT_EQ(read("Documents/w.txt"), c.written);
  }
}

// The steps build on one another: the appended log is the source of the copy, and the copy is what
// gets deleted.
TEST_F(FilesystemPluginTest, AnswerShapes) {
  const ScriptObject docs = {{"directory", "DOCUMENTS"}};
  // Merges into a copy, so docs keeps only the directory for the next call.
  auto with = [&](ScriptObject extra) {
    ScriptObject options = docs;
    options.update(extra);
    return options;
  };
  // The first append creates the file. Each piece is decoded on its own, padding included, so "ab"
  // and then "c" give "abc".
  EXPECT_EQ(one("appendFile", with({{"path", "log.txt"}, {"data", "YWI="}})).data, std::nullopt);
  EXPECT_EQ(one("appendFile", with({{"path", "log.txt"}, {"data", "Yw=="}})).data, std::nullopt);
  EXPECT_EQ(read("Documents/log.txt"), "abc");
  EXPECT_EQ(resolved("copy", with({{"from", "log.txt"}, {"to", "copy.txt"}})),
            (ScriptObject{{"uri", uri("Documents/copy.txt")}}));
  EXPECT_EQ(read("Documents/copy.txt"), "abc");
  // Needs "recursive" because the parent "d" does not exist yet; the rmdir below needs it because
  // "d" still holds "e".
  EXPECT_EQ(one("mkdir", with({{"path", "d/e"}, {"recursive", true}})).data, std::nullopt);
  EXPECT_TRUE(exists("Documents/d/e"));
  EXPECT_EQ(one("rmdir", with({{"path", "d"}, {"recursive", true}})).data, std::nullopt);
  EXPECT_FALSE(exists("Documents/d"));
  EXPECT_EQ(one("deleteFile", with({{"path", "copy.txt"}})).data, std::nullopt);
  EXPECT_FALSE(exists("Documents/copy.txt"));
  for (const char* method : {"checkPermissions", "requestPermissions"})
    EXPECT_EQ(resolved(method, ScriptObject::object()), (ScriptObject{{"publicStorage", "granted"}}));
  // Downloads answer through their own path; without "url" nothing is fetched.
  auto download = one("downloadFile", {{"path", "a"}});
  EXPECT_FALSE(download.success);
  EXPECT_EQ(download.message, "Must provide a URL");
}

// The host's names for work in flight are not the page's to take: an item of
// that exact name would be hidden from listings and removed at the next start.
TEST_F(FilesystemPluginTest, TheNamesOfWorkInFlightAreRefused) {
  // Gives the copy row a real source, so its refusal can only come from the destination name.
  write("Documents/a.txt", "a");
  // The refused rows cover a name at the end of a path, one in the middle
  // (".copy-Ab12Cd/inner.txt") and one given as a full URI. The accepted ones each miss the
  // pattern in one way: five characters after the dash instead of six, an added ".txt", or no
  // leading dot.
  struct Case {
    const char* method;
    ScriptObject options;
    bool refused;
  } cases[] = {
      {"writeFile", {{"path", ".write-Ab12Cd"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}}, true},
      {"mkdir", {{"path", "d/.copy-Ab12Cd"}, {"directory", "DOCUMENTS"}, {"recursive", true}}, true},
      {"copy", {{"from", "a.txt"}, {"to", ".download-Ab12Cd.tmp"}, {"directory", "DOCUMENTS"}}, true},
      {"readFile", {{"path", ".copy-Ab12Cd/inner.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}}, true},
      {"stat", {{"path", uri("Documents/.write-Ab12Cd")}}, true},
      // Names that only look alike are the page's.
      {"writeFile", {{"path", ".write-Ab12C"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}}, false},
      {"writeFile",
       {{"path", ".write-Ab12Cd.txt"}, {"directory", "DOCUMENTS"}, {"data", "x"}, {"encoding", "utf8"}},
       false},
      {"mkdir", {{"path", "copy-Ab12Cd"}, {"directory", "DOCUMENTS"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.options.dump());
    auto answer = one(c.method, c.options);
    EXPECT_EQ(answer.success, !c.refused) << answer.message;
    if (c.refused) {
      // The readFile and stat targets do not exist either, so failure alone would not show that
      // the name was the reason.
      EXPECT_EQ(answer.code, "ZR-PLUG-FILE-0006");
    }
  }
  // The answers alone would not show that the refused calls left the disk untouched, so the three
  // creating rows are checked there as well.
  EXPECT_FALSE(exists("Documents/.write-Ab12Cd"));
  EXPECT_FALSE(exists("Documents/d/.copy-Ab12Cd"));
  EXPECT_FALSE(exists("Documents/.download-Ab12Cd.tmp"));
}

}  // namespace
