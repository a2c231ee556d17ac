// The traversal catalogue: one table of hostile layouts and paths, replayed
// against every Filesystem method and every root (downloads: their three).
// Every run starts from a fresh layout; afterwards nothing outside the root
// may have changed (content, mtime, new items), the root must still exist,
// and no successful answer may carry outside content or name an outside
// location. Each case also has one unchecked control run: the same path
// handled naively (plain joining and open()), which shows the case escapes
// when nothing checks it.
#include "tests/support/traversal_catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "host/host_bridge_services.h"
#include "platform/foundation/container.h"
#include "platform/foundation/percent_encoding.h"
#include "plugins/filesystem/filesystem_plugin.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"
#include "tests/support/waiting_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace traversal;

using testing_support::WaitingSink;

// One method applied to the case's path.
struct Method {
  // Not unique in the table: a method has one row for each way it takes the path, such as the two
  // ends of a rename.
  std::string name;
  // Builds the call's options around the path. The "directory" is missing here, because the test
  // adds it for the root in hand.
  std::function<ScriptObject(const std::string& path)> options;
  bool removesItself = false;  // taking the path as the item to remove or move away
};

// Uploads send what they read to this server, whose echo comes back in the
// answer: outside content read by an upload would show there.
testing_support::TestHttpServer& uploadServer() {
  // Made on first use and shared by all upload rows, while the fixture's own server, which serves
  // the downloads, is made anew for each test.
  static testing_support::TestHttpServer server;
  return server;
}

// The rows run in this order for one case and root. A row may move or overwrite things freely,
// because replay() builds a new layout before the next row when the last one changed it.
const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      {"hashFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"getPageUrl",
       [](const std::string& p) {
         return ScriptObject{{"path", p}};
       }},
      {"uploadFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"url", uploadServer().url("/echo")}};
       }},
      {"uploadFile",
       [](const std::string& p) {
         return ScriptObject{{"path", p}, {"url", uploadServer().url("/echo")}, {"fieldName", "file"}};
       }},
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
         // The same method without "encoding" and "recursive", so that both shapes of a write meet
         // each path.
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
         // Here the path is the source; in the next two rows it is the target, with inside.txt and
         // then sub as what is moved onto it.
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
         // Copying leaves its source in place, so this row is not marked as removing the item,
         // unlike the matching rename.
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
// Walks the answer depth first. The flag becomes true on entering an array and stays true below
// it, so {"uri": "a", "files": [{"uri": "b"}]} yields a as not listed and b as listed.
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
  // Uploads and downloads go out through the host's requests.
  void SetUp() override { installHostBridgeServices(); }
  // One call on the root's layout, then the checks. The layout is made anew
  // whenever the previous call changed anything in it. Returns the answers.
  std::vector<CallAnswer> replay(const Root& root, const std::string& method, const ScriptObject& options,
                                 const std::shared_ptr<testing_support::FakeBridge>& bridge = nullptr) {
    if (!layout || layout->outsideOf("") != pristine) {
      layout.reset();
      layout = std::make_unique<Layout>(temp.file("run" + std::to_string(runs++)), root);
      pristine = layout->outsideOf("");
    }
    std::string rootPath = layout->rootPath(root);
    auto before = layout->outsideOf(rootPath);

    auto plugin = bridge ? std::make_shared<FilesystemPlugin>(bridge, "FilesystemPlugin", "Filesystem")
                         : std::make_shared<FilesystemPlugin>();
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
        decoded = data + "\n" + *foundation::percentDecode(data, foundation::PercentDecoding::lenient);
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
        std::string path = text.starts_with("file://")
                               ? *foundation::percentDecode(text.substr(7), foundation::PercentDecoding::lenient)
                               : text;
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
  // Counts up within a test, so each layout gets a folder name of its own under temp.
  int runs = 0;
};

