/*
 * Keeps one entry per id from add() to remove(), through waiting, being started and running, so
 * that a cancel can reach a download in each stage. The flag's pointer tells downloads apart when
 * an id is used again: setWithdraw(), started() and remove() leave an entry with another flag
 * alone. Answers, withdrawals and task cancels run outside the mutex, since they may come back
 * into the registry.
 */
#include "plugins/filesystem/download_registry.h"

#include "platform/dispatch/mutex.h"

bool DownloadRegistry::add(const std::string& id, const CancelFlag& cancelled) {
  dispatch::MutexLock lock(mutex_);
  return entries_.try_emplace(id, Entry{cancelled, {}, {}, false, {}}).second;
}

void DownloadRegistry::setWithdraw(const std::string& id, const CancelFlag& cancelled, Withdraw withdraw) {
  dispatch::MutexLock lock(mutex_);
  // A job can run inside DownloadGate::enqueue(), before its ticket is known; started() has then
  // come first, and the late withdraw is dropped.
  if (auto it = entries_.find(id); it != entries_.end() && it->second.cancelled == cancelled && !it->second.started)
    it->second.withdraw = std::move(withdraw);
}

void DownloadRegistry::started(const std::string& id, const CancelFlag& cancelled,
                               const std::shared_ptr<foundation::URLSessionDownloadTask>& task) {
  {
    dispatch::MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.cancelled != cancelled) return;
    it->second.task = task;
    it->second.started = true;
    it->second.withdraw = nullptr;
  }
  // A cancel that came while it was being started found no task to end.
  if (cancelled->load()) task->cancel();
}

std::vector<DownloadRegistry::CancelAnswer> DownloadRegistry::remove(const std::string& id,
                                                                     const CancelFlag& cancelled) {
  std::vector<CancelAnswer> answers;
  dispatch::MutexLock lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end() && it->second.cancelled == cancelled) {
    answers = std::move(it->second.waitingCancels);
    entries_.erase(it);
  }
  return answers;
}

void DownloadRegistry::cancel(const std::string& id, CancelAnswer answer) {
  std::shared_ptr<foundation::URLSessionDownloadTask> task;
  Withdraw withdraw;
  CancelFlag flag;
  {
    dispatch::MutexLock lock(mutex_);
    auto it = entries_.find(id);
    // None, or one whose cancel is under way already: this cancel ends nothing.
    if (it == entries_.end() || it->second.cancelled->load()) {
      lock.unlock();
      answer(false);
      return;
    }
    // Set under the mutex that started() stores the task under: either the task is found here, or
    // started() sees the flag afterwards.
    it->second.cancelled->store(true);
    it->second.waitingCancels.push_back(std::move(answer));
    task = it->second.task.lock();
    withdraw = it->second.withdraw;
    flag = it->second.cancelled;
  }
  if (task) {
    task->cancel();
  } else if (withdraw && withdraw()) {
    // The answer stored above comes back from remove(), and is given only once the id is free.
    for (auto& waiting : remove(id, flag)) waiting(true);
  }
  // Otherwise it is being started: started() ends it.
}
