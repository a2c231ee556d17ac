/*
 * Pins down the small value types with tables of inputs and exact results: encoding names, error
 * messages, error equality, attribute records and their JSON form. The second half checks how
 * directory roots are computed inside a test container. There, a recording file manager is handed
 * to YRLFILEManager in place of the default one, so that a test can see the backup-exclusion
 * requests or make the system folders disappear while the root logic runs unchanged.
 */
#include "filesystemlib/yrl_file_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <nlohmann/json.hpp>

#include "filesystemlib/yrl_file_errors.h"
#include "filesystemlib/yrl_test_fixture.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_manager.h"

namespace {

// The rejected rows differ from valid names by case, a hyphen or a trailing space, so a parser
// that trims or ignores case would fail here.
TEST(YRLFILEStringEncodingTest, ConstructsOnlyFromExactRawValues) {
  struct Case {
    const char* text;
    std::optional<YRLFILEStringEncoding> expected;
  } cases[] = {
      {"ascii", YRLFILEStringEncoding::ascii},
      {"utf8", YRLFILEStringEncoding::utf8},
      {"utf16", YRLFILEStringEncoding::utf16},
      {"UTF8", std::nullopt},
      {"utf-8", std::nullopt},
      {"", std::nullopt},
      {"utf8 ", std::nullopt},
      {"utf32", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(makeStringEncoding(c.text), c.expected);
    // Accepted names must also survive the way back, from the enum value to the same text.
    if (c.expected) {
      EXPECT_EQ(rawValue(*c.expected), c.text);
    }
  }
}

// The table holds each error as a YRLFILEFailure, so errors of three library enumerations and a
// POSIX error all pass through the same description call. An empty path still shows its quotes,
// and the text after the colon in the POSIX row is the system's wording for ENOTEMPTY.
TEST(YRLFILEErrorTest, DescriptionsAreTheExactMessages) {
  struct Case {
    YRLFILEFailure error;
    const char* message;
  } cases[] = {
      {YRLFILEDirectoryManagerError::notEmpty(), "Directory is not empty."},
      {YRLFILEDirectoryManagerError::alreadyExists(), "The directory you are trying to create already exists."},
      {YRLFILEFileManagerError::cantCreateURL(""), "Can't create URL for path ''."},
      {YRLFILEFileManagerError::cantDecodeData(YRLFILEStringEncoding::ascii),
       "Can't decode data using encoding .ascii."},
      {YRLFILEFileManagerError::cantDecodeData(YRLFILEStringEncoding::utf8), "Can't decode data using encoding .utf8."},
      {YRLFILEFileManagerError::directoryNotFound("a/b"), "Can't find directory at path 'a/b'."},
      {YRLFILEFileManagerError::fileNotFound("/x/y.txt"), "Can't find file at path '/x/y.txt'."},
      {YRLFILEFileManagerError::pathEscapesDirectory("/a/x", "/a/b"),
       "Resolved path '/a/x' is outside of directory '/a/b'."},
      {YRLFILEFileManagerError::missingParentFolder(), "Parent folder doesn't exist."},
      {YRLFILEChunkPublisherError::cantEncodeData(YRLFILEStringEncoding::utf16),
       "Can't encode data using encoding .utf16."},
      {YRLFILEChunkPublisherError::notAbleToReadFile(), "Can't read file."},
      {foundation::posixError("Couldn't remove", "x", ENOTEMPTY), "Couldn't remove 'x': Directory not empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(description(c.error), c.message);
  }
}

TEST(YRLFILEErrorTest, EqualityComparesCaseAndPayloads) {
  using E = YRLFILEFileManagerError;
  // The pairs change one thing at a time: first the payload with the case kept, then the case with
  // the payload kept.
  EXPECT_NE(E::fileNotFound("/a"), E::fileNotFound("/b"));
  EXPECT_EQ(E::fileNotFound("/a"), E::fileNotFound("/a"));
  EXPECT_NE(E::fileNotFound("/a"), E::directoryNotFound("/a"));
  EXPECT_EQ(E::missingParentFolder(), E::missingParentFolder());
  EXPECT_NE(E::cantDecodeData(YRLFILEStringEncoding::ascii), E::cantDecodeData(YRLFILEStringEncoding::utf8));
  // The first path is the same in both, so this fails if equality looks at only one of the two
  // payloads.
  EXPECT_NE(E::pathEscapesDirectory("/a", "/b"), E::pathEscapesDirectory("/a", "/c"));
  EXPECT_EQ(YRLFILEChunkPublisherError::notAbleToReadFile(), YRLFILEChunkPublisherError::notAbleToReadFile());
  // Errors of different enumerations never compare equal.
  EXPECT_NE(YRLFILEFailure(YRLFILEDirectoryManagerError::notEmpty()),
            YRLFILEFailure(YRLFILEDirectoryManagerError::alreadyExists()));
}

// Dates are given in seconds and come out in milliseconds, so 1.5 becomes 1500 and 2.25 becomes
// 2250. In the mistyped row the size is an int where uint64_t is needed, the date is a bare double
// and the type is a character literal instead of a std::string. Each of these falls back to its
// default without an error.
TEST(YRLFILEItemAttributeModelTest, CreateReadsTypedValuesAndDefaultsTheRest) {
  using foundation::Date;
  struct Case {
    const char* name;
    foundation::Dictionary attributes;
    YRLFILEItemAttributeModel expected;
  } cases[] = {
      {"empty dictionary", {}, {0, 0, 0, YRLFILEItemType::file}},
      {"creation at 1.5 s",
       {{foundation::kFileCreationDate, Date{1.5}}, {foundation::kFileModificationDate, Date{2.25}}},
       {1500, 2250, 0, YRLFILEItemType::file}},
      {"directory with size",
       {{foundation::kFileType, std::string(foundation::kFileTypeDirectory)}, {foundation::kFileSize, uint64_t{4096}}},
       {0, 0, 4096, YRLFILEItemType::directory}},
      {"symbolic link is a file",
       {{foundation::kFileType, std::string(foundation::kFileTypeSymbolicLink)}},
       {0, 0, 0, YRLFILEItemType::file}},
      {"mistyped values read as absent",
       {{foundation::kFileSize, 12},
        {foundation::kFileCreationDate, 1.5},
        {foundation::kFileType, "NSFileTypeDirectory"}},
       {0, 0, 0, YRLFILEItemType::file}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YRLFILEItemAttributeModel::create(c.attributes), c.expected);
  }
}

TEST(YRLFILEItemTypeTest, SerialisesAsOneKeyedRecord) {
  // The conversion finds to_json by argument-dependent lookup. The inner object is empty, and the
  // case name is carried by the key alone.
  EXPECT_EQ(nlohmann::ordered_json(YRLFILEItemType::directory).dump(), R"({"directory":{}})");
  EXPECT_EQ(nlohmann::ordered_json(YRLFILEItemType::file).dump(), R"({"file":{}})");
}

using YRLFILEDirectoryURLTest = YRLFILEContainerTest;

// The expected paths end in a slash, so a caller can append a relative path directly. The no-cloud
// root lies inside Library but is a root of its own.
TEST_F(YRLFILEDirectoryURLTest, RootsAreContainerFoldersWithTrailingSlash) {
  struct Case {
    YRLFILEDirectoryType type;
    const char* folder;
  } cases[] = {
      {YRLFILEDirectoryType::cache, "Library/Caches/"}, {YRLFILEDirectoryType::document, "Documents/"},
      {YRLFILEDirectoryType::library, "Library/"},      {YRLFILEDirectoryType::notSyncedLibrary, "Library/NoCloud/"},
      {YRLFILEDirectoryType::temporary, "tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto root = manager.directoryURL(c.type);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->urlPath(), container + "/" + c.folder);
  }
  // Computing the no-cloud root never creates the folder.
  EXPECT_FALSE(present("Library/NoCloud"));
}

// Records backup-exclusion requests and can hide the container's folders.
class RecordingFileManager : public foundation::FileManager {
 public:
  // With noFolders set, every lookup comes back empty, as if the system had no such folder.
  // Otherwise the real lookup answers.
  std::vector<foundation::URL> URLsForDirectory(foundation::SearchPathDirectory d,
                                                foundation::SearchPathDomainMask m) const override {
    return noFolders ? std::vector<foundation::URL>{} : FileManager::URLsForDirectory(d, m);
  }
  [[nodiscard]] std::expected<void, foundation::Error> setExcludedFromBackup(const foundation::URL& url,
                                                                             bool excluded) const override {
    // Recorded before the real call, so an attempt that fails is still counted.
    excludedPaths.push_back(url.urlPath());
    EXPECT_TRUE(excluded);
    // Passed on to the real implementation, so the attribute really reaches the folder and can be
    // read back from disk.
    return FileManager::setExcludedFromBackup(url, excluded);
  }
  bool noFolders = false;
  // Mutable because the overridden method is const yet has to add to the list.
  mutable std::vector<std::string> excludedPaths;
};

TEST_F(YRLFILEDirectoryURLTest, NoCloudIsMarkedOnEveryComputationAndFailuresAreIgnored) {
  // The test keeps its own shared pointer so that it can read the recorded paths after the manager
  // has taken the other one.
  auto files = std::make_shared<RecordingFileManager>();
  YRLFILEManager recorded(files);
  // The marking fails because there is no folder to mark, yet the root must still be returned.
  ASSERT_TRUE(recorded.directoryURL(YRLFILEDirectoryType::notSyncedLibrary));  // folder missing: ignored
  mkdir("Library/NoCloud");
  ASSERT_TRUE(recorded.directoryURL(YRLFILEDirectoryType::notSyncedLibrary));
  // Two computations give two entries, the first from the failed attempt. This shows that the
  // result is not cached and that marking is not limited to the first call.
  EXPECT_THAT(files->excludedPaths,
              testing::ElementsAre(container + "/Library/NoCloud/", container + "/Library/NoCloud/"));
  char value[16] = {};
  ssize_t n =
      getxattr((container + "/Library/NoCloud").c_str(), foundation::kBackupExclusionAttribute, value, sizeof value);
  // Some file systems have no user attributes. The checks above have already run by then, so only
  // the on-disk part is skipped.
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes on this file system";
  // The stored value is exactly five bytes with no terminating zero, which is why the string below
  // is built with a length.
  ASSERT_EQ(n, 5);
  EXPECT_EQ(std::string(value, 5), "false");
}

// The temporary root is still found when every folder lookup is empty, so it does not depend on
// that lookup. The no-cloud root disappears with the others.
TEST_F(YRLFILEDirectoryURLTest, MissingSystemFoldersGiveAbsentRootsButTemporaryStays) {
  auto files = std::make_shared<RecordingFileManager>();
  files->noFolders = true;
  YRLFILEManager bare(files);
  EXPECT_FALSE(bare.directoryURL(YRLFILEDirectoryType::document));
  EXPECT_FALSE(bare.directoryURL(YRLFILEDirectoryType::notSyncedLibrary));
  EXPECT_TRUE(bare.directoryURL(YRLFILEDirectoryType::temporary));
  // A missing root stops the resolution before any path is built, and the error names the path the
  // caller gave and not the folder that could not be found.
  auto url = bare.getFileURL("a/b.txt", YRLFILESearchPath::directory(YRLFILEDirectoryType::cache));
  ASSERT_FALSE(url);
  EXPECT_EQ(description(url.error()), "Can't find directory at path 'a/b.txt'.");
}

}  // namespace
