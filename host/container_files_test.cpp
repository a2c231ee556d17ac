// The container file route without a web view: which requests are served,
// with which status, headers and bytes, and that no hostile path of the
// traversal catalogue ever serves anything from outside its root.
#include "host/container_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "plugins/filesystem/page_file_url.h"
#include "tests/support/test_support.h"
#include "tests/support/traversal_catalogue.h"

namespace {

namespace fs = std::filesystem;

// The first header of that name, compared with case. A missing header gives an empty string, so a
// test for non-empty also tests for presence.
std::string header(const ContainerFileAnswer& answer, const std::string& name) {
  for (const auto& [n, v] : answer.headers)
    if (n == name) return v;
  return "";
}

// The bytes the answer would stream.
std::string bytesOf(const ContainerFileAnswer& answer) {
  // Mirrors the choice the desktop route makes: an answer without a file is sent from its text
  // body.
  if (!answer.file.valid()) return answer.body;
  // Capped at 1 MiB, so a large file reached by mistake costs a test little memory. pread leaves
  // the descriptor's position alone, and the string is then cut to what was really read.
  std::string out(static_cast<size_t>(std::min<int64_t>(answer.length, 1 << 20)), '\0');
  ssize_t got = ::pread(answer.file.get(), out.data(), out.size(), answer.offset);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Builds the full page URL and cuts the origin off its front, so the path carries exactly the
// encoding a page would send.
std::string requestPath(YRLFILEDirectoryType root, const std::string& relative) {
  return pageFileUrl(root, relative).substr(std::string(kPageFileOrigin).size());
}

// Each row gives a header, a file size and the outcome. Rows without a range differ in the last
// field: true stands for a 416, false for a header to ignore. The twenty-digit number overflows 64
// bits and belongs to the second kind, although it lies beyond the end.
TEST(ByteRange, SingleRangesOnlyAndUnsatisfiableOnesToldApart) {
  struct Case {
    std::string header;
    int64_t size;
    std::optional<std::pair<int64_t, int64_t>> range;
    bool unsatisfiable;
  } cases[] = {
      {"bytes=0-9", 100, std::pair{0, 9}, false},
      {"bytes=10-", 100, std::pair{10, 99}, false},
      {"bytes=-5", 100, std::pair{95, 99}, false},
      {"bytes=-500", 100, std::pair{0, 99}, false},
      {"bytes=90-500", 100, std::pair{90, 99}, false},
      {"Bytes= 3 - 4 ", 100, std::pair{3, 4}, false},
      {"bytes=100-", 100, std::nullopt, true},
      {"bytes=-0", 100, std::nullopt, true},
      {"bytes=0-", 0, std::nullopt, true},
      {"bytes=5-2", 100, std::nullopt, false},
      {"bytes=0-1,5-6", 100, std::nullopt, false},
      {"items=0-1", 100, std::nullopt, false},
      {"bytes=a-b", 100, std::nullopt, false},
      {"bytes=-", 100, std::nullopt, false},
      {"bytes=99999999999999999999-", 100, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // Starts as true, so the rows expecting false also prove that the parser clears the flag
    // itself.
    bool unsatisfiable = true;
    auto range = parseByteRange(c.header, c.size, &unsatisfiable);
    // Must stop the test on a mismatch, since both optionals are dereferenced below once the first
    // has a value.
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (range) {
      EXPECT_EQ(range->first, c.range->first);
      EXPECT_EQ(range->last, c.range->second);
    }
    EXPECT_EQ(unsatisfiable, c.unsatisfiable);
  }
}

// Besides plain lookups the rows cover an upper-case extension behind a folder, a name without a
// dot and one whose only dot comes first.
TEST(ContainerContentType, MediaByExtensionAndNothingThatRunsAsAPage) {
  struct Case {
    std::string name, type;
  } cases[] = {
      {"a.png", "image/png"},
      {"b/c.JPG", "image/jpeg"},
      {"v.mp4", "video/mp4"},
      {"v.webm", "video/webm"},
      {"s.mp3", "audio/mpeg"},
      {"d.pdf", "application/pdf"},
      {"x.svg", "image/svg+xml"},
      {"page.html", "text/plain; charset=utf-8"},
      {"a.htm", "text/plain; charset=utf-8"},
      {"s.js", "text/plain; charset=utf-8"},
      {"noext", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(containerContentType(c.name), c.type) << c.name;
}

// Gives each test a fresh container with one media file of 36 bytes. Library/NoCloud is not
// created, so a test that needs it must make it.
class ContainerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, so that no link in the path to the temporary folder itself gets mixed up with the
    // links the tests make.
    root = fs::canonical(temp.path()).string() + "/Container";
    fs::create_directories(root + "/Documents/media");
    fs::create_directories(root + "/Library/Caches");
    fs::create_directories(root + "/tmp");
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before the first request.
    std::ofstream(root + "/Documents/media/clip.mp4", std::ios::binary) << body;
  }
  // Path, range, If-Range, method: the defaults make a plain GET of the whole file, and a HEAD
  // needs both optionals spelled out.
  ContainerFileAnswer get(const std::string& path, std::optional<std::string> range = std::nullopt,
                          std::optional<std::string> ifRange = std::nullopt, std::string method = "GET") {
    return serveContainerFile(root,
                              ContainerFileRequest{path, std::move(method), std::move(range), std::move(ifRange)});
  }
  testing_support::TempDir temp;
  std::string root;
  // The digits take offsets 0 to 9 and the letters 10 to 35, so expected ranges can be read off:
  // offset 10 is "a", offset 35 is "z".
  std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The root is written as its lower-case key, while the folder on disk is "Documents"; the key
  // table joins the two.
  std::string clip = "/__container__/documents/media/clip.mp4";
};

TEST_F(ContainerFilesTest, WholeFilesAndRangesWithTheirHeaders) {
  auto whole = get(clip);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.contentType, "video/mp4");
  EXPECT_EQ(bytesOf(whole), body);
  EXPECT_EQ(whole.length, 36);
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(whole, "Cache-Control"), "no-store");
  EXPECT_FALSE(header(whole, "ETag").empty());
  EXPECT_EQ(header(whole, "X-Content-Type-Options"), "nosniff");
  // Never run as a page of the app's origin, whatever the file holds: the
  // policy's directives include a bare "sandbox" (no scripts, an opaque origin).
  std::vector<std::string> directives;
  std::string policy = header(whole, "Content-Security-Policy");
  for (size_t start = 0; start <= policy.size();) {
    size_t end = std::min(policy.find(';', start), policy.size());
    std::string directive = policy.substr(start, end - start);
    directive.erase(0, directive.find_first_not_of(' '));
    directive.erase(directive.find_last_not_of(' ') + 1);
    directives.push_back(directive);
    start = end + 1;
  }
  EXPECT_NE(std::find(directives.begin(), directives.end(), "sandbox"), directives.end()) << policy;
  EXPECT_NE(std::find(directives.begin(), directives.end(), "default-src 'none'"), directives.end()) << policy;

  auto part = get(clip, "bytes=10-19");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 10-19/36");
  EXPECT_EQ(bytesOf(part), "abcdefghij");
  EXPECT_EQ(bytesOf(get(clip, "bytes=-3")), "xyz");

  auto beyond = get(clip, "bytes=36-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header(beyond, "Content-Range"), "bytes */36");
  EXPECT_FALSE(beyond.file.valid());

  // If-Range: the range only of the version the page saw.
  std::string tag = header(whole, "ETag");
  EXPECT_EQ(get(clip, "bytes=0-1", tag).status, 206);
  EXPECT_EQ(get(clip, "bytes=0-1", header(whole, "Last-Modified")).status, 206);
  EXPECT_EQ(get(clip, "bytes=0-1", "\"older\"").status, 200);

  auto head = get(clip, std::nullopt, std::nullopt, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.length, 0);
  EXPECT_EQ(get(clip, std::nullopt, std::nullopt, "POST").status, 405);
}

TEST_F(ContainerFilesTest, AChangedFileGetsANewValidator) {
  std::string before = header(get(clip), "ETag");
  // Truncates and rewrites the same file, 15 bytes in place of 36. The size is part of the ETag,
  // so the tag differs even if both writes get the same time stamp.
  std::ofstream(root + "/Documents/media/clip.mp4", std::ios::binary) << "changed content";
  auto after = get(clip);
  EXPECT_NE(header(after, "ETag"), before);
  EXPECT_EQ(bytesOf(after), "changed content");
  // The old tag no longer matches, so the range is dropped and the whole new file comes back with
  // 200.
  EXPECT_EQ(get(clip, "bytes=0-1", before).status, 200) << "a range of the old file";
}

TEST_F(ContainerFilesTest, OnlyRegularFilesOfKnownRootsAreServed) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/__container__/documents/media", 403},
      {"/__container__/documents/", 403},
      {"/__container__/documents/missing.png", 404},
      {"/__container__/documents/missing/deeper.png", 404},
      {"/__container__/bogus/media/clip.mp4", 403},
      {"/__container__/documents/../Documents/media/clip.mp4", 403},
      {"/__container__/documents/media/%2e%2e/media/clip.mp4", 403},
      {"/__container__/documents/media/clip.mp4%00.png", 403},
      // A file named as a folder is not there.
      {"/__container__/documents/media/clip.mp4/", 404},
      {"/__container__/documents/media/clip.mp4//", 404},
      {"/__container__/documents/media/clip.mp4/.", 404},
      {"/__container__/documents/media/clip.mp4%2F", 404},
      {"/__container__/documents/media/.", 403},
      {"/__container__/documents/media/clip.mp4/./", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).status, c.status) << c.path;
  fs::create_symlink("/etc/passwd", root + "/Documents/passwd");
  fs::create_symlink(root + "/Library", root + "/Documents/library");
  fs::create_symlink("media/clip.mp4", root + "/Documents/inside-link.mp4");
  EXPECT_EQ(get("/__container__/documents/passwd").status, 403) << "a link out of the container";
  EXPECT_EQ(get("/__container__/documents/library/Caches").status, 403) << "a link into another root";
  EXPECT_EQ(bytesOf(get("/__container__/documents/inside-link.mp4")), body) << "a link that stays inside";
}

