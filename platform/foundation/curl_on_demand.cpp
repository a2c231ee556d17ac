// libcurl, loaded the first time the URL session stand-in calls into it.
// Linking it directly maps it and some twenty libraries it needs (TLS, SSH,
// LDAP, Kerberos, ...) and binds every symbol before main, in every start of
// a host that may never fetch anything. These definitions take libcurl's own
// names, so the session's code calls libcurl as usual; each looks its target
// up once. The two functions with a variable argument list are in
// curl_on_demand_options.cpp.
#define CURL_DISABLE_TYPECHECK
#include "platform/foundation/curl_on_demand.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* library() {
  static void* handle = [] {
    void* opened = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
      std::fprintf(stderr, "cannot load libcurl: %s\n", ::dlerror());
      std::abort();
    }
    return opened;
  }();
  return handle;
}

template <typename Function>
Function resolve(const char* name) {
  return reinterpret_cast<Function>(foundation::curlSymbol(name));
}

}  // namespace

void* foundation::curlSymbol(const char* name) {
  void* found = ::dlsym(library(), name);
  if (!found) {
    std::fprintf(stderr, "libcurl lacks %s\n", name);
    std::abort();
  }
  return found;
}

// curl_on_demand_options.cpp reads the option's type from these ranges.
static_assert(CURLOPTTYPE_LONG == 0 && CURLOPTTYPE_OBJECTPOINT == 10000 && CURLOPTTYPE_FUNCTIONPOINT == 20000 &&
              CURLOPTTYPE_OFF_T == 30000 && CURLOPTTYPE_BLOB == 40000);

// One forwarding definition per function the stand-in uses; the target is
// looked up on the first call (a function-local static, so thread-safe).
#define CURL_FORWARD(Return, name, Params, Args)                 \
  extern "C" Return name Params {                                \
    static const auto target = resolve<Return(*) Params>(#name); \
    return target Args;                                          \
  }

CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
CURL_FORWARD(CURL*, curl_easy_init, (), ())
CURL_FORWARD(void, curl_easy_cleanup, (CURL * handle), (handle))
CURL_FORWARD(void, curl_easy_reset, (CURL * handle), (handle))
CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * handle), (handle))
CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
CURL_FORWARD(void, curl_free, (void* pointer), (pointer))
CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text), (list, text))
CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist * list), (list))
CURL_FORWARD(CURLU*, curl_url, (), ())
CURL_FORWARD(void, curl_url_cleanup, (CURLU * handle), (handle))
CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
             (handle, what, part, flags))
CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
             (handle, what, part, flags))
CURL_FORWARD(CURLM*, curl_multi_init, (), ())
CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle))
CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle))
CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
CURL_FORWARD(CURLMcode, curl_multi_poll,
             (CURLM * multi, struct curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready),
             (multi, extra, count, timeoutMs, ready))
CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
CURL_FORWARD(CURLMcode, curl_multi_timeout, (CURLM * multi, long* timeoutMs), (multi, timeoutMs))
CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * handle), (handle))
CURL_FORWARD(void, curl_mime_free, (curl_mime * mime), (mime))
CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime))
CURL_FORWARD(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name), (part, name))
CURL_FORWARD(CURLcode, curl_mime_filename, (curl_mimepart * part, const char* name), (part, name))
CURL_FORWARD(CURLcode, curl_mime_type, (curl_mimepart * part, const char* type), (part, type))
CURL_FORWARD(CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t size), (part, data, size))
CURL_FORWARD(CURLcode, curl_mime_data_cb,
             (curl_mimepart * part, curl_off_t size, curl_read_callback read, curl_seek_callback seek,
              curl_free_callback release, void* user),
             (part, size, read, seek, release, user))

#undef CURL_FORWARD
