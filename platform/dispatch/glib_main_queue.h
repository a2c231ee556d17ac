// The main queue on GLib's default main context, on the real clock: what the
// desktop host and the real-clock headless host run.
#pragma once

#include <thread>

#include "platform/dispatch/queue.h"

namespace dispatch {

class GLibMainQueue final : public DispatchQueue {
 public:
  GLibMainQueue();
  ~GLibMainQueue() override;
  GLibMainQueue(const GLibMainQueue&) = delete;
  GLibMainQueue& operator=(const GLibMainQueue&) = delete;
  void async(Task task) override;
  TaskHandle asyncAfter(double seconds, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override;
  void bindToCurrentThread() { thread_ = std::this_thread::get_id(); }
  // Runs the default context until quit().
  void run();
  void quit();

 private:
  std::thread::id thread_;
  void* loop_;  // GMainLoop, kept opaque so callers need no GLib headers
};

}  // namespace dispatch
