#include "app/host_launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/headless/headless_host.h"
#include "host/host_flags.h"
#include "platform/foundation/log.h"

namespace {

// Runs `hybrid-app-desktop` beside this executable with the same arguments.
// The desktop twin beside the running binary: hybrid-app-desktop for
// hybrid-app, myapp-desktop for an app built with its own plugins.
int execDesktop(char** argv) {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "hybrid-app";
  std::string desktop = executableDir() + "/" + self.substr(self.rfind('/') + 1) + "-desktop";
  if (::access(desktop.c_str(), X_OK) != 0)
    return failUsage("this build has no desktop host (" + desktop +
                     "; install the WebKitGTK packages: scripts/deps.sh --desktop), or use --headless");
  ::execv(desktop.c_str(), argv);
  std::fprintf(stderr, "hybrid-app: cannot start %s: %s\n", desktop.c_str(), std::strerror(errno));
  return kExitFailed;
}
}  // namespace

int configureHost(int argc, char** argv) {
  auto flags = readHostFlags(argc, argv);
  if (!flags) return flags.error();
  if (!flags->headless) return execDesktop(argv);
  if (flags->log == LogLevel::none) foundation::setLogSink([](const std::string&) {}, true);
  auto app = prepareApp(*flags);
  if (!app) return app.error();
  installHeadlessHost(HeadlessOptions{flags->virtualClock});
  return -1;
}
