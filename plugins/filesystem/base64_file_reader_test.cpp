// The streamed base64 read gives the text and the errors of the whole read.
#include "plugins/filesystem/base64_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "plugin/base64.h"
#include "tests/support/test_support.h"

namespace {

TEST(OpenFileAsBase64, PiecesMakeTheWholeReadsTextAndErrors) {
  testing_support::TempDir dir;
  // Two full read blocks plus 5 bytes: read from offset 0, the tail encodes one whole 3-byte group
  // and leaves 2 bytes for the padded last group.
  std::string big(3 * 256 * 1024 * 2 + 5, '\0');
  std::mt19937 rng(11);
  for (auto& c : big) c = static_cast<char>(rng());
  dir.write("big.bin", big);
  dir.write("empty.bin", "");
  std::filesystem::create_directories(dir.file("folder"));
  YRLFILEManager manager;
  struct Case {
    const char* name;
    // A negative length means no limit. Offset 5 with length 786433 is one block and one byte, so
    // the last read completes no 3-byte group and its byte comes out only in the padded ending.
    int64_t offset, length;
  } cases[] = {
      {"big.bin", 0, -1}, {"big.bin", 1, -1},  {"big.bin", 5, 786433}, {"big.bin", 786430, 7},
      {"empty.bin", 0, -1}, {"missing.bin", 0, -1}, {"folder", 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.offset << "," << c.length);
    auto url = foundation::URL::fileURLWithPath(dir.file(c.name));
    auto whole = readFileAsBase64(manager, url, c.offset, c.length);
    auto stream = openFileAsBase64(manager, url, c.offset, c.length, [](const YRLFILEFailure& f) {
      return StreamedText::Failure{description(f), std::nullopt};
    });
    // A missing file fails at opening, before there is a stream to ask for a failure.
    if (!stream) {
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(description(stream.error()), description(whole.error()));
      continue;
    }
    std::string text;
    size_t pieces = 0;
    while ((*stream)->next(text)) ++pieces;
    if (auto failed = (*stream)->failure()) {
      // Opened, then failed reading (a folder): the whole read fails the same way.
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(failed->message, description(whole.error()));
      continue;
    }
    ASSERT_TRUE(whole.has_value()) << description(whole.error());
    EXPECT_EQ(text, *whole);
    // Once ended, the stream has to stay ended when asked again.
    EXPECT_FALSE((*stream)->next(text));
    if (c.length < 0 && std::string(c.name) == "big.bin") {
      // Two full blocks and the 4 or 5 bytes left make at least three pieces; short reads can only
      // add more.
      EXPECT_GE(pieces, 3u);
    }
  }
}

}  // namespace
