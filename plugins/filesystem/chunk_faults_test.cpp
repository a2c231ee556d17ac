// "readFileInChunks" when the file changes under it between two chunks:
// removed, cut short, or replaced. The stream keeps to the file it opened (or
// ends early at its new end) and always ends with exactly one final answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "plugins/filesystem/filesystem_test_fixture.h"

namespace {

// Runs `between` once, right after the first chunk arrived.
class MeddlingSink final : public CallSink {
 public:
  explicit MeddlingSink(std::function<void()> between) : between_(std::move(between)) {}
  void deliver(const PluginCall&, const CallAnswer& answer) override {
    answers.push_back(answer);
    if (answers.size() == 1 && between_) between_();
  }
  bool accepting() const override { return true; }
  std::vector<CallAnswer> answers;

 private:
  std::function<void()> between_;
};

class ChunkFaults : public FilesystemPluginTest {};

TEST_F(ChunkFaults, AFileChangedBetweenTwoChunksEndsTheStreamCleanly) {
  const std::string contents = "0123456789abcdefghij";
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> between;
    std::string expected;  // all chunk text together
  };
  for (const auto& c : std::vector<Case>{
           {"removed", [](const std::string& p) { std::filesystem::remove(p); }, contents},
           {"replaced",
            [&](const std::string& p) {
              std::filesystem::remove(p);
              std::ofstream(p) << "other";
            },
            contents},
           {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 6), 0); }, "012345"},
       }) {
    SCOPED_TRACE(c.name);
    write("Documents/chunks.txt", contents);
    std::string path = container + "/Documents/chunks.txt";
    auto sink = std::make_shared<MeddlingSink>([&] { c.between(path); });
    ScriptObject options{{"path", "chunks.txt"}, {"directory", "DOCUMENTS"}, {"encoding", "utf8"}, {"chunkSize", 3}};
    auto call = std::make_shared<PluginCall>(1, "Filesystem", "readFileInChunks", options, sink);
    ASSERT_TRUE(plugin->invoke("readFileInChunks", call));
    ASSERT_TRUE(call->isSettled());
    ASSERT_GT(sink->answers.size(), 1u) << "no chunk arrived";
    std::string joined;
    for (size_t i = 0; i + 1 < sink->answers.size(); ++i) {
      ASSERT_TRUE(sink->answers[i].success) << sink->answers[i].message;
      joined += sink->answers[i].data.value()["data"].get<std::string>();
    }
    const auto& last = sink->answers.back();
    if (last.success) {
      EXPECT_EQ(last.data.value()["data"], "");
      EXPECT_EQ(joined, c.expected);
    } else {
      EXPECT_FALSE(last.message.empty());
      EXPECT_TRUE(last.code.value_or("").starts_with("ZR-PLUG-FILE-"));
    }
    // The plugin goes on serving.
    EXPECT_TRUE(resolved("getUri", {{"path", "x"}, {"directory", "DOCUMENTS"}}).contains("uri"));
  }
}

}  // namespace
