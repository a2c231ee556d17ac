// Process entry: the host reads its flags and installs its loop, then UIKit
// runs the application with AppDelegate.
#include "app/app_classes.h"
#include "host/host_launcher.h"
#include "platform/uikit/application.h"

int main(int argc, char** argv) {
  registerAppClasses();
  if (int status = configureHost(argc, argv); status >= 0) return status;
  uikit::UIApplicationMain(argc, argv, std::nullopt, "AppDelegate");
  return hostExitStatus();
}
