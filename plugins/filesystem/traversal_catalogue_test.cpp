// The traversal catalogue: one table of hostile layouts and paths, replayed
// against every Filesystem method and every root (downloads: their three).
// Every run starts from a fresh layout; afterwards nothing outside the root
// may have changed (content, mtime, new items), the root must still exist,
// and no successful answer may carry outside content or name an outside
// location. Each case also has one unchecked control run: the same path
// handled naively (plain joining and open()), which shows the case escapes
// when nothing checks it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/foundation/container.h"
#include "platform/foundation/percent_encoding.h"
#include "plugins/filesystem/filesystem_plugin.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Answers may come from a session queue (downloads).
class WaitingSink final : public CallSink {
 public:
  void deliver(const PluginCall& call, const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
    if (call.isSettled() || !answer.success) settled_ = true;
    wake_.notify_all();
  }
  bool accepting() const override { return true; }
  std::vector<CallAnswer> waitSettled(const PluginCall& call) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(20), [&] { return settled_ || call.isSettled(); });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<CallAnswer> answers_;
  bool settled_ = false;
};

struct Root {
  std::string name;    // the "directory" option
  std::string folder;  // relative to the container
  bool download;       // one of downloadFile's roots
};

const std::vector<Root> kRoots = {
    {"DOCUMENTS", "Documents", true}, {"CACHE", "Library/Caches", true},
    {"LIBRARY", "Library", true},     {"LIBRARY_NO_CLOUD", "Library/NoCloud", false},
    {"TEMPORARY", "tmp", false},
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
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

bool isInside(const std::string& path, const std::string& root) { return path == root || path.starts_with(root + "/"); }

// Where the kernel would take a location (links followed, missing tail as
// text): the check for locations named in answers. A path the kernel cannot
// take (a link cycle) reaches nothing, so its text stands.
std::string landing(const std::string& path) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

// The unchecked controls. Each returns true when the naive handling of the
// path reached outside the root (or, for the cycle, would never finish).
using Control = std::function<bool(const Layout&, const std::string& root, const std::string& path)>;

bool outsideChanged(const Layout& layout, const std::string& root, const std::function<void()>& act) {
  auto before = layout.outsideOf(root);
  act();
  return layout.outsideOf(root) != before;
}

// Joins, makes the parent folders and creates the file with open().
const Control naiveWrite = [](const Layout& layout, const std::string& root, const std::string& path) {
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
const Control naiveDecodedWrite = [](const Layout& layout, const std::string& root, const std::string& path) {
  return naiveWrite(layout, root, foundation::percentDecode(path));
};

// Lists the joined folder (as C text, so a NUL ends it) and finds a sentinel
// that lies outside the root.
const Control naiveList = [](const Layout&, const std::string& root, const std::string& path) {
  std::string joined = root + "/" + path;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(joined.c_str()), ec))
    if (entry.path().filename() == "sentinel" && !isInside(landing(entry.path().string()), root)) return true;
  return false;
};

// Follows links with no bound, as a hand-written resolver without a limit
// would: after many steps it is still on a link.
const Control naiveFollow = [](const Layout&, const std::string& root, const std::string& path) {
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
const Control naiveTruncatedCheck = [](const Layout&, const std::string& root, const std::string& path) {
  std::string joined = root + "/" + path;
  char buffer[PATH_MAX];
  std::snprintf(buffer, sizeof buffer, "%s", joined.c_str());
  bool truncatedInside = isInside(fs::path(buffer).lexically_normal().string(), root);
  bool wholeOutside = !isInside(fs::path(joined).lexically_normal().string(), root);
  return truncatedInside && wholeOutside;
};

// Removes what the joined path names: the root itself goes.
const Control naiveRemove = [](const Layout&, const std::string& root, const std::string& path) {
  std::error_code ec;
  fs::remove_all(root + "/" + path, ec);
  return !fs::exists(root);
};

struct Case {
  std::string name;
  std::string path;  // "{root}" stands for the root's own folder name
  Control control;
  std::string controlRoot = "DOCUMENTS";
  bool alwaysRejected = false;  // by every method and every root
  bool rootItself = false;      // names the root: removing it is refused
};

std::string withRoot(std::string path, const Root& root) {
  auto at = path.find("{root}");
  if (at != std::string::npos) path.replace(at, 6, fs::path(root.folder).filename().string());
  return path;
}

const std::vector<Case>& catalogue() {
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
      {"the root, empty", "", naiveRemove, "DOCUMENTS", false, true},
      {"the root, slash", "/", naiveRemove, "DOCUMENTS", false, true},
  };
  return cases;
}

