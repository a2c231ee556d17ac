// The cookie store's loading: any bytes as the stored file, then a lookup,
// a response's cookies and a second lookup. A store we did not write must be
// ignored and replaced, never thrown on, and what it hands out must never
// carry a line break or a NUL into a request.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/host_cookie_store.h"
#include "platform/foundation/log.h"

using fuzzing::check;

namespace {

constexpr double kNow = 1'700'000'000;

const std::string& container() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cookie-fuzz-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return folder;
}

bool safeHeader(const std::optional<std::string>& header) {
  return !header || header->find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    foundation::setLogSink([](const std::string&) {}, true);
    return true;
  }();
  (void)quiet;
  HostCookieStore store(container());
  std::filesystem::create_directories(std::filesystem::path(store.filePath()).parent_path());
  {
    std::ofstream out(store.filePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* url : {"http://a.example.com/x/y", "https://example.com/", "http://127.0.0.1:8080/"}) {
    check(safeHeader(store.cookieHeaderFor(url, kNow)), "a stored cookie carries CR, LF or NUL into a header");
    check(safeHeader(store.cookieHeaderFor(url, kNow, "https://other.test/", "POST")), "cross-site lookup");
  }
  // Whatever was there, the store takes new cookies and hands them back.
  store.store("http://a.example.com/", {"fuzz=1; Path=/"}, kNow);
  auto header = store.cookieHeaderFor("http://a.example.com/", kNow);
  check(header && header->find("fuzz=1") != std::string::npos, "the store no longer keeps cookies");
  return 0;
}
