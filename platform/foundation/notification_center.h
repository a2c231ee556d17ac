// The notification centre: block observers delivered on a queue or on the
// posting thread, selector-style observers removed all at once by observer,
// and posting with an object and user info.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace foundation {

struct Notification {
  std::string name;
  Any object;  // empty when posted without one
  Dictionary userInfo;
};

using NotificationBlock = std::function<void(const Notification&)>;

// Identifies one block observer; pass it back to removeObserver.
class ObserverToken {
 public:
  ObserverToken() = default;
  explicit ObserverToken(uint64_t id) : id_(id) {}
  uint64_t id() const { return id_; }
  bool valid() const { return id_ != 0; }
  bool operator==(const ObserverToken&) const = default;

 private:
  uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  // Block observer. `sender` filters by the identity of the posted object
  // (nullptr: any sender). `queue` null: delivered on the posting thread.
  ObserverToken addObserver(const std::string& name, const void* sender, std::shared_ptr<dispatch::DispatchQueue> queue,
                            NotificationBlock block);
  // Selector-style observer keyed by `observer`; delivered on the posting thread.
  void addObserver(const void* observer, const std::string& name, const void* sender, NotificationBlock block);

  void removeObserver(const ObserverToken& token);
  // Drops every selector-style registration of `observer`.
  void removeObserver(const void* observer);
  // Drops `observer`'s selector-style registrations for `name`; a null
  // `sender` drops them whatever sender they filter on.
  void removeObserver(const void* observer, const std::string& name, const void* sender);
  // Selector-style registrations of `observer` for `name`.
  size_t observerCount(const void* observer, const std::string& name) const;

  // `senderIdentity` is compared with the observers' sender filter.
  void post(const std::string& name, Any object = {}, Dictionary userInfo = {}, const void* senderIdentity = nullptr);

  size_t observerCount() const;

 private:
  struct Entry {
    uint64_t id;
    const void* observer;  // selector-style owner, or null for blocks
    std::string name;
    const void* sender;
    std::shared_ptr<dispatch::DispatchQueue> queue;
    std::shared_ptr<NotificationBlock> block;
    std::shared_ptr<std::atomic<bool>> removed;
  };
  mutable dispatch::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
};

}  // namespace foundation
