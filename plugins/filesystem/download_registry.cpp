/*
 * Keeps the running downloads by id, each with a weak reference to its task and a flag shared with
 * its completion handler. One mutex guards the map, and the task itself is cancelled outside it.
 */
#include "plugins/filesystem/download_registry.h"

bool DownloadRegistry::add(const std::string& id, const std::shared_ptr<foundation::URLSessionDownloadTask>& task,
                           const CancelFlag& cancelled) {
  std::lock_guard lock(mutex_);
  // When the id is taken, try_emplace leaves the running download's entry as it was.
  return running_.try_emplace(id, Entry{task, cancelled}).second;
}

void DownloadRegistry::remove(const std::string& id, const CancelFlag& cancelled) {
  std::lock_guard lock(mutex_);
  // The flag's pointer tells downloads apart: a late removal by an earlier holder of the id must
  // not drop the newer entry.
  if (auto it = running_.find(id); it != running_.end() && it->second.cancelled == cancelled) running_.erase(it);
}

bool DownloadRegistry::cancel(const std::string& id) {
  std::shared_ptr<foundation::URLSessionDownloadTask> task;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return false;
    task = it->second.task.lock();
    if (!task) return false;
    // Set before the task is cancelled, so a handler that the cancel sets off already finds it
    // true.
    it->second.cancelled->store(true);
  }
  // Called after the lock is released, since a completion handler running at once would enter
  // remove and need the same mutex, which is not recursive.
  task->cancel();
  return true;
}
