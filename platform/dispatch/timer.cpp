/*
 * Runs work on the main queue after a delay, in two independent ways. A Timer has one task queued
 * at a time and, when repeating, queues the next from inside the last. Delayed performs store
 * their task handles in a map by target, under a mutex, so that one call can cancel them together.
 */
#include "platform/dispatch/timer.h"

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"

namespace dispatch {

Timer::Timer(double interval, bool repeats, std::function<void(Timer&)> block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, std::function<void(Timer&)> block) {
  std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(block)));
  timer->arm();
  return timer;
}

void Timer::arm() {
  // The run loop retains a scheduled timer until it is invalidated.
  auto self = shared_from_this();
  pending_ = mainQueue().asyncAfter(interval_, [self] {
    if (!self->valid_) return;
    // Cleared before the block runs, so a one-shot timer already reports itself invalid inside its
    // own block.
    if (!self->repeats_) self->valid_ = false;
    self->block_(*self);
    // The next delay starts after the block returns: a 1 s timer whose block takes 0.2 s fires
    // about every 1.2 s.
    if (self->repeats_ && self->valid_) self->arm();
    // Dropped only once the call has returned, as a function must not be destroyed while it runs.
    // This also frees whatever the block captured.
    if (!self->valid_) self->block_ = nullptr;
  });
}

void Timer::invalidate() {
  valid_ = false;
  pending_.cancel();
}

namespace {
dispatch::Mutex performMutex;
std::unordered_map<const void*, std::vector<TaskHandle>>& performRequests() REQUIRES(performMutex) {
  static std::unordered_map<const void*, std::vector<TaskHandle>> map;
  return map;
}
}  // namespace

void performAfterDelay(const void* target, double delay, Task task) {
  auto handle = mainQueue().asyncAfter(delay, std::move(task));
  dispatch::MutexLock lock(performMutex);
  auto& list = performRequests()[target];
  list.push_back(handle);
}

void cancelPreviousPerformRequests(const void* target) {
  std::vector<TaskHandle> handles;
  {
    dispatch::MutexLock lock(performMutex);
    auto it = performRequests().find(target);
    if (it == performRequests().end()) return;
    handles = std::move(it->second);
    performRequests().erase(it);
  }
  // Cancelled after the lock is released, so performMutex is not held during cancel().
  for (auto& h : handles) h.cancel();
}

}  // namespace dispatch
