#include "host/host_launcher.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/app_configuration.h"
#include "host/headless/headless_host.h"
#include "host/host_environment.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/uikit/screen.h"

namespace {
int exitStatus = 0;

const char* kUsage =
    "usage: hybrid-app [--headless] [--clock real|virtual] [--sandbox DIR] [--config FILE] [--device phone|pad]\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "hybrid-app: %s\n%s", message.c_str(), kUsage);
  return 2;
}
}  // namespace

int configureHost(int argc, char** argv) {
  bool virtualClock = false;
  std::string sandbox, configPath, device = "phone";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--headless") {
      // The only host in this build.
    } else if (arg == "--clock") {
      std::string v;
      if (!value(v) || (v != "real" && v != "virtual")) return fail("--clock takes real or virtual");
      virtualClock = v == "virtual";
    } else if (arg == "--sandbox") {
      if (!value(sandbox)) return fail("--sandbox takes a folder");
    } else if (arg == "--config") {
      if (!value(configPath)) return fail("--config takes a file");
    } else if (arg == "--device") {
      if (!value(device) || (device != "phone" && device != "pad")) return fail("--device takes phone or pad");
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return fail("unknown flag " + arg);
    }
  }

  auto bundle = foundation::Bundle::main();
  if (configPath.empty()) configPath = bundle->bundlePath() + "/config.json";
  auto config = AppConfiguration::load(configPath);
  if (!config) return fail(config.error());

  if (sandbox.empty()) sandbox = foundation::Container::defaultRoot(bundle->stringForKey("CFBundleIdentifier").value_or(""));
  if (!foundation::Container::setRoot(sandbox)) return fail("cannot create the app container at " + sandbox);
  config->host.containerPath = foundation::Container::root();

  uikit::Device::setProfile(device == "pad" ? uikit::DeviceProfile::pad() : uikit::DeviceProfile::phone());
  HostEnvironment::shared().setConfiguration(*config);
  installHeadlessHost(HeadlessOptions{virtualClock});
  return -1;
}

int hostExitStatus() { return exitStatus; }
