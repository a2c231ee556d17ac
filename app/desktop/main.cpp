// Process entry of the desktop host, which hybrid-app runs for every start
// without --headless: the same flags, the same delegates, a window.
#include <malloc.h>

#include <csignal>
#include <cstdlib>

#include "app/app_classes.h"
#include "host/desktop/desktop_host.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // as in hybrid-app: a write past the size limit is an error, not death
  // A few allocator arenas, not eight per core: each thread that allocates
  // (a download's transfer and its progress queue among them) would otherwise
  // keep an arena of its own, about 100 kB each. MALLOC_ARENA_MAX still rules.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 4);
  registerAppClasses();
  if (int status = configureDesktopHost(argc, argv); status >= 0) return status;
  return uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
}
