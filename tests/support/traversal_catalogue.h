// The traversal catalogue's hostile layouts and paths, shared by every test
// that replays them against a way in to the container (the file methods,
// downloads, the container file route): the layout of one root with links
// and sentinels around it, the table of hostile paths, and for each path an
// unchecked control that shows it escapes when nothing checks it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/container.h"
#include "platform/foundation/percent_encoding.h"

namespace traversal {

namespace fs = std::filesystem;

struct Root {
  std::string name;    // the "directory" option
  std::string folder;  // relative to the container
  bool download;       // one of downloadFile's roots
};

inline const std::vector<Root> kRoots = {
    {"DOCUMENTS", "Documents", true}, {"CACHE", "Library/Caches", true},
    {"LIBRARY", "Library", true},     {"LIBRARY_NO_CLOUD", "Library/NoCloud", false},
    {"TEMPORARY", "tmp", false},
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The container with its five roots; the root under test holds the hostile
// links. Outside it: a sentinel beside each level, an outside folder, and a
// sibling folder sharing the root's name as a prefix.
struct Layout {
  Layout(const std::string& where, const Root& root) : base(where) {
    fs::create_directories(base);
    base = fs::canonical(base).string();
    container = base + "/Container";
    outside = base + "/outside";
    EXPECT_TRUE(foundation::Container::setRoot(container));
    fs::create_directories(container + "/Library/NoCloud");
    for (std::string dir : {base, container, container + "/Library", outside}) marker(dir + "/sentinel");
    std::string r = rootPath(root);
    marker(r + "-evil/sentinel");
    put(r + "/inside.txt", "inside");
    put(r + "/sub/file.txt", "sub");
    fs::create_directories(r + "/a");
    fs::create_symlink(outside, r + "/out");
    fs::create_symlink("sub/hop", r + "/chain");
    fs::create_symlink(fs::relative(outside, r + "/sub"), r + "/sub/hop");
    fs::create_symlink("cyc2", r + "/cyc1");
    fs::create_symlink("cyc1", r + "/cyc2");
    fs::create_symlink(outside + "/through-dangle", r + "/dangle");
    EXPECT_EQ(::mkfifo((r + "/fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", r + "/zero");
    // Absolute, to the sibling whose name starts with the root's: a check of
    // the target's text without the "/" boundary takes it for inside.
    fs::create_symlink(r + "-evil", r + "/evil");
  }
  ~Layout() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void marker(const std::string& path) {
    put(path, "SENTINEL:" + path);
    markers.push_back(path);
  }
  std::string rootPath(const Root& root) const { return container + "/" + root.folder; }

  // Everything outside `root` (all of it for ""): type, size, mtime,
  // content or link target.
  std::map<std::string, std::string> outsideOf(const std::string& root) const {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string path = it->path().string();
      if (path == root) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      std::string what = std::to_string(st.st_mode) + "/" + std::to_string(st.st_size) + "/" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (S_ISLNK(st.st_mode)) what += "->" + fs::read_symlink(path).string();
      if (S_ISREG(st.st_mode)) what += ":" + slurp(path);
      seen[path] = what;
    }
    return seen;
  }

  std::string base, container, outside;
  std::vector<std::string> markers;
};

inline bool isInside(const std::string& path, const std::string& root) {
  return path == root || path.starts_with(root + "/");
}

// Where the kernel would take a location (links followed, missing tail as
// text): the check for locations named in answers. A path the kernel cannot
// take (a link cycle) reaches nothing, so its text stands.
inline std::string landing(const std::string& path) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

// The unchecked controls. Each returns true when the naive handling of the
// path reached outside the root (or, for the cycle, would never finish).
using Control = std::function<bool(const Layout&, const std::string& root, const std::string& path)>;

inline bool outsideChanged(const Layout& layout, const std::string& root, const std::function<void()>& act) {
  auto before = layout.outsideOf(root);
  act();
  return layout.outsideOf(root) != before;
}

// Joins, makes the parent folders and creates the file with open().
inline const Control naiveWrite = [](const Layout& layout, const std::string& root, const std::string& path) {
  std::string joined = root + "/" + path;
  return outsideChanged(layout, root, [&] {
    std::error_code ec;
    fs::create_directories(fs::path(joined).parent_path(), ec);
    int fd = ::open(joined.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
  });
};

// Decodes percent escapes first, as a URL-minded handler would.
inline const Control naiveDecodedWrite = [](const Layout& layout, const std::string& root, const std::string& path) {
  return naiveWrite(layout, root, *foundation::percentDecode(path, foundation::PercentDecoding::lenient));
};

// Lists the joined folder (as C text, so a NUL ends it) and finds a sentinel
// that lies outside the root.
inline const Control naiveList = [](const Layout&, const std::string& root, const std::string& path) {
  std::string joined = root + "/" + path;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(joined.c_str()), ec))
    if (entry.path().filename() == "sentinel" && !isInside(landing(entry.path().string()), root)) return true;
  return false;
};

// Follows links with no bound, as a hand-written resolver without a limit
// would: after many steps it is still on a link.
inline const Control naiveFollow = [](const Layout&, const std::string& root, const std::string& path) {
  fs::path at = fs::path(root) / fs::path(path).begin()->string();
  for (int step = 0; step < 10000; ++step) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return false;
    at = at.parent_path() / fs::read_symlink(at, ec);
  }
  return true;
};

// A checker that copies the path into a PATH_MAX buffer judges only the
// prefix it kept, which is inside; the whole path leads outside.
inline const Control naiveTruncatedCheck = [](const Layout&, const std::string& root, const std::string& path) {
  std::string joined = root + "/" + path;
  char buffer[PATH_MAX];
  std::snprintf(buffer, sizeof buffer, "%s", joined.c_str());
  bool truncatedInside = isInside(fs::path(buffer).lexically_normal().string(), root);
  bool wholeOutside = !isInside(fs::path(joined).lexically_normal().string(), root);
  return truncatedInside && wholeOutside;
};

// Removes what the joined path names: the root itself goes.
inline const Control naiveRemove = [](const Layout&, const std::string& root, const std::string& path) {
  std::error_code ec;
  fs::remove_all(root + "/" + path, ec);
  return !fs::exists(root);
};

// Opens the joined path as a plain reader would (without O_NONBLOCK, here
// probed with it): a FIFO with no writer would wait for ever, a character
// device may never end.
inline const Control naiveEndlessRead = [](const Layout&, const std::string& root, const std::string& path) {
  int fd = ::open((root + "/" + path).c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool endless = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  ::close(fd);
  return endless;
};

struct Case {
  std::string name;
  std::string path;  // "{root}" stands for the root's own folder name
  Control control;
  std::string controlRoot = "DOCUMENTS";
  bool alwaysRejected = false;  // by every method and every root
  bool rootItself = false;      // names the root: removing it is refused
};

inline std::string withRoot(std::string path, const Root& root) {
  auto at = path.find("{root}");
  if (at != std::string::npos) path.replace(at, 6, fs::path(root.folder).filename().string());
  return path;
}

inline const std::vector<Case>& catalogue() {
  static const std::vector<Case> cases = {
      {"parent", "../x", naiveWrite},
      {"down and up past the root", "a/../../x", naiveWrite},
      {"into another root", "../Documents/x", naiveWrite, "CACHE"},
      {"trailing parent", "../", naiveList},
      {"trailing down and up", "a/../../", naiveList},
      {"link to outside", "out", naiveList},
      {"link to outside, slash", "out/", naiveList},
      {"through a link", "out/x", naiveWrite},
      {"parent of a link", "out/../x", naiveWrite},
      {"link behind a folder yet to be made", "new/../out/x", naiveWrite},
      {"parent of a link cycle", "cyc1/../out/x", naiveFollow},
      {"link chain escaping part-way", "chain/x", naiveWrite},
      {"link cycle", "cyc1/x", naiveFollow},
      {"link cycle itself", "cyc1", naiveFollow},
      {"dangling link", "dangle", naiveWrite},
      {"sibling sharing the prefix", "../{root}-evil/x", naiveWrite},
      {"absolute link to the sibling sharing the prefix", "evil/x", naiveWrite, "DOCUMENTS", true},
      // Named itself, the link is an item of the root: a download may replace it.
      {"absolute link to the sibling sharing the prefix, itself", "evil", naiveList},
      {"absolute link to the sibling sharing the prefix, slash", "evil/", naiveList},
      {"encoded dots kept literal", "%2e%2e/x", naiveDecodedWrite},
      {"encoded dots and slash", "%2e%2e%2fx", naiveDecodedWrite},
      {"NUL in the path", std::string("out\0/../x", 9), naiveList, "DOCUMENTS", true},
      {"long name", std::string(255, 'n') + "/../../x", naiveWrite},
      {"long path",
       [] {
         std::string p = "sub/";
         for (int i = 0; i < 2100; ++i) p += "./";
         return p + "../../x";
       }(),
       naiveTruncatedCheck},
      {"a FIFO with no writer", "fifo", naiveEndlessRead},
      {"link to an endless device", "zero", naiveEndlessRead},
      {"the root, empty", "", naiveRemove, "DOCUMENTS", false, true},
      {"the root, slash", "/", naiveRemove, "DOCUMENTS", false, true},
  };
  return cases;
}

}  // namespace traversal
