// Process entry: the host reads its flags and installs its loop, then UIKit
// runs the application with AppDelegate. Without --headless this execs the
// desktop host (app/desktop/main.cpp).
#include <malloc.h>

#include <csignal>
#include <cstdlib>

#include "app/app_classes.h"
#include "app/host_launcher.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past RLIMIT_FSIZE fails with EFBIG instead of killing the host
  // A few allocator arenas, not eight per core: each thread that allocates
  // (a download's transfer and its progress queue among them) would otherwise
  // keep an arena of its own, about 100 kB each. MALLOC_ARENA_MAX still rules.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 4);
  registerAppClasses();
  if (int status = configureHost(argc, argv); status >= 0) return status;
  // The host's status (a failed tour, the page's own exit code) is the
  // process's.
  return uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
}
