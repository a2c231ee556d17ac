// normalizeURL on any URL text that parses: the result parses back to
// itself, keeps the scheme, is a fixed point, and has no run of slashes left
// except right after a colon (the look-behind spares every colon, not only
// the scheme's).
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/container.h"

using fuzzing::check;

namespace {

struct World {
  fuzzing::HostileLayout layout;
  YRLFILEManager manager;
  World() { check(foundation::Container::setRoot(layout.container()), "container"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto url = foundation::URL::parse(text);
  if (!url) return 0;
  auto once = w.manager.normalizeURL(*url);
  auto twice = w.manager.normalizeURL(once);
  check(once.scheme() == url->scheme(), "normalizeURL changed the scheme");
  check(twice == once, "normalizeURL is not a fixed point");
  auto parsed = foundation::URL::parse(once.absoluteString());
  check(parsed.has_value() && *parsed == once, "a normalised URL does not parse back to itself");
  // Runs of slashes survive only right after a colon, as "//" or ":///".
  const std::string& s = once.absoluteString();
  for (size_t i = s.find("//"); i != std::string::npos; i = s.find("//", i)) {
    size_t run = s.find_first_not_of('/', i);
    if (run == std::string::npos) run = s.size();
    check(i > 0 && s[i - 1] == ':' && run - i <= 3, "a run of slashes is left after normalising");
    i = run;
  }
  w.layout.verifyUntouched();
  return 0;
}
