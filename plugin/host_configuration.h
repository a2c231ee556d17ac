// The host's configuration as plugins see it: whether the web view scrolls,
// its optional background colour, and where the container's cookies live.
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/color.h"

struct HostConfiguration {
  bool scrollingEnabled = true;
  std::optional<uikit::Color> backgroundColor;
  // Folder of the app container; the cookie store lives in its Library/.
  std::string containerPath;
};
