// Process entry of the desktop host, which hybrid-app runs for every start
// without --headless: the same flags, the same delegates, a window.
#include <csignal>

#include "app/app_classes.h"
#include "host/desktop/desktop_host.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // as in hybrid-app: a write past the size limit is an error, not death
  registerAppClasses();
  if (int status = configureDesktopHost(argc, argv); status >= 0) return status;
  return uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
}
