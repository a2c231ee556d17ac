// libcurl's two functions with a variable argument list, forwarded to the
// library loaded on first use. They are defined here without libcurl's own
// declarations, whose enum-typed last parameter cannot start a variable
// argument list in C++; an int is passed the same way.
#include <curl/system.h>

#include <cstdarg>

#include "platform/foundation/curl_on_demand.h"

namespace {

// libcurl's option numbers: the range says what the one argument is
// (checked against libcurl's header in curl_on_demand.cpp).
constexpr int kObjectPointOptions = 10000;
constexpr int kFunctionPointOptions = 20000;
constexpr int kOffsetOptions = 30000;
constexpr int kBlobOptions = 40000;

using SetOption = int (*)(void*, int, ...);
using GetInfo = int (*)(void*, int, ...);

}  // namespace

// The argument is read as what the option takes and passed on as that.
extern "C" int curl_easy_setopt(void* handle, int option, ...) {
  static const auto target = reinterpret_cast<SetOption>(foundation::curlSymbol("curl_easy_setopt"));
  std::va_list arguments;
  va_start(arguments, option);
  int result;
  if (option < kObjectPointOptions)
    result = target(handle, option, va_arg(arguments, long));
  else if (option < kFunctionPointOptions)
    result = target(handle, option, va_arg(arguments, void*));
  else if (option < kOffsetOptions)
    result = target(handle, option, va_arg(arguments, void (*)()));
  else if (option < kBlobOptions)
    result = target(handle, option, va_arg(arguments, curl_off_t));
  else
    result = target(handle, option, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

// Every piece of information is answered through a pointer.
extern "C" int curl_easy_getinfo(void* handle, int info, ...) {
  static const auto target = reinterpret_cast<GetInfo>(foundation::curlSymbol("curl_easy_getinfo"));
  std::va_list arguments;
  va_start(arguments, info);
  void* answer = va_arg(arguments, void*);
  va_end(arguments);
  return target(handle, info, answer);
}
