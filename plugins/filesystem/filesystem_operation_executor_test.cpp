// The executor's mapping of library results and failures onto answers, codes
// and messages; chunked reading through the kept-alive call; entry objects.
#include "plugins/filesystem/filesystem_operation_executor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "plugin/base64.h"
#include "plugin/message_codec.h"
#include "plugins/filesystem/base64_file_reader.h"
#include "plugins/filesystem/directory_entries.h"
#include "plugins/filesystem/filesystem_test_fixture.h"

namespace {

// Calls fromLibrary directly, with no file touched. Four failures have a plugin number of their
// own (8, 10, 11, 12); the rest share 13 and keep the library's text behind "'mkdir' failed with:
// ".
TEST(FilesystemErrorTest, LibraryFailuresMapOntoPluginErrors) {
  const std::string path = "file:///c/Documents/d/";
  struct Case {
    YRLFILEFailure failure;
    int number;
    std::string message;
  } cases[] = {
      {YRLFILEDirectoryManagerError::alreadyExists(), 10,
       "Directory at 'file:///c/Documents/d/' already exists, cannot be overwritten."},
      {YRLFILEDirectoryManagerError::notEmpty(), 12,
       "Cannot delete directory with children; received recursive=false but directory has contents."},
      // The operation's own path, not the one the library put in its error.
      {YRLFILEFileManagerError::fileNotFound("/elsewhere"), 8,
       "'mkdir' failed because file at 'file:///c/Documents/d/' does not exist."},
      {YRLFILEFileManagerError::missingParentFolder(), 11,
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {YRLFILEFileManagerError::cantDecodeData(YRLFILEStringEncoding::utf8), 13,
       "'mkdir' failed with: Can't decode data using encoding .utf8."},
      {YRLFILEFileManagerError::directoryNotFound("x"), 13, "'mkdir' failed with: Can't find directory at path 'x'."},
      {YRLFILEChunkPublisherError::notAbleToReadFile(), 13, "'mkdir' failed with: Can't read file."},
      {foundation::Error{"NSPOSIXErrorDomain", 13, "Couldn't create '/c': Permission denied"}, 13,
       "'mkdir' failed with: Couldn't create '/c': Permission denied"},
  };
  // The trace carries the expected message, so a failing row can be told from its neighbours.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto error = FilesystemError::fromLibrary(c.failure, YRLFileMethod::mkdir, path);
    EXPECT_EQ(error.number(), c.number);
    EXPECT_EQ(error.message(), c.message);
  }
}

// Builds the errors without the library. An empty path drops the quoted part of the sentence
// instead of leaving '' in it: "Invalid path." against "Invalid 'a b' path.". The code ends in the
// error's number padded to four digits, so 8 reads 0008.
TEST(FilesystemErrorTest, CodesAndMessagesWithEmptyPayloads) {
  struct Case {
    FilesystemError error;
    std::string code, message;
  } cases[] = {
      {FilesystemError::bridgeNotInitialised(), "ZR-PLUG-FILE-0004", "Travine bridge isn't initialized."},
      {FilesystemError::invalidInput(YRLFileMethod::readFile), "ZR-PLUG-FILE-0005",
       "The 'readFile' input parameters aren't valid."},
      {FilesystemError::invalidPath("", std::nullopt), "ZR-PLUG-FILE-0006", "Invalid path."},
      {FilesystemError::invalidPath("a b", std::nullopt), "ZR-PLUG-FILE-0006", "Invalid 'a b' path."},
      {FilesystemError::fileNotFound(YRLFileMethod::stat, ""), "ZR-PLUG-FILE-0008",
       "'stat' failed because file does not exist."},
      {FilesystemError::directoryAlreadyExists(""), "ZR-PLUG-FILE-0010",
       "Directory already exists, cannot be overwritten."},
      {FilesystemError::operationFailed(YRLFileMethod::copy, YRLFILEFileManagerError::cantCreateURL("")),
       "ZR-PLUG-FILE-0013", "'copy' failed with: Can't create URL for path ''."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

// Names are checked in both directions, since makeFileMethod reads the text that rawValue writes
// and a slip in either would break the pair.
TEST(FilesystemErrorTest, MethodNamesConvertExactly) {
  using M = YRLFileMethod;
  const std::pair<M, const char*> methods[] = {{M::readFile, "readFile"},
                                               {M::readFileInChunks, "readFileInChunks"},
                                               {M::writeFile, "writeFile"},
                                               {M::appendFile, "appendFile"},
                                               {M::deleteFile, "deleteFile"},
                                               {M::mkdir, "mkdir"},
                                               {M::rmdir, "rmdir"},
                                               {M::readdir, "readdir"},
                                               {M::stat, "stat"},
                                               {M::getUri, "getUri"},
                                               {M::rename, "rename"},
                                               {M::copy, "copy"}};
  for (const auto& [method, name] : methods) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rawValue(method), name);
    EXPECT_EQ(makeFileMethod(name), method);
  }
  // Any other name is no file method at all, never one of the twelve.
  for (const char* other : {"ReadFile", "getUri ", "downloadFile", "watch", "hashFile", ""}) {
    // The near misses are the point here: a capital first letter, a trailing space and the empty
    // string must not be trimmed or folded into a match.
    SCOPED_TRACE(other);
    EXPECT_EQ(makeFileMethod(other), std::nullopt);
  }
}

// Follows size - size % 3 + 3 by hand: 256 leaves remainder 1, so 255 + 3 = 258, while 300 is
// already whole and still moves up to 303. In C++ the remainder takes the sign of the dividend, so
// -5 % 3 is -2 and the result is -3 + 3 = 0.
TEST(FilesystemChunkSize, BytesRoundToWholeGroupsAndOverflowIsRefused) {
  // The largest int64_t leaves remainder 1, so max and max - 1 both reduce to max - 1, and adding
  // 3 would overflow. max - 2 reduces to max - 4 and still fits, as max - 1.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const auto bytes = YRLFILEEncoding::byteBuffer();
  struct Case {
    int64_t size;
    std::optional<int64_t> expected;
  } cases[] = {
      {256, 258},
      {300, 303},
      {1, 3},
      {0, 3},
      {-5, 0},
      {-3, 0},
      {max - 2, max - 1},
      {max - 1, std::nullopt},
      {max, std::nullopt},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(adjustedChunkSize(c.size, bytes), c.expected);
  }
  const auto utf8 = YRLFILEEncoding::string(YRLFILEStringEncoding::utf8);
  // Text sizes skip the arithmetic altogether, so even the maximum comes back unchanged and not as
  // an absent value.
  for (int64_t size : {int64_t{256}, int64_t{0}, max}) EXPECT_EQ(adjustedChunkSize(size, utf8), size);
}

// Both ends of the range are covered. -0.4 rounds to negative zero, which is not below zero and
// converts to 0, while -1.0 is caught by the range test. At the top, doubles are 2048 apart, so
// the largest one below 2^64 is 2^64 - 2048 and has to survive exactly.
TEST(FilesystemEntry, TimestampsThatDoNotFitReportZero) {
  struct Case {
    double milliseconds;
    uint64_t expected;
  } cases[] = {
      {1500.0, 1500},
      {1500.4, 1500},
      {1500.5, 1501},
      {0.0, 0},
      {-0.4, 0},
      {-1.0, 0},
      {-1e18, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {18446744073709551616.0, 0},                        // 2^64
      {18446744073709549568.0, 18446744073709549568ull},  // the largest double below it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(entryTimestamp(c.milliseconds), c.expected);
  }
}

TEST(FilesystemEntry, KeysInOrder) {
  // The creation time 1500.5 rounds up to 1501 and the negative modification time becomes 0, so
  // both timestamp paths show in one entry.
  YRLFILEItemAttributeModel attributes{1500.5, -3.0, 42, YRLFILEItemType::directory};
  auto entry = entryObject(foundation::URL::fileURLWithPath("/c/Documents/my dir/", true), attributes);
  // Compared as dumped text, because comparing objects need not reveal a changed key order. The
  // name keeps its plain space while the uri has %20.
  EXPECT_EQ(entry.dump(), R"({"name":"my dir","type":"directory","size":42,"ctime":1501,"mtime":0,)"
                          R"("uri":"file:///c/Documents/my%20dir/"})");
}

using FilesystemExecutorTest = FilesystemPluginTest;

// Takes the options by value and sets "directory" last, so a case that passed its own "directory"
// would have it replaced.
ScriptObject docs(ScriptObject options) {
  options["directory"] = "DOCUMENTS";
  return options;
}

// Five bytes encode to eight characters with one padding sign. Offset 1 and length 3 select "ell",
// which is a whole group and so encodes without padding.
TEST_F(FilesystemExecutorTest, ReadFileAsBase64OrText) {
  write("Documents/five.txt", "hello");
  auto base64 = resolved("readFile", docs({{"path", "five.txt"}}));
  EXPECT_EQ(base64, (ScriptObject{{"data", "aGVsbG8="}}));
  EXPECT_EQ(resolved("readFile", docs({{"path", "five.txt"}, {"encoding", "utf8"}})),
            (ScriptObject{{"data", "hello"}}));
  EXPECT_EQ(resolved("readFile", docs({{"path", "five.txt"}, {"offset", 1}, {"length", 3}})),
            (ScriptObject{{"data", "ZWxs"}}));
}

// The fused read-and-encode path against the library read it replaces.
TEST_F(FilesystemExecutorTest, Base64ReaderMatchesTheLibraryRead) {
  // Two blocks of 786,432 bytes (3 * 256 * 1024) plus 1000 more. The total leaves remainder 1 when
  // divided by 3, so a read of the whole file ends in padding.
  std::string big(3 * 256 * 1024 * 2 + 1000, '\0');
  // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  write("Documents/big.bin", big);
  write("Documents/empty.bin", "");
  std::filesystem::create_directories(container + "/Documents/folder");
  YRLFILEManager manager;
  // The ranges include an empty one, a negative offset, a start far past the end, and reads around
  // the 786,432 mark: 786,433 bytes from offset 5, and 7 bytes from 786,430. The other files give
  // an empty read, a missing file and a folder.
  struct Case {
    const char* name;
    int64_t offset, length;
  } cases[] = {
      {"big.bin", 0, -1}, {"big.bin", 0, 0},        {"big.bin", 1, -1},   {"big.bin", 5, 786433},
      {"big.bin", -4, 2}, {"big.bin", 1 << 30, 10}, {"empty.bin", 0, -1}, {"missing.bin", 0, -1},
      {"folder", 0, -1},  {"big.bin", 786430, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.offset << "," << c.length);
    auto url = foundation::URL::fileURLWithPath(container + "/Documents/" + c.name);
    // The library's own read is the reference, so no expected result is written down for the odd
    // ranges; the two paths just have to agree.
    auto expected = manager.readEntireFile(url, YRLFILEEncoding::byteBuffer(), c.offset, c.length);
    auto text = readFileAsBase64(manager, url, c.offset, c.length);
    // An assertion, not an expectation: the branches below dereference one side on the strength of
    // the other having the same outcome.
    ASSERT_EQ(text.has_value(), expected.has_value());
    if (expected) {
      const auto& bytes = expected->asByteBuffer()->value;
      EXPECT_EQ(*text, base64Encode(bytes.data(), bytes.size()));
    } else {
      // Errors are compared by their description, so the fused path has to fail for the same
      // stated reason and not merely fail.
      EXPECT_EQ(description(text.error()), description(expected.error()));
    }
  }
}

// Decoded sizes of every chunk answer, the end marker as -1.
std::vector<long> chunkSizes(const std::vector<CallAnswer>& answers, std::string* joined = nullptr) {
  std::vector<long> sizes;
  for (const auto& a : answers) {
    EXPECT_TRUE(a.success) << a.message;
    auto text = a.data.value_or(ScriptObject{{"data", 0}})["data"].get<std::string>();
    // An empty text stands for the end of the stream, so it must be caught before decoding;
    // otherwise it would count as a chunk of 0 bytes.
    if (text.empty()) {
      sizes.push_back(-1);
      continue;
    }
    auto bytes = base64Decode(text);
    EXPECT_TRUE(bytes) << text;
    // Text that does not decode has already failed the expectation above; the 0 keeps the sizes
    // lined up with the answers.
    sizes.push_back(bytes ? static_cast<long>(bytes->size()) : 0);
    // The base64 itself is joined, not the decoded bytes, so the caller can check that the chunks'
    // texts concatenate into valid base64.
    if (joined) *joined += text;
  }
  return sizes;
}

// The requested 256 becomes 258, so 1000 bytes split into three chunks of 258 and one of 226, then
// the end marker. In the range case 3 becomes 6, and the 5 bytes left after offset 995 fit in one
// chunk.
TEST_F(FilesystemExecutorTest, ChunksOfWholeGroupsThenTheEndMarker) {
  std::string thousand(1000, '\0');
  // The pattern repeats only after 256 bytes, and the chunks are 258 long, so two chunks swapped
  // or sent twice would change the joined text.
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<char>(i * 7);
  write("Documents/k.bin", thousand);
  write("Documents/empty.bin", "");
  std::string joined;
  auto answers = run("readFileInChunks", docs({{"path", "k.bin"}, {"chunkSize", 256}}));
  EXPECT_EQ(chunkSizes(answers, &joined), (std::vector<long>{258, 258, 258, 226, -1}));
  // Holds because 258 is a multiple of 3: no chunk before the last carries padding. With chunks of
  // 256 bytes each piece would end in "==" and the joined text would differ.
  EXPECT_EQ(joined, base64Encode(thousand));
  // An empty file still gets its end marker, with no empty chunk before it; the page has no other
  // sign that the read is over.
  EXPECT_EQ(chunkSizes(run("readFileInChunks", docs({{"path", "empty.bin"}, {"chunkSize", 256}}))),
            (std::vector<long>{-1}));
  // A range, and a size the reader gets unchanged for text.
  EXPECT_EQ(chunkSizes(run("readFileInChunks", docs({{"path", "k.bin"}, {"chunkSize", 3}, {"offset", 995}}))),
            (std::vector<long>{5, -1}));
  // Seven characters at the unadjusted size 3 give "abc", "def" and "g", and the end marker makes
  // the fourth answer.
  write("Documents/t.txt", "abcdefg");
  auto text = run("readFileInChunks", docs({{"path", "t.txt"}, {"chunkSize", 3}, {"encoding", "utf8"}}));
  ASSERT_EQ(text.size(), 4u);
  EXPECT_EQ(text[0].data, (ScriptObject{{"data", "abc"}}));
  EXPECT_EQ(text[2].data, (ScriptObject{{"data", "g"}}));
  EXPECT_EQ(text[3].data, (ScriptObject{{"data", ""}}));
}

TEST_F(FilesystemExecutorTest, AChunkThatFailsEndsTheStreamWithoutAnEndMarker) {
  // The five bytes split into "ab" and then "c" with the first byte of the accent, which is not
  // valid UTF-8 by itself.
  write("Documents/accent.txt", "abc\xC3\xA9");  // the second chunk of 2 cuts the accent
  auto answers = run("readFileInChunks", docs({{"path", "accent.txt"}, {"chunkSize", 2}, {"encoding", "utf8"}}));
  // Asserted first, since both answers are indexed below. Two answers also prove that nothing
  // follows the rejection.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].data, (ScriptObject{{"data", "ab"}}));
  EXPECT_FALSE(answers[1].success);
  EXPECT_EQ(answers[1].code, "ZR-PLUG-FILE-0013");
  EXPECT_EQ(answers[1].message, "'readFileInChunks' failed with: Can't encode data using encoding .utf8.");
}

// Checks that the reference cycle of a chunked read is broken. The executor holds the sink in
// cancellables, and the sink's completion closure holds the executor, the call and the subscriber,
// which points back at the sink.
TEST_F(FilesystemExecutorTest, AChunkedReadReleasesItsExecutorAndCall) {
  write("Documents/k.bin", std::string(10, 'x'));
  auto sink = std::make_shared<RecordingSink>();
  // The call is built by hand, so that the test controls the strong references to it and to the
  // executor.
  auto call = std::make_shared<PluginCall>(1, "Filesystem", "readFileInChunks", ScriptObject::object(), sink);
  // Has to be owned by a shared_ptr, because readInChunks calls shared_from_this.
  auto executor = std::make_shared<FilesystemOperationExecutor>(*plugin->fileService);
  std::weak_ptr<FilesystemOperationExecutor> weakExecutor = executor;
  std::weak_ptr<PluginCall> weakCall = call;
  executor->execute(
      {FilesystemOperation::ReadFileInChunks{foundation::URL::fileURLWithPath(container + "/Documents/k.bin"),
                                             YRLFILEEncoding::byteBuffer(), 4, 0, -1}},
      call);
  // The completion handler erases its own sink, and the whole read is delivered inside execute, so
  // the set is already empty here without any waiting.
  EXPECT_TRUE(executor->cancellables.empty());
  // Each chunk sets keep-alive to true; the closing answer must set it back, or the call would
  // stay registered as open.
  EXPECT_FALSE(call->keepAlive());
  EXPECT_TRUE(call->isSettled());
  EXPECT_EQ(sink->answers.size(), 3u);  // 6 and 4 bytes (4 adjusted to 6), then the end marker
  // The test's own references go last. If the closure still held either object, its weak pointer
  // would not expire.
  executor.reset();
  call.reset();
  EXPECT_TRUE(weakExecutor.expired());
  EXPECT_TRUE(weakCall.expired());
}

TEST_F(FilesystemExecutorTest, DirectoriesListAndStat) {
  std::filesystem::create_directories(container + "/Documents/empty");
  // A folder without entries answers with an empty array under "files", not with null or a missing
  // key.
  EXPECT_EQ(resolved("readdir", docs({{"path", "empty"}})), (ScriptObject{{"files", ScriptObject::array()}}));
  auto entry = resolved("stat", docs({{"path", "empty"}}));
  EXPECT_EQ(entry["type"], "directory");
  EXPECT_EQ(entry["name"], "empty");
  // The path was given without a slash, yet the uri has one: the directory is recognised when the
  // path is resolved.
  EXPECT_EQ(entry["uri"], uri("Documents/empty/"));
  EXPECT_GT(entry["mtime"].get<uint64_t>(), 0u);

  write("Documents/full/a.txt", "abc");
  std::filesystem::create_directories(container + "/Documents/full/sub");
  auto files = resolved("readdir", docs({{"path", "full"}}))["files"];
  ASSERT_EQ(files.size(), 2u);
  // Keyed by name because the order in which a folder lists its items is not fixed.
  std::map<std::string, ScriptObject> byName;
  for (const auto& f : files) byName[f["name"].get<std::string>()] = f;
  EXPECT_EQ(byName["a.txt"]["type"], "file");
  EXPECT_EQ(byName["a.txt"]["size"], 3);
  EXPECT_EQ(byName["a.txt"]["uri"], uri("Documents/full/a.txt"));
  EXPECT_EQ(byName["sub"]["type"], "directory");
}

// The listing reads attributes its own way; links must still come out as the
// library's getItemAttributes gives them.
TEST_F(FilesystemExecutorTest, ListedLinksAndHiddenFilesMatchTheLibrary) {
  write("Documents/links/target.txt", "abcd");
  write("Documents/links/.hidden", "h");
  std::filesystem::create_directory_symlink(container + "/Documents", container + "/Documents/links/up");
  // A relative target is resolved from the folder that holds the link, so this one points at the
  // target.txt beside it.
  std::filesystem::create_symlink("target.txt", container + "/Documents/links/alias");
  YRLFILEManager manager;
  auto files = resolved("readdir", docs({{"path", "links"}}))["files"];
  // The two files and the two links; the hidden file has to be counted as well.
  ASSERT_EQ(files.size(), 4u);
  for (const auto& entry : files) {
    SCOPED_TRACE(entry.dump());
    // Goes back through the entry's own uri, so a wrongly written uri fails here as surely as a
    // wrong attribute does.
    auto url = foundation::URL::parse(entry["uri"].get<std::string>());
    ASSERT_TRUE(url);
    auto attributes = manager.getItemAttributes(*url);
    ASSERT_TRUE(attributes) << description(attributes.error());
    // Compares the whole entry, name, type, size, times and uri together, with one built from the
    // library's attributes.
    EXPECT_EQ(entry, entryObject(*url, *attributes));
  }
  // A dangling link does not make the folder unlistable: it is listed with
  // the link's own attributes.
  std::filesystem::create_symlink("gone.txt", container + "/Documents/links/dangling");
  auto listed = resolved("readdir", docs({{"path", "links"}}))["files"];
  ASSERT_EQ(listed.size(), 5u);
  // Without this flag the checks in the loop would pass unnoticed if the link were missing from
  // the list.
  bool seen = false;
  for (const auto& entry : listed) {
    if (entry["name"] != "dangling") continue;
    seen = true;
    EXPECT_EQ(entry["type"], "file");
    EXPECT_EQ(entry["size"], 8);  // the length of "gone.txt"
    EXPECT_EQ(entry["uri"], uri("Documents/links/dangling"));
  }
  EXPECT_TRUE(seen);
}

// The listing writes each "uri" as text and reads a large folder's
// attributes on several threads; entry for entry and in order it must be what
// the library's own listing and attributes give.
TEST_F(FilesystemExecutorTest, ListingMatchesTheLibraryEntryForEntry) {
  for (const char* name : {"sp ace.txt", "100%.txt", "q?#.txt", "\xC3\xA9t\xC3\xA9.txt", "a:b@c", ".hidden", "%2E%2E"})
    write(std::string("Documents/odd/") + name, name);
  std::filesystem::create_directories(container + "/Documents/odd/sub dir");
  std::filesystem::create_symlink("sp ace.txt", container + "/Documents/odd/alias");
  std::filesystem::create_directory_symlink(container + "/Documents", container + "/Documents/odd/up");
  // Sizes that differ from neighbour to neighbour, with folders and links
  // spread through every thread's share.
  const std::string large = container + "/Documents/large/";
  for (int i = 0; i < 9000; ++i) {
    std::string name = "item-" + std::to_string(i);
    // Item 0 is a multiple of both numbers and becomes a folder, as this test comes first.
    // Multiples of 997 give ten folders and the remaining multiples of 1009 eight links.
    if (i % 997 == 0)
      std::filesystem::create_directories(large + name);
    else if (i % 1009 == 0)
      std::filesystem::create_symlink("item-1", large + name);
    else
      write("Documents/large/" + name, std::string(static_cast<size_t>(i % 13), 'x'));
  }
  YRLFILEManager manager;
  // "odd" holds seven files, a folder and two links, hence 10.
  for (const auto& [folder, count] : {std::pair<const char*, size_t>{"odd", 10}, {"large", 9000}}) {
    SCOPED_TRACE(folder);
    auto directory = manager.getFileURL(folder, YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
    ASSERT_TRUE(directory);
    auto items = manager.listDirectory(*directory);
    ASSERT_TRUE(items);
    ScriptObject expected = ScriptObject::array();
    for (const auto& item : *items) {
      auto attributes = manager.getItemAttributes(item);
      ASSERT_TRUE(attributes) << description(attributes.error());
      expected.push_back(entryObject(item, *attributes));
    }
    // Guards the reference itself: if the library's listing lost items, both sides could agree on
    // a short list.
    ASSERT_EQ(expected.size(), count);
    // Arrays compare element by element, so a listing with the right entries in another order
    // fails too.
    EXPECT_EQ(resolved("readdir", docs({{"path", folder}}))["files"], expected);
  }
}

// A streamed listing is written without its objects: its text, piece by
// piece, must be the objects' own serialisation, escapes and replaced
// invalid UTF-8 included, and its gathered value the plain listing.
TEST_F(FilesystemExecutorTest, StreamedListingIsTheListingsOwnText) {
  for (const char* name :
       {"sp ace.txt", "q\"uote", "back\\slash", "tab\tand\x01", "\xC3\xA9t\xC3\xA9", "bad\xFF\xFE", "100%.txt"})
    write(std::string("Documents/odd/") + name, name);
  std::filesystem::create_directories(container + "/Documents/odd/sub dir");
  std::filesystem::create_symlink("sp ace.txt", container + "/Documents/odd/alias");
  // Enough entries for several pieces, so the joins between pieces are seen,
  // and for more than one of the batches the entries are read in.
  for (int i = 0; i < 3000; ++i) write("Documents/many/entry-with-a-longer-name-" + std::to_string(i), "x");
  for (int i = 0; i < 17000; ++i) write("Documents/batches/e" + std::to_string(i), "");
  YRLFILEManager manager;
  for (const char* folder : {"odd", "many", "batches", "empty"}) {
    SCOPED_TRACE(folder);
    // Runs in each round, which does no harm: create_directories accepts a folder that already
    // exists.
    std::filesystem::create_directories(container + "/Documents/empty");
    auto directory = manager.getFileURL(folder, YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
    ASSERT_TRUE(directory);
    auto plain = directoryEntries(manager, *directory);
    ASSERT_TRUE(plain);
    auto streamed = streamedDirectoryEntries(manager, *directory);
    ASSERT_TRUE(streamed);
    ASSERT_TRUE((*streamed)->isJson());
    std::string text, piece;
    size_t pieces = 0;
    while ((*streamed)->next(piece)) {
      ++pieces;
      // The pieces are joined with nothing in between, so brackets and commas have to come from
      // the stream itself, also where one piece ends and the next begins.
      text += piece;
      piece.clear();
    }
    // Asked after the loop, because next returning false ends a listing without saying whether it
    // was cut short by an error.
    EXPECT_FALSE((*streamed)->failure());
    EXPECT_EQ(text, serializeMessage(*plain));
    // The small folders may fit in one piece, so only the two large ones have to show a join.
    if (std::string(folder) == "many" || std::string(folder) == "batches") {
      EXPECT_GT(pieces, 1u);
    }
    // A new stream is opened, since the first has been read to its end and has nothing left to
    // gather.
    auto gathered = streamedDirectoryEntries(manager, *directory);
    ASSERT_TRUE(gathered);
    EXPECT_EQ((*gathered)->value(), *plain);
  }
}

// The entries are read a chunk at a time on reader threads: folders that end
// exactly at, just before and just after a chunk's or the first batch's edge
// stream every entry once, in listing order.
TEST_F(FilesystemExecutorTest, StreamedListingAtChunkAndBatchEdges) {
  YRLFILEManager manager;
  for (int count : {1, 1023, 1024, 1025, 16384, 16385}) {
    SCOPED_TRACE(count);
    // The count is part of the name, so each round has a folder of its own and no files are left
    // over from the round before.
    std::string folder = "edge-" + std::to_string(count);
    for (int i = 0; i < count; ++i) write("Documents/" + folder + "/" + std::to_string(i), "");
    auto directory = manager.getFileURL(folder, YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
    ASSERT_TRUE(directory);
    auto plain = directoryEntries(manager, *directory);
    ASSERT_TRUE(plain);
    auto streamed = streamedDirectoryEntries(manager, *directory);
    ASSERT_TRUE(streamed);
    std::string text, piece;
    while ((*streamed)->next(piece)) {
      text += piece;
      piece.clear();
    }
    EXPECT_FALSE((*streamed)->failure());
    // One text comparison covers a lost entry, a repeated one and a wrong order at the edge.
    EXPECT_EQ(text, serializeMessage(*plain));
  }
}

// A listing dropped part way (the answer's reader went away) stops its
// reader threads, some of them waiting for room, and closes the folder.
TEST_F(FilesystemExecutorTest, AStreamedListingDroppedPartWayStops) {
  for (int i = 0; i < 40000; ++i) write("Documents/big/" + std::to_string(i), "");
  YRLFILEManager manager;
  auto directory = manager.getFileURL("big", YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
  ASSERT_TRUE(directory);
  // With 0 the stream is dropped before anything was taken from it, with 1 just after the start
  // and with 20 in mid-listing.
  for (int pieces : {0, 1, 20}) {
    SCOPED_TRACE(pieces);
    auto streamed = streamedDirectoryEntries(manager, *directory);
    ASSERT_TRUE(streamed);
    std::string piece;
    // Each call must deliver, so the folder has to be large enough for at least 20 pieces.
    for (int i = 0; i < pieces; ++i) ASSERT_TRUE((*streamed)->next(piece));
    // The arrow reaches the pointer inside the expected value, so this destroys the stream itself.
    // No expectation follows: the test passes when the destruction returns and the next round can
    // open the folder again.
    streamed->reset();
  }
}

// Runs failures through the plugin from options to answer, where the tests of FilesystemError
// build the errors directly. A location error names the resolved uri, with a closing slash for the
// existing folder, and copy names its source. Making an existing folder is refused with recursive
// as well.
TEST_F(FilesystemExecutorTest, EveryLibraryRejectionWithItsMessage) {
  write("Documents/full/a.txt", "abc");
  // Three bytes: the "a" and a two-byte accent. Reading with length 2 stops inside the accent,
  // which is what makes the utf8 read fail.
  write("Documents/accent.txt", "a\xC3\xA9");
  std::filesystem::create_directories(container + "/Documents/exists");
  struct Case {
    const char* method;
    ScriptObject options;
    const char* code;
    std::string message;
  } cases[] = {
      {"readFile", docs({{"path", "missing.txt"}}), "ZR-PLUG-FILE-0008",
       "'readFile' failed because file at '" + uri("Documents/missing.txt") + "' does not exist."},
      {"stat", docs({{"path", "missing.txt"}}), "ZR-PLUG-FILE-0008",
       "'stat' failed because file at '" + uri("Documents/missing.txt") + "' does not exist."},
      {"readFileInChunks", docs({{"path", "missing.txt"}, {"chunkSize", 3}}), "ZR-PLUG-FILE-0008",
       "'readFileInChunks' failed because file at '" + uri("Documents/missing.txt") + "' does not exist."},
      {"copy", docs({{"from", "missing.txt"}, {"to", "b.txt"}}), "ZR-PLUG-FILE-0008",
       "'copy' failed because file at '" + uri("Documents/missing.txt") + "' does not exist."},
      {"mkdir", docs({{"path", "exists"}}), "ZR-PLUG-FILE-0010",
       "Directory at '" + uri("Documents/exists/") + "' already exists, cannot be overwritten."},
      {"mkdir", docs({{"path", "exists"}, {"recursive", true}}), "ZR-PLUG-FILE-0010",
       "Directory at '" + uri("Documents/exists/") + "' already exists, cannot be overwritten."},
      {"mkdir", docs({{"path", "no/parent"}}), "ZR-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {"writeFile", docs({{"path", "no/parent.txt"}, {"data", "aGk="}}), "ZR-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory creation failed."},
      {"rmdir", docs({{"path", "full"}}), "ZR-PLUG-FILE-0012",
       "Cannot delete directory with children; received recursive=false but directory has contents."},
      {"readFile", docs({{"path", "accent.txt"}, {"encoding", "utf8"}, {"length", 2}}), "ZR-PLUG-FILE-0013",
       "'readFile' failed with: Can't decode data using encoding .utf8."},
      {"appendFile", docs({{"path", "full/a.txt"}, {"data", "\u00e9"}, {"encoding", "ascii"}}), "ZR-PLUG-FILE-0013",
       "'appendFile' failed with: Can't decode data using encoding .ascii."},
  };
  for (const auto& c : cases) {
    // Methods occur more than once in the table, so the options are needed to tell the rows apart.
    SCOPED_TRACE(std::string(c.method) + " " + c.options.dump());
    auto answer = one(c.method, c.options);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
    // A rejection carries its code and message but no data.
    EXPECT_EQ(answer.data, std::nullopt);
  }
  // The refused rmdir must have left the folder's content in place; the append case, which comes
  // later in the table, also needs that file's folder.
  EXPECT_TRUE(exists("Documents/full/a.txt"));
}

}  // namespace
