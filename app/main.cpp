// Process entry: the host reads its flags and installs its loop, then UIKit
// runs the application with AppDelegate.
#include <csignal>

#include "app/app_classes.h"
#include "host/host_launcher.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write past RLIMIT_FSIZE fails with EFBIG instead of killing the host
  registerAppClasses();
  if (int status = configureHost(argc, argv); status >= 0) return status;
  uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
  return hostExitStatus();
}