// Returns nothing when a character is outside the alphabet, which tells replay() that the data was
// not base64. Padding ends the input, and leftover bits that do not fill a byte are dropped.
std::optional<std::string> TraversalCatalogue::base64DecodeForTest(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    auto at = alphabet.find(ch);
    if (at == std::string::npos) return std::nullopt;
    // Each character adds 6 bits, and a byte is taken from the top once 8 are held. For TWFu the
    // values are 19, 22, 5 and 46: after two characters 12 bits are held, the upper 8 give 77,
    // which is M, and 4 wait for the next character. Bits already written stay in the buffer, but
    // the mask hides them and later shifts push them out.
    buffer = (buffer << 6) | static_cast<uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Shows that the cases have teeth: a case whose path would be harmless even without a check fails
// here, instead of passing the other tests while proving nothing.
TEST_F(TraversalCatalogue, EveryControlRunEscapesWithoutTheCheck) {
  for (const auto& c : catalogue()) {
    SCOPED_TRACE(c.name);
    // The result is dereferenced without a test, so a case's controlRoot has to be the name of an
    // entry in kRoots.
    const Root& root =
        *std::find_if(kRoots.begin(), kRoots.end(), [&](const Root& r) { return r.name == c.controlRoot; });
    // A local layout that hides the fixture's member, so what a control run does to it reaches no
    // other case.
    Layout layout(temp.file("control" + std::to_string(runs++)), root);
    EXPECT_TRUE(c.control(layout, layout.rootPath(root), withRoot(c.path, root)));
  }
}

TEST_F(TraversalCatalogue, NoFileMethodEscapesAnyRoot) {
  for (const auto& c : catalogue()) {
    for (const auto& root : kRoots) {
      // Makes replay() build a layout for this root; one left unchanged by the previous root's
      // calls would otherwise be used again.
      layout.reset();
      std::string path = withRoot(c.path, root);
      for (const auto& method : methods()) {
        ScriptObject options = method.options(path);
        options["directory"] = root.name;
        SCOPED_TRACE(c.name + " / " + root.name + " / " + method.name + " " + options.dump());
        auto answers = replay(root, method.name, options);
        // Judged by the last answer, because a method such as readFileInChunks may give several.
        bool succeeded = !answers.empty() && answers.back().success;
        // Other cases may succeed, since a path can resolve to a place inside the root; replay()
        // has by then checked that nothing outside was changed or shown. Reading or listing the
        // root itself is allowed, but removing or moving it is not.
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
      // A download needs a file as its target, so here the root itself is refused too, with no
      // flag to consult.
      if (c.alwaysRejected || c.rootItself) {
        EXPECT_FALSE(!answers.empty() && answers.back().success) << "accepted";
      }
    }
  }
}

// With raw paths off, every hostile path given without a root (as it is,
// and as an absolute path into the root) is refused with the capabilities'
// code by every method, before anything is touched.
TEST_F(TraversalCatalogue, RawPathsOffRefuseEveryCataloguePath) {
  auto bridge = std::make_shared<testing_support::FakeBridge>();
  bridge->configuration.capabilities.rawPaths = false;
  const Root& root = kRoots.front();
  for (const auto& c : catalogue()) {
    layout.reset();
    for (bool absolute : {false, true}) {
      for (const auto& method : methods()) {
        if (!layout) layout = std::make_unique<Layout>(temp.file("raw" + std::to_string(runs++)), root);
        std::string path = withRoot(c.path, root);
        if (absolute) path = layout->rootPath(root) + "/" + path;
        ScriptObject options = method.options(path);
        SCOPED_TRACE(c.name + " / raw / " + method.name + " " + options.dump());
        auto answers = replay(root, method.name, options, bridge);
        ASSERT_FALSE(answers.empty());
        EXPECT_FALSE(answers.back().success) << "accepted";
        EXPECT_EQ(answers.back().code, std::optional<std::string>(kNotAllowedCode)) << answers.back().message;
      }
    }
  }
}

// A watch's answers, as they come (it stays open once ready).
class WatchSink final : public CallSink {
 public:
  // Answers are added and never removed, so a waitFor() that starts late still sees the earlier
  // ones. The lock allows delivery from another thread than the one waiting.
  void deliver(const PluginCall&, const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
    wake_.notify_all();
  }
  bool accepting() const override { return true; }
  // The match runs under the lock, so it must not call back into this sink. After 10 seconds the
  // wait gives up and returns what has come so far, matching or not, so the caller has to check
  // the result.
  std::vector<CallAnswer> waitFor(const std::function<bool(const CallAnswer&)>& match) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(10),
                   [&] { return std::any_of(answers_.begin(), answers_.end(), match); });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<CallAnswer> answers_;
};

// "watch", plain and recursive: a hostile path is refused or watches only
// what lies inside. Once a watch is ready the outside changes (beside every
// sentinel, in the outside folder the links lead to), then the root; after
// the root's change is heard (for a watch of the root), no answer may name
// anything from outside.
TEST_F(TraversalCatalogue, NoWatchEscapesAnyRoot) {
  int id = 0;
  for (const auto& c : catalogue()) {
    for (const auto& root : kRoots) {
      for (bool recursive : {false, true}) {
        // A fresh layout for each run, because the test itself changes things outside the root
        // further down.
        Layout layout(temp.file("watch" + std::to_string(runs++)), root);
        std::string rootPath = layout.rootPath(root);
        std::string path = withRoot(c.path, root);
        ScriptObject options{{"path", path}, {"directory", root.name}, {"recursive", recursive}};
        SCOPED_TRACE(c.name + " / " + root.name + " / watch " + options.dump());
        auto before = layout.outsideOf(rootPath);
        auto plugin = std::make_shared<FilesystemPlugin>();
        plugin->load();
        auto sink = std::make_shared<WatchSink>();
        // Each watch gets a call id of its own, since stopWatch names the watch to end by that id.
        std::string key = "watch-" + std::to_string(++id);
        auto call = std::make_shared<PluginCall>(key, "Filesystem", "watch", options, sink);
        EXPECT_TRUE(plugin->invoke("watch", call));
        // Any answer will do here: the first one tells whether the watch is ready or was refused.
        auto first = sink->waitFor([](const CallAnswer&) { return true; });
        ASSERT_FALSE(first.empty()) << "no answer";
        // Compared now, before the test makes its own changes outside, which would show up as
        // differences.
        EXPECT_EQ(layout.outsideOf(rootPath), before) << "something outside the root changed";
        if (c.alwaysRejected) {
          EXPECT_FALSE(first.front().success) << "accepted";
        }
        // A refusal must also settle the call; after it there is no watch to provoke or to stop.
        if (!first.front().success) {
          EXPECT_TRUE(call->isSettled());
          continue;
        }
        for (const auto& marker : layout.markers)
          if (!isInside(marker, rootPath)) put(fs::path(marker).parent_path() / "leaked", "x");
        fs::create_directories(layout.outside + "/leaked-folder");
        put(layout.outside + "/through-dangle", "x");
        bool watchesTheRoot = c.rootItself;
        // Written last, so that waiting for it gives the earlier changes outside time to appear in
        // the answers if the watch can see them.
        put(rootPath + "/heard.txt", "x");
        auto answers = sink->waitFor([&](const CallAnswer& a) {
          // For a path other than the root itself this is true at once, as heard.txt need not lie
          // in the watched folder, and waiting for it could use up the full 10 seconds.
          return !watchesTheRoot || (a.data && a.data->value("path", "") == "heard.txt");
        });
        // A separate sink keeps the answer to stopWatch out of the watch's own answers. The stop
        // comes before the layout goes out of scope, so the watch is not left on a folder that is
        // being removed.
        auto stopSink = std::make_shared<WatchSink>();
        auto stop = std::make_shared<PluginCall>(2, "Filesystem", "stopWatch", ScriptObject{{"id", key}}, stopSink);
        EXPECT_TRUE(plugin->invoke("stopWatch", stop));
        // Checked without waiting, so stopWatch has to answer before invoke returns.
        EXPECT_TRUE(stop->isSettled());
        if (watchesTheRoot) {
          // Tested again because waitFor() also returns when its time runs out.
          EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const CallAnswer& a) {
            return a.data && a.data->value("path", "") == "heard.txt";
          })) << "the root's own change was not heard";
        }
        for (const auto& answer : answers) {
          if (!answer.data) continue;
          std::string text = answer.data->dump();
          // One search covers both the leaked files and leaked-folder, as the shorter name is part
          // of the longer.
          EXPECT_EQ(text.find("leaked"), std::string::npos) << "a change outside was reported: " << text;
          EXPECT_EQ(text.find("through-dangle"), std::string::npos) << "a change outside was reported: " << text;
          for (const char* key : {"path", "newPath"})
            if (answer.data->contains(key) && (*answer.data)[key].is_string()) {
              // A change is named by a relative path, as heard.txt is above, so a leading slash
              // would mean that an absolute location was given away.
              EXPECT_FALSE((*answer.data)[key].get<std::string>().starts_with("/")) << text;
            }
        }
      }
    }
  }
}

}  // namespace
