// A FilesystemPlugin over a fresh app container, with calls made directly and
// every answer recorded. The background queue is one the test runs by hand:
// `run` drains it after the call, so work handed off there is done by then.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/background_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/filesystem_plugin.h"
#include "tests/support/test_support.h"

// Keeps a copy of each answer in order of delivery, so a test can see a second answer as well as a
// wrong one. It has no lock and suits answers delivered on the test's own thread.
class RecordingSink final : public CallSink {
 public:
  void deliver(const PluginCall&, const CallAnswer& answer) override { answers.push_back(answer); }
  bool accepting() const override { return true; }
  std::vector<CallAnswer> answers;
};

class FilesystemPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(foundation::Container::setRoot(temp.file("Container")));
    container = std::filesystem::canonical(foundation::Container::root()).string();
    plugin = std::make_shared<FilesystemPlugin>();
    plugin->load();
    dispatch::installBackgroundQueue(background);
  }
  void TearDown() override { dispatch::installBackgroundQueue(nullptr); }

  // Every answer of one call, in order.
  std::vector<CallAnswer> run(const std::string& method, const ScriptObject& options,
                              const std::shared_ptr<FilesystemPlugin>& target = nullptr) {
    auto sink = std::make_shared<RecordingSink>();
    auto call = std::make_shared<PluginCall>(1, "Filesystem", method, options, sink);
    EXPECT_TRUE((target ? target : plugin)->invoke(method, call));
    background->drain();
    EXPECT_TRUE(call->isSettled()) << method;
    return sink->answers;
  }
  // The single answer of a promise call.
  CallAnswer one(const std::string& method, const ScriptObject& options) {
    auto answers = run(method, options);
    EXPECT_EQ(answers.size(), 1u) << method;
    return answers.empty() ? CallAnswer{} : answers.front();
  }
  ScriptObject resolved(const std::string& method, const ScriptObject& options) {
    auto answer = one(method, options);
    EXPECT_TRUE(answer.success) << method << ": " << answer.message;
    return answer.data.value_or(ScriptObject());
  }

  void write(const std::string& relative, const std::string& contents) const {
    temp.write("Container/" + relative, contents);
  }
  std::string read(const std::string& relative) const { return temp.read("Container/" + relative); }
  bool exists(const std::string& relative) const { return std::filesystem::exists(container + "/" + relative); }
  // The "file:" URL text of a container item, as the plugin reports it.
  std::string uri(const std::string& relative) const { return "file://" + container + "/" + relative; }

  testing_support::TempDir temp;
  std::string container;
  std::shared_ptr<FilesystemPlugin> plugin;
  std::shared_ptr<dispatch::ManualQueue> background = std::make_shared<dispatch::ManualQueue>(dispatch::realClock());
};
