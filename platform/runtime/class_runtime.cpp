/*
 * Keeps one process-wide table of classes by name, each with its own methods and a link to its
 * superclass, all behind a single mutex. Inherited lookups go through definingClass, which expects
 * the caller to hold that lock, so finding a method and using it happen as one step.
 */
#include "platform/runtime/class_runtime.h"

#include <map>
#include <mutex>

#include "platform/dispatch/mutex.h"

namespace runtime {

namespace {
// Constant-initialised, so registration during static initialisation finds it ready.
constinit dispatch::Mutex runtimeMutex;
}  // namespace

class Class {
 public:
  // Set once, when the class is registered, and only read after that.
  std::string name;
  Class* superclass = nullptr;
  std::map<std::string, IMP> methods GUARDED_BY(runtimeMutex);
};

namespace {
// No entry is ever erased, so a Class pointer handed out stays valid as long as the table does.
std::map<std::string, std::unique_ptr<Class>>& classes() REQUIRES(runtimeMutex) {
  static std::map<std::string, std::unique_ptr<Class>> table;
  return table;
}
Class* definingClass(Class* cls, const std::string& selector) REQUIRES(runtimeMutex) {
  // The nearest class wins, so an override hides the base's method. A null `cls` finds nothing.
  for (auto* c = cls; c; c = c->superclass)
    if (c->methods.contains(selector)) return c;
  return nullptr;
}
}  // namespace

Class* registerClass(const std::string& name, Class* superclass) {
  dispatch::MutexLock lock(runtimeMutex);
  auto& slot = classes()[name];
  // For a name already registered, the `superclass` argument is ignored and the first one stays.
  if (!slot) {
    slot = std::make_unique<Class>();
    slot->name = name;
    slot->superclass = superclass;
  }
  return slot.get();
}

Class* getClass(const std::string& name) {
  dispatch::MutexLock lock(runtimeMutex);
  auto it = classes().find(name);
  return it == classes().end() ? nullptr : it->second.get();
}

// Needs no lock, because the name does not change after registration; the same goes for
// superclassOf.
std::string className(const Class* cls) { return cls ? cls->name : std::string(); }

Class* superclassOf(const Class* cls) { return cls ? cls->superclass : nullptr; }

std::optional<Method> getInstanceMethod(Class* cls, const std::string& selector) {
  dispatch::MutexLock lock(runtimeMutex);
  auto* owner = definingClass(cls, selector);
  if (!owner) return std::nullopt;
  // The owner is the defining class, so replacing through this Method also changes every subclass
  // that does not override it.
  return Method{owner, selector};
}

IMP getImplementation(const Method& method) {
  dispatch::MutexLock lock(runtimeMutex);
  if (!method.owner) return nullptr;
  auto it = method.owner->methods.find(method.selector);
  return it == method.owner->methods.end() ? nullptr : it->second;
}

IMP setImplementation(const Method& method, IMP imp) {
  dispatch::MutexLock lock(runtimeMutex);
  if (!method.owner) return nullptr;
  // A selector the owner lacks gets an empty slot here, so the method is added and null is
  // returned as the previous implementation.
  auto& slot = method.owner->methods[method.selector];
  auto previous = std::move(slot);
  slot = std::move(imp);
  return previous;
}

bool addMethod(Class* cls, const std::string& selector, IMP imp) {
  dispatch::MutexLock lock(runtimeMutex);
  if (!cls || cls->methods.contains(selector)) return false;
  cls->methods[selector] = std::move(imp);
  return true;
}

IMP methodImplementation(Class* cls, const std::string& selector) {
  dispatch::MutexLock lock(runtimeMutex);
  auto* owner = definingClass(cls, selector);
  // The subscript cannot insert an empty entry, since definingClass found the selector under the
  // same lock.
  return owner ? owner->methods[selector] : nullptr;
}

bool respondsToSelector(Class* cls, const std::string& selector) {
  dispatch::MutexLock lock(runtimeMutex);
  return definingClass(cls, selector) != nullptr;
}

}  // namespace runtime