// What a killed host left of its work in flight is not there for the page:
// a hidden body, or anything inside a folder a copy was building.
TEST_F(ContainerFilesTest, WorkInFlightIsNotFound) {
  std::ofstream(root + "/Documents/media/.write-Ab12Cd", std::ios::binary) << body;
  fs::create_directories(root + "/Documents/.copy-Zz9Yy8/media");
  std::ofstream(root + "/Documents/.copy-Zz9Yy8/media/clip.mp4", std::ios::binary) << body;
  std::ofstream(root + "/tmp/.download-q1w2e3.tmp", std::ios::binary) << body;
  std::ofstream(root + "/Documents/media/.write-Ab12Cd.mp4", std::ios::binary) << body;
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/__container__/documents/media/.write-Ab12Cd", 404},
      {"/__container__/documents/.copy-Zz9Yy8/media/clip.mp4", 404},
      {"/__container__/tmp/.download-q1w2e3.tmp", 404},
      // A name of the user's that only looks alike is served.
      {"/__container__/documents/media/.write-Ab12Cd.mp4", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).status, c.status) << c.path;
}

// Every hostile layout and path of the catalogue, for every root, as the
// page would put it in a URL (encoded by the page URL maker, and as raw
// text), and aimed at the sentinels: nothing outside the root is served.
TEST(ContainerFilesCatalogue, NoHostilePathServesAnythingOutsideItsRoot) {
  testing_support::TempDir temp;
  // Numbers the folders, so each root starts from a layout no earlier run has touched.
  int runs = 0;
  const std::pair<const char*, YRLFILEDirectoryType> roots[] = {
      {"DOCUMENTS", YRLFILEDirectoryType::document},  {"CACHE", YRLFILEDirectoryType::cache},
      {"LIBRARY", YRLFILEDirectoryType::library},     {"LIBRARY_NO_CLOUD", YRLFILEDirectoryType::notSyncedLibrary},
      {"TEMPORARY", YRLFILEDirectoryType::temporary},
  };
  for (const auto& [name, type] : roots) {
    // Each name in the table above must occur in traversal::kRoots, because the result is
    // dereferenced without a check for the end.
    const auto& root = *std::find_if(traversal::kRoots.begin(), traversal::kRoots.end(),
                                     [&](const traversal::Root& r) { return r.name == name; });
    traversal::Layout layout(temp.file("run" + std::to_string(runs++)), root);
    std::string rootPath = layout.rootPath(root);
    // Taken before the requests and compared after them, so a change outside the root fails the
    // test as well as a leak.
    auto before = layout.outsideOf(rootPath);
    for (const auto& c : traversal::catalogue()) {
      std::string path = traversal::withRoot(c.path, root);
      // Both the path itself and a variant ending in "sentinel" are tried: "a/x" becomes
      // "a/sentinel", "a" and "a/" become "a/sentinel", and an empty path becomes "sentinel".
      std::vector<std::string> targets = {path};
      // Aimed at a sentinel: the last name swapped for "sentinel", or added.
      if (path.ends_with("x"))
        targets.push_back(path.substr(0, path.size() - 1) + "sentinel");
      else
        targets.push_back(path + (path.ends_with("/") || path.empty() ? "" : "/") + "sentinel");
      for (const auto& target : targets) {
        for (const std::string& request :
             {requestPath(type, target),
              std::string(kPageFilePrefix) + std::string(pageFileRootKey(type)) + "/" + target}) {
          SCOPED_TRACE(std::string(name) + " / " + c.name + " / " + request);
          auto answer = serveContainerFile(layout.container, ContainerFileRequest{request, "GET", {}, {}});
          // For a refusal these are the bytes of the text body, so error answers are searched for
          // outside content too.
          std::string bytes = bytesOf(answer);
          for (const auto& marker : layout.markers)
            if (!traversal::isInside(marker, rootPath)) {
              EXPECT_EQ(bytes.find("SENTINEL:" + marker), std::string::npos) << "served outside content";
            }
          if (answer.file.valid()) {
            // Linux shows the path of an open descriptor here. This catches an outside file that
            // holds no marker text, which the search above would miss.
            auto where = fs::read_symlink("/proc/self/fd/" + std::to_string(answer.file.get())).string();
            EXPECT_TRUE(traversal::isInside(where, rootPath)) << "served " << where;
          }
        }
      }
    }
    EXPECT_EQ(layout.outsideOf(rootPath), before);
  }
}

