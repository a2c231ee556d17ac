/*
 * Keeps a list of observers and hands each posted notification to those whose name and sender
 * match. One mutex guards the list, but blocks run outside it, from a copy of the matching
 * entries. Each entry shares its removed flag with its copies, so a removal also reaches
 * deliveries that are queued or next in turn but not yet begun.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

#include "platform/dispatch/mutex.h"

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, const void* sender,
                                              std::shared_ptr<dispatch::DispatchQueue> queue, NotificationBlock block) {
  dispatch::MutexLock lock(mutex_);
  uint64_t id = nextId_++;
  entries_.push_back(Entry{id, nullptr, name, sender, std::move(queue),
                           std::make_shared<NotificationBlock>(std::move(block)),
                           std::make_shared<std::atomic<bool>>(false)});
  return ObserverToken(id);
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const void* sender,
                                     NotificationBlock block) {
  dispatch::MutexLock lock(mutex_);
  entries_.push_back(Entry{nextId_++, observer, name, sender, nullptr,
                           std::make_shared<NotificationBlock>(std::move(block)),
                           std::make_shared<std::atomic<bool>>(false)});
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
  dispatch::MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    // Both kinds of entry draw ids from the same counter, but a token matches only those without
    // an observer pointer.
    if (e.observer == nullptr && e.id == token.id()) {
      e.removed->store(true);
      return true;
    }
    return false;
  });
}

void NotificationCenter::removeObserver(const void* observer) {
  // Entries added for a token store a null observer, so a null here would match and remove them
  // all.
  if (!observer) return;
  dispatch::MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.observer == observer) {
      e.removed->store(true);
      return true;
    }
    return false;
  });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* sender) {
  if (!observer) return;
  dispatch::MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    // A null sender matches any; a given one leaves entries registered for all senders in place.
    // The name must match exactly.
    if (e.observer == observer && e.name == name && (sender == nullptr || e.sender == sender)) {
      e.removed->store(true);
      return true;
    }
    return false;
  });
}

size_t NotificationCenter::observerCount(const void* observer, const std::string& name) const {
  dispatch::MutexLock lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return observer && e.observer == observer && e.name == name;
  }));
}

void NotificationCenter::post(const std::string& name, Any object, Dictionary userInfo, const void* senderIdentity) {
  std::vector<Entry> matching;
  {
    // Holding the lock only while copying lets a block add or remove observers, or post again,
    // without meeting this lock.
    dispatch::MutexLock lock(mutex_);
    for (const auto& e : entries_) {
      if (e.name == name && (e.sender == nullptr || e.sender == senderIdentity)) matching.push_back(e);
    }
  }
  auto note = std::make_shared<Notification>(Notification{name, std::move(object), std::move(userInfo)});
  for (auto& e : matching) {
    // With no queue, or when already on it, the block runs here before post returns; otherwise it
    // is queued and may run later.
    if (e.queue && !e.queue->isCurrent()) {
      e.queue->async([block = e.block, removed = e.removed, note] {
        // Checked when the block is about to run, since the observer may have been removed while
        // it waited; a call already started isn't stopped.
        if (!removed->load()) (*block)(*note);
      });
    } else if (!e.removed->load()) {
      (*e.block)(*note);
    }
  }
}

size_t NotificationCenter::observerCount() const {
  dispatch::MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace foundation
