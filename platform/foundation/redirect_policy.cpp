/*
 * Decides which HTTP statuses redirect and which method the next request uses: 303 turns PUT into
 * GET, while 307 keeps POST.
 */
#include "platform/foundation/redirect_policy.h"

namespace foundation {

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectRewrite redirectRewrite(long status, const std::string& method) {
  if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST"))
    return {"GET", true};
  return {method, false};
}

}  // namespace foundation
