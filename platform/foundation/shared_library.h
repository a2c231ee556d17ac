// A shared library opened at run time, for code that needs it only on some
// paths: a start that never takes them neither maps it nor binds its
// symbols. Users open it where first needed and keep the functions they
// look up in a function-local static (thread-safe, looked up once).
#pragma once

namespace foundation {

class SharedLibrary {
 public:
  // Opens `soname` ("libcrypto.so.3"), or the one already in the process.
  // The libraries are dependencies of the package, so a missing one stops
  // the process, saying which.
  explicit SharedLibrary(const char* soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function `name` of the library or of one it depends on; a missing
  // one stops the process, saying which. The library is never closed, so
  // the function stays valid for the life of the process.
  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }
  void* symbol(const char* name) const;

 private:
  const char* soname_;
  void* handle_;
};

}  // namespace foundation