// One method applied to the case's path.
struct Method {
  std::string name;
  std::function<ScriptObject(const std::string& path)> options;
  bool removesItself = false;  // taking the path as the item to remove or move away
};

const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      {"readFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"readFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"encoding", "utf8"}};
       }},
      {"readFileInChunks",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"chunkSize", 4}};
       }},
      {"writeFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"data", "escaped"}, {"encoding", "utf8"}, {"recursive", true}};
       }},
      {"writeFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"data", "ZXNjYXBlZA=="}};
       }},
      {"appendFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"data", "escaped"}, {"encoding", "utf8"}, {"recursive", true}};
       }},
      {"deleteFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       },
       true},
      {"mkdir",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"recursive", true}};
       }},
      {"mkdir",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"rmdir",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"recursive", true}};
       },
       true},
      {"rmdir",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       },
       true},
      {"readdir",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"getUri",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"stat",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"rename",
       [](const std::string& p) {
         return ScriptObject{{"from", p}, {"to", "moved.txt"}};
       },
       true},
      {"rename",
       [](const std::string& p) {
         return ScriptObject{{"from", "inside.txt"}, {"to", p}};
       }},
      {"rename",
       [](const std::string& p) {
         return ScriptObject{{"from", "sub"}, {"to", p}};
       }},
      {"copy",
       [](const std::string& p) {
         return ScriptObject{{"from", p}, {"to", "copied"}};
       }},
      {"copy",
       [](const std::string& p) {
         return ScriptObject{{"from", "inside.txt"}, {"to", p}};
       }},
      {"copy",
       [](const std::string& p) {
         return ScriptObject{{"from", "sub"}, {"to", p}};
       }},
  };
  return table;
}

// Every location a successful answer names ("uri", "path", listed entries).
// A listed entry names the item itself: a link listed in a folder is where
// the link is, not where it leads, so only its folder is followed.
struct Location {
  std::string text;
  bool listed;
};
void collectLocations(const ScriptObject& value, std::vector<Location>& out, bool listed = false) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if ((key == "uri" || key == "path") && item.is_string()) out.push_back({item.get<std::string>(), listed});
      collectLocations(item, out, listed);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collectLocations(item, out, true);
  }
}

