// The main queue on GLib's default main context, on the real clock: what the
// desktop host and the real-clock headless host run.
#pragma once

#include <atomic>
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
  // Makes the calling thread the queue's; it waits briefly for the answers
  // of work it hands to serial queues.
  void bindToCurrentThread();
  // On the queue's thread, at a point where its tasks may run (a handler
  // of the loop, not inside a task): waits briefly for work it handed to
  // serial queues to finish, then runs the tasks queued by then.
  static void runAnswersDueSoon();
  // Runs the default context until quit().
  void run();
  void quit();

 private:
  // Read by any thread that asks isCurrent(), the headless input thread among
  // them, while run() binds it.
  std::atomic<std::thread::id> thread_;
  void* loop_;  // GMainLoop, kept opaque so callers need no GLib headers
};

}  // namespace dispatch
