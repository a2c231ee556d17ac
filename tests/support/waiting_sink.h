// A call sink for answers that come on other threads (session queues,
// uploads, watches). It keeps every answer, and every wait is bounded, so a
// test whose answer never comes fails instead of hanging.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "plugin/plugin_call.h"

namespace testing_support {

class WaitingSink final : public CallSink {
 public:
  void deliver(const PluginCall& call, const CallAnswer& answer) override {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
    if (call.isSettled() || !answer.success) settled_ = true;
    wake_.notify_all();
  }
  bool accepting() const override { return true; }
  // How far behind the page it stands for is.
  size_t unreadBytes() const override { return unread_.load(); }
  void setUnreadBytes(size_t bytes) { unread_.store(bytes); }
  // The first answer, or nothing after 20 s.
  std::optional<CallAnswer> wait() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::seconds(20), [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  // Every answer so far, once one matches (or `limit` passed).
  std::vector<CallAnswer> waitFor(const std::function<bool(const CallAnswer&)>& match,
                                  std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] { return std::any_of(answers_.begin(), answers_.end(), match); });
    return answers_;
  }
  // Every answer so far, once the call is settled or rejected (or 20 s passed).
  std::vector<CallAnswer> waitSettled(const PluginCall& call) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(20), [&] { return settled_ || call.isSettled(); });
    return answers_;
  }
  std::vector<CallAnswer> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<CallAnswer> answers_;
  bool settled_ = false;
  std::atomic<size_t> unread_{0};
};

}  // namespace testing_support