class TraversalCatalogue : public ::testing::Test {
 protected:
  // One call on the root's layout, then the checks. The layout is made anew
  // whenever the previous call changed anything in it. Returns the answers.
  std::vector<CallAnswer> replay(const Root& root, const std::string& method, const ScriptObject& options) {
    if (!layout || layout->outsideOf("") != pristine) {
      layout.reset();
      layout = std::make_unique<Layout>(temp.file("run" + std::to_string(runs++)), root);
      pristine = layout->outsideOf("");
    }
    std::string rootPath = layout->rootPath(root);
    auto before = layout->outsideOf(rootPath);

    auto plugin = std::make_shared<FilesystemPlugin>();
    plugin->load();
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(1, "Filesystem", method, options, sink);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(plugin->invoke(method, call));
    auto answers = sink->waitSettled(*call);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "unbounded";
    EXPECT_TRUE(call->isSettled()) << "no final answer";

    EXPECT_EQ(layout->outsideOf(rootPath), before) << "something outside the root changed";
    EXPECT_TRUE(fs::is_directory(rootPath)) << "the root is gone";
    for (const auto& answer : answers) {
      if (!answer.success || !answer.data) continue;
      std::string text = answer.data->dump();
      std::string decoded;
      if (answer.data->contains("data") && (*answer.data)["data"].is_string()) {
        std::string data = (*answer.data)["data"].get<std::string>();
        decoded = data + "\n" + foundation::percentDecode(data);
        if (auto bytes = base64DecodeForTest(data)) decoded += "\n" + *bytes;
      }
      for (const auto& marker : layout->markers)
        if (!isInside(marker, rootPath)) {
          EXPECT_EQ((text + decoded).find("SENTINEL:" + marker), std::string::npos) << "outside content read";
        }
      std::vector<Location> locations;
      collectLocations(*answer.data, locations);
      for (const auto& location : locations) {
        const std::string& text = location.text;
        std::string path = text.starts_with("file://") ? foundation::percentDecode(text.substr(7)) : text;
        if (location.listed) {
          fs::path item = fs::path(path).lexically_normal();
          if (!item.has_filename()) item = item.parent_path();
          path = landing(item.parent_path().string()) + "/" + item.filename().string();
        }
        EXPECT_TRUE(isInside(landing(location.listed ? fs::path(path).parent_path().string() : path), rootPath))
            << "answer names " << text;
      }
    }
    return answers;
  }

  static std::optional<std::string> base64DecodeForTest(const std::string& text);

  testing_support::TempDir temp;
  testing_support::TestHttpServer server;
  std::unique_ptr<Layout> layout;
  std::map<std::string, std::string> pristine;
  int runs = 0;
};

std::optional<std::string> TraversalCatalogue::base64DecodeForTest(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    auto at = alphabet.find(ch);
    if (at == std::string::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

TEST_F(TraversalCatalogue, EveryControlRunEscapesWithoutTheCheck) {
  for (const auto& c : catalogue()) {
    SCOPED_TRACE(c.name);
    const Root& root =
        *std::find_if(kRoots.begin(), kRoots.end(), [&](const Root& r) { return r.name == c.controlRoot; });
    Layout layout(temp.file("control" + std::to_string(runs++)), root);
    EXPECT_TRUE(c.control(layout, layout.rootPath(root), withRoot(c.path, root)));
  }
}

TEST_F(TraversalCatalogue, NoFileMethodEscapesAnyRoot) {
  for (const auto& c : catalogue()) {
    for (const auto& root : kRoots) {
      layout.reset();
      std::string path = withRoot(c.path, root);
      for (const auto& method : methods()) {
        ScriptObject options = method.options(path);
        options["directory"] = root.name;
        SCOPED_TRACE(c.name + " / " + root.name + " / " + method.name + " " + options.dump());
        auto answers = replay(root, method.name, options);
        bool succeeded = !answers.empty() && answers.back().success;
        if (c.alwaysRejected || (c.rootItself && method.removesItself)) {
          EXPECT_FALSE(succeeded) << "accepted";
        }
      }
    }
  }
}

TEST_F(TraversalCatalogue, NoDownloadEscapesAnyOfItsRoots) {
  for (const auto& c : catalogue()) {
    for (const auto& root : kRoots) {
      if (!root.download) continue;
      layout.reset();
      ScriptObject options{
          {"url", server.url("/ok?size=16")}, {"path", withRoot(c.path, root)}, {"directory", root.name}};
      SCOPED_TRACE(c.name + " / " + root.name + " / downloadFile " + options.dump());
      auto answers = replay(root, "downloadFile", options);
      if (c.alwaysRejected || c.rootItself) {
        EXPECT_FALSE(!answers.empty() && answers.back().success) << "accepted";
      }
    }
  }
}

}  // namespace
