// A FilesystemPlugin whose answers may arrive on other threads (uploads,
// watches), optionally behind a fake bridge.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "plugins/filesystem/filesystem_test_fixture.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/waiting_sink.h"

using testing_support::WaitingSink;

class FileApiTest : public FilesystemPluginTest {
 protected:
  std::pair<PluginCallRef, std::shared_ptr<WaitingSink>> start(const std::string& method, const ScriptObject& options,
                                                               ScriptObject id = 7) {
    auto sink = std::make_shared<WaitingSink>();
    auto call = std::make_shared<PluginCall>(id, "Filesystem", method, options, sink);
    EXPECT_TRUE(target()->invoke(method, call));
    // What the call handed to the background queue (a watch's set-up) runs now.
    background->drain();
    return {call, sink};
  }
  // The final answer of an asynchronous promise call.
  CallAnswer settle(const std::string& method, const ScriptObject& options) {
    auto [call, sink] = start(method, options);
    auto answers = sink->waitFor([](const CallAnswer&) { return true; });
    EXPECT_EQ(answers.size(), 1u) << method;
    EXPECT_TRUE(call->isSettled()) << method;
    return answers.empty() ? CallAnswer{} : answers.back();
  }
  std::shared_ptr<FilesystemPlugin> target() { return bridged ? bridged : plugin; }

  std::shared_ptr<FilesystemPlugin> bridged;
  std::shared_ptr<testing_support::FakeBridge> bridge;
};
