// The checks a request passes before the URL session hands any of it to
// libcurl, which sends method and header text as given. Used by the session
// for the first request and for the cookie header of every redirect.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url_session.h"

namespace foundation {

// The error the request ends with instead of being sent, or nothing when it
// may go out: a CR or LF in a header would let the page add headers or whole
// requests of its own.
[[nodiscard]] std::optional<Error> refuseUnsafeRequest(const URLRequest& request);

}  // namespace foundation