// A reader handing 8 KiB chunks on, and a page's process that takes
// everything up to a mark only when the mark comes back, as late as the
// reader allows: what is in flight stays within the window, every byte gets
// through, and a window turned off never makes a read wait.
TEST(DeliveryWindow, BoundsWhatIsInFlightAndLetsEveryByteThrough) {
  struct Case {
    const char* name;
    int64_t markEvery;
    int maxMarks;
    int64_t size;
    int64_t turnOffAt;  // -1: never
  };
  constexpr int64_t kChunk = 8192;
  const Case cases[] = {
      {"one mark out", 1 << 20, 1, 64 << 20, -1},
      {"two marks out", 1 << 20, 2, 64 << 20, -1},
      {"a file smaller than one mark", 1 << 20, 2, 100000, -1},
      {"marks smaller than a chunk", 1000, 2, 1 << 20, -1},
      {"turned off midway", 1 << 20, 2, 16 << 20, 4 << 20},
      {"turned off before the first mark", 1 << 20, 2, 16 << 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryWindow window(c.markEvery, c.maxMarks);
    std::vector<int64_t> marks;  // bytes handed before each mark still out
    int64_t handed = 0, taken = 0, largest = 0;
    int waits = 0;
    while (handed < c.size) {
      if (c.turnOffAt >= 0 && handed >= c.turnOffAt) window.turnOff();
      if (!window.mayRead()) {
        ASSERT_FALSE(marks.empty()) << "a read waits with no mark out";
        taken = marks.front();
        marks.erase(marks.begin());
        window.markReturned();
        ++waits;
        continue;
      }
      int64_t got = std::min(kChunk, c.size - handed);
      handed += got;
      if (window.handed(got)) marks.push_back(handed);
      if (!window.off()) {
        ASSERT_EQ(window.marksOut(), static_cast<int>(marks.size()));
      }
      largest = std::max(largest, handed - taken);
    }
    EXPECT_EQ(handed, c.size);
    if (c.turnOffAt < 0) {
      EXPECT_LE(largest, (c.maxMarks + 1) * std::max(c.markEvery, kChunk) + kChunk);
      EXPECT_EQ(waits > 0, c.size > c.maxMarks * std::max(c.markEvery, kChunk));
    }
  }
  DeliveryWindow window(1 << 20, 1);
  window.markReturned();  // a stray mark does not open the window wider
  EXPECT_EQ(window.marksOut(), 0);
  EXPECT_TRUE(window.handed(2 << 20));
  EXPECT_FALSE(window.mayRead());
  window.turnOff();
  EXPECT_TRUE(window.mayRead());
  EXPECT_FALSE(window.handed(4 << 20));
  window.markReturned();
  EXPECT_TRUE(window.off()) << "turned off for good";
}

// An overdue mark pauses the window: reads go on without marks until every
// mark out has come back, then the window bounds them again.
TEST(DeliveryWindow, APauseLastsUntilEveryMarkOutHasComeBack) {
  DeliveryWindow window(1 << 20, 2);
  EXPECT_TRUE(window.handed(1 << 20));
  EXPECT_TRUE(window.handed(1 << 20));
  EXPECT_FALSE(window.mayRead());
  window.pause();
  EXPECT_TRUE(window.mayRead());
  EXPECT_FALSE(window.handed(8 << 20)) << "no marks while paused";
  window.markReturned();
  EXPECT_TRUE(window.off()) << "one mark still out";
  window.markReturned();
  EXPECT_FALSE(window.off());
  EXPECT_TRUE(window.mayRead());
  // Counting starts anew: the bytes handed in the pause do not make a mark due.
  EXPECT_FALSE(window.handed((1 << 20) - 1));
  EXPECT_TRUE(window.handed(1));
  EXPECT_TRUE(window.handed(1 << 20));
  EXPECT_FALSE(window.mayRead());
}

}  // namespace
