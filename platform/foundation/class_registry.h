// Creates objects from class names, as the runtime does when UIKit is given a
// delegate class name in text.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/mutex.h"

namespace foundation {

class ClassRegistry {
 public:
  static ClassRegistry& shared() {
    static ClassRegistry registry;
    return registry;
  }

  // Registers T under `name`, creatable as a Base.
  template <class Base, class T>
  void registerClass(const std::string& name) {
    dispatch::MutexLock lock(mutex_);
    factories_[name] = [] { return std::any(std::shared_ptr<Base>(std::make_shared<T>())); };
  }

  // A new instance, or nullptr when the name is unknown or not a Base.
  template <class Base>
  std::shared_ptr<Base> create(const std::string& name) const {
    std::function<std::any()> factory;
    {
      dispatch::MutexLock lock(mutex_);
      auto it = factories_.find(name);
      if (it == factories_.end()) return nullptr;
      factory = it->second;
    }
    auto value = factory();
    if (auto* p = std::any_cast<std::shared_ptr<Base>>(&value)) return *p;
    return nullptr;
  }

 private:
  mutable dispatch::Mutex mutex_;
  std::map<std::string, std::function<std::any()>> factories_ GUARDED_BY(mutex_);
};

}  // namespace foundation
