/*
 * Loads a library and looks up its symbols by name; either failure prints a message and aborts, so
 * callers get no null to check.
 */
#include "platform/foundation/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace foundation {

// The name is kept as a pointer, not copied, so the string must outlive the object.
SharedLibrary::SharedLibrary(const char* soname) : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "cannot load %s: %s\n", soname, why ? why : "unknown error");
    std::abort();
  }
}

void* SharedLibrary::symbol(const char* name) const {
  void* found = ::dlsym(handle_, name);
  if (!found) {
    std::fprintf(stderr, "%s lacks %s\n", soname_, name);
    std::abort();
  }
  return found;
}

}  // namespace foundation
