// The class runtime: classes registered by name with instance methods whose
// implementations can be read, replaced and added at run time, for every
// instance of the process at once. Classes live for the whole process.
// Thread-safe; implementations are immutable once made.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace runtime {

class Class;

// A method implementation: a type-erased function of a fixed signature.
// Identity matters (a saved implementation can be put back), so it is shared.
class Implementation {
 public:
  template <class Sig>
  explicit Implementation(std::function<Sig> fn) : fn_(std::move(fn)) {}
  // The function when it has signature `Sig`, else nullptr.
  template <class Sig>
  const std::function<Sig>* as() const {
    return std::any_cast<std::function<Sig>>(&fn_);
  }

 private:
  std::any fn_;
};
using IMP = std::shared_ptr<const Implementation>;

template <class Sig, class F>
IMP implementationWithBlock(F&& block) {
  return std::make_shared<const Implementation>(std::function<Sig>(std::forward<F>(block)));
}

// A method found on a class (possibly inherited): the class that defines it
// and its selector.
struct Method {
  Class* owner = nullptr;
  std::string selector;
};

// Registers a class under `name` (idempotent: an existing class is returned
// as it is). `superclass` may be null.
Class* registerClass(const std::string& name, Class* superclass = nullptr);
// The class named `name`, or nullptr.
Class* getClass(const std::string& name);
std::string className(const Class* cls);
Class* superclassOf(const Class* cls);

// The instance method `selector` of `cls` or of its nearest superclass that
// defines it.
std::optional<Method> getInstanceMethod(Class* cls, const std::string& selector);
IMP getImplementation(const Method& method);
// Installs `imp` for the method and returns the implementation it had.
IMP setImplementation(const Method& method, IMP imp);
// Adds `selector` to `cls` itself; false (and no change) when `cls` already
// defines it. An inherited method is overridden, not changed.
bool addMethod(Class* cls, const std::string& selector, IMP imp);
// The implementation an instance of `cls` runs for `selector` now, or null.
IMP methodImplementation(Class* cls, const std::string& selector);
bool respondsToSelector(Class* cls, const std::string& selector);

// Runs the current implementation of `selector` for an instance of class
// `name`; absent when the class or method is missing or has another
// signature.
template <class R, class... Args>
std::optional<R> send(const std::string& name, const std::string& selector, const void* self, Args... args) {
  auto imp = methodImplementation(getClass(name), selector);
  if (!imp) return std::nullopt;
  auto* fn = imp->as<R(const void*, Args...)>();
  if (!fn || !*fn) return std::nullopt;
  return (*fn)(self, args...);
}

}  // namespace runtime
