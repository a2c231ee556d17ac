// The redirect rules of the URL session as pure functions, apart from the
// transfer loop that applies them: which statuses redirect, and how a hop
// changes the method and body, as the platform's URL loading does.
#pragma once

#include <string>

namespace foundation {

// 301, 302, 303, 307 and 308 (with a Location) go on to the next hop.
bool isRedirectStatus(long status);

// The next hop's method, and whether the body and its content headers are
// dropped: a 303 (but for HEAD), and a 301 or 302 answering a POST, go on as
// GET without the body; every other redirect keeps method and body.
struct RedirectRewrite {
  std::string method;
  bool dropsBody = false;
  bool operator==(const RedirectRewrite&) const = default;
};
RedirectRewrite redirectRewrite(long status, const std::string& method);

}  // namespace foundation
