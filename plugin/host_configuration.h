// The host's configuration as plugins see it: whether the web view scrolls,
// its optional background colour, where the container's cookies live, and
// what the app's pages may do.
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/color.h"
#include "plugin/capabilities.h"

struct HostConfiguration {
  bool scrollingEnabled = true;
  std::optional<uikit::Color> backgroundColor;
  // Folder of the app container; the cookie store lives in its Library/.
  std::string containerPath;
  Capabilities capabilities;
};
