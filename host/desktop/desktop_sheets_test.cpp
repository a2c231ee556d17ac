/*
 * Runs the share sheet's file and text helpers without opening a window. The fixture lays out a
 * container folder and a second folder beside it in a temporary directory; the cases hand items
 * in, then compare the returned paths with what lies on disk.
 */
#include "host/desktop/desktop_sheets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class SaveFileItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() + "/tmp");
    fs::create_directories(outside());
    write(root() + "/tmp/a.txt", "a");
    write(outside() + "/secret.txt", "secret");
    // The link's own path lies inside the container while its target does not, so comparing path
    // text alone would let it through.
    fs::create_symlink(outside() + "/secret.txt", root() + "/tmp/link.txt");
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  std::string root() const { return dir.path() + "/container"; }
  std::string outside() const { return dir.path() + "/elsewhere"; }
  std::string shared() const { return root() + "/Documents/Shared"; }
  static uikit::ActivityItem file(const std::string& path) { return foundation::URL::fileURLWithPath(path); }

  testing_support::TempDir dir;
};

TEST_F(SaveFileItemsTest, CopiesContainerFilesUnderFreeNames) {
  // Listing a.txt twice makes the second copy find its name taken and become "a (2).txt"; the text
  // and the web address are passed over without failing the call.
  std::vector<uikit::ActivityItem> items = {std::string("text is skipped"), *foundation::URL::parse("https://x.org/"),
                                            file(root() + "/tmp/a.txt"), file(root() + "/tmp/a.txt")};
  auto saved = saveFileItems(items, shared(), root());
  ASSERT_TRUE(saved.has_value()) << saved.error().description();
  EXPECT_EQ(*saved, (std::vector<std::string>{shared() + "/a.txt", shared() + "/a (2).txt"}));
  std::ifstream copy(shared() + "/a (2).txt");
  std::string text;
  copy >> text;
  EXPECT_EQ(text, "a");
}

TEST_F(SaveFileItemsTest, RefusesWhatIsNotAFileOfTheContainer) {
  struct Case {
    const char* name;
    std::string path;
  };
  for (const auto& c : {Case{"outside", outside() + "/secret.txt"}, Case{"link to outside", root() + "/tmp/link.txt"},
                        Case{"dot-dot", root() + "/../elsewhere/secret.txt"}, Case{"missing", root() + "/tmp/none"},
                        Case{"folder", root() + "/tmp"}}) {
    SCOPED_TRACE(c.name);
    // Each case sends a single bad item, so there is nothing to write and the call as a whole must
    // give an error.
    auto saved = saveFileItems({file(c.path)}, shared(), root());
    EXPECT_FALSE(saved.has_value());
  }
  EXPECT_FALSE(fs::exists(shared() + "/secret.txt"));
}

TEST(CopiedText, JoinsTextAndUrlItemsOneALine) {
  EXPECT_EQ(copiedText({std::string("hello"), *foundation::URL::parse("https://example.org/x")}),
            "hello\nhttps://example.org/x");
  EXPECT_EQ(copiedText({}), "");
}

}  // namespace
