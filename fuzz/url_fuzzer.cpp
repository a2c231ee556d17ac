// URL texts from the page: a parsed URL's text parses again to the same
// URL, and a file URL made from a path gives that path back.
// The filesystem library's URL helpers (normalizeURL, and getFileURL over
// fuzzing::HostileLayout) get their own *_fuzzer.cpp beside this one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/foundation/url.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  if (auto url = foundation::URL::parse(text)) {
    auto again = foundation::URL::parse(url->absoluteString());
    check(again.has_value(), "a parsed URL's text does not parse");
    check(*again == *url && again->scheme() == url->scheme() && again->host() == url->host(),
          "a parsed URL's text parses differently");
    check(again->urlPath() == url->urlPath(), "urlPath differs after reparsing");
    (void)url->isFileURL();
  }

  if (text.starts_with('/') && text.find('\0') == std::string::npos) {
    for (bool directory : {false, true}) {
      auto file = foundation::URL::fileURLWithPath(text, directory);
      check(file.isFileURL(), "fileURLWithPath gives no file URL");
      auto parsed = foundation::URL::parse(file.absoluteString());
      check(parsed.has_value(), "a file URL's text does not parse");
      std::string path = parsed->urlPath();
      std::string want = directory && !text.ends_with('/') ? text + "/" : text;
      check(path == want, "a file URL does not give its path back");
    }
  }
  return 0;
}
