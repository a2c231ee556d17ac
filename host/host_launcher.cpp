/*
 * Turns the command line into an installed host. configureHost() reads the flags, picks the
 * desktop or the headless host, then sets the main bundle, configuration, plugins, container and
 * device before installing it. The order matters: the bundle supplies the default paths and the
 * container's name, and the configuration is published only once it holds the container path.
 * Without a display, a desktop run replaces itself with the same program under Xvfb before any of
 * that setup.
 */
#include "host/host_launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/app_configuration.h"
#include "host/config_keys.h"
#include "host/plugin_registry.h"
#include "host/headless/headless_host.h"
#include "host/host_environment.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/uikit/screen.h"
#ifdef HYBRID_HAS_DESKTOP
#include "host/desktop/desktop_host.h"
#endif

namespace {
int exitStatus = 0;

const char* kUsage =
    "usage: hybrid-app [--headless] [--clock real|virtual] [--sandbox DIR] [--config FILE] [--device phone|pad]\n"
    "                  [--page DIR] [--screenshot FILE] [--tour] [--e2e PAGE,PAGE...] [--bundle DIR]\n";

[[maybe_unused]] std::string executableDir() {
  char buffer[4096];
  // readlink does not end its result with a NUL, so the string is built from the returned length.
  // A failure falls back to the current folder.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

[[maybe_unused]] std::string executableName() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "hybrid-app";
  std::string path(buffer, static_cast<size_t>(n));
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
  return path.substr(path.rfind('/') + 1);
}

// Empty items are dropped: "a.html,,b.html" gives two pages, and "" or "," gives none, which is
// how --e2e recognises a list without pages.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

#ifdef HYBRID_HAS_DESKTOP
// No display: run again under a virtual X server, with the self-tour and a
// screenshot unless the flags already ask for something else.
int reexecUnderXvfb(int argc, char** argv, bool tourOrTest, bool haveScreenshot) {
  // The -a option lets xvfb-run look for a free display number, and -s passes the screen size and
  // depth on to the X server. The program is named by its full path, so the rerun does not depend
  // on PATH or on how it was first called.
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1600x1440x24",
                                   executableDir() + "/" + executableName()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // A bare run gets both --tour and --screenshot. One that already asks for a screenshot gets only
  // --tour, and a tour or a page test is passed on unchanged.
  if (!tourOrTest) args.emplace_back("--tour");
  if (!haveScreenshot && !tourOrTest) {
    args.emplace_back("--screenshot");
    args.emplace_back(executableDir() + "/../screenshot.png");
  }
  std::vector<char*> raw;
  // execvp needs a null-terminated array of pointers. These point into args, which must not change
  // any more.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  std::fprintf(stderr, "hybrid-app: no display; running under Xvfb\n");
  ::execvp("xvfb-run", raw.data());
  // Reached only when execvp failed, since on success it does not return.
  std::fprintf(stderr, "hybrid-app: no display and xvfb-run cannot start (%s); try --headless\n", std::strerror(errno));
  return 1;
}
#endif

// Returns the status for bad usage, so a caller can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "hybrid-app: %s\n%s", message.c_str(), kUsage);
  return 2;
}
}  // namespace

// Returns -1 once a host is installed. Anything else is a status to exit with: 0 after the help, 2
// from fail(), 1 when Xvfb could not be started.
int configureHost(int argc, char** argv) {
  bool virtualClock = false, headless = false, tour = false;
  std::string sandbox, configPath, device = "phone", page, screenshot, e2e, bundleDir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the flag's value and moves the loop's own index past it, so the
    // value is not read again as a flag. It gives false at the end of the line. When a flag is
    // repeated, the last value stands.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--page") {
      if (!value(page)) return fail("--page takes a folder");
    } else if (arg == "--screenshot") {
      if (!value(screenshot)) return fail("--screenshot takes a file");
    } else if (arg == "--tour") {
      tour = true;
    } else if (arg == "--e2e") {
      if (!value(e2e) || splitList(e2e).empty()) return fail("--e2e takes a list of pages");
    } else if (arg == "--clock") {
      std::string v;
      if (!value(v) || (v != "real" && v != "virtual")) return fail("--clock takes real or virtual");
      virtualClock = v == "virtual";
    } else if (arg == "--sandbox") {
      if (!value(sandbox)) return fail("--sandbox takes a folder");
    } else if (arg == "--bundle") {
      // An app's own folder (Info.plist, config.json, web/) in place of the
      // runtime's: how a packaged app is itself.
      if (!value(bundleDir)) return fail("--bundle takes a folder");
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

#ifdef HYBRID_HAS_DESKTOP
  bool desktop = !headless;
  // Checked after the loop, so that --clock virtual and --headless may come in either order.
  if (desktop && virtualClock) return fail("--clock virtual needs --headless");
  if (desktop && !desktopDisplayAvailable()) return reexecUnderXvfb(argc, argv, tour || !e2e.empty(), !screenshot.empty());
#else
  (void)headless;
  bool desktop = false;
  // Without the desktop host a plain run goes headless even if --headless is not given, but flags
  // that need a window are refused instead of being ignored.
  if (!page.empty() || !screenshot.empty() || tour || !e2e.empty())
    return fail("this build has no desktop host (install the WebKitGTK packages: scripts/deps.sh --desktop)");
#endif

  if (!bundleDir.empty()) {
    if (!std::filesystem::is_regular_file(bundleDir + "/Info.plist"))
      return fail("no Info.plist in the bundle " + bundleDir);
    // The folder is made absolute, so paths built from it still hold if the working directory
    // changes.
    auto folder = std::filesystem::absolute(bundleDir).lexically_normal().string();
    foundation::Bundle::setMain(foundation::Bundle::atPath(folder));
  }
  // Must come after setMain, or the defaults below would be taken from the runtime's own bundle
  // instead of the one named by --bundle.
  auto bundle = foundation::Bundle::main();
  if (configPath.empty()) configPath = bundle->bundlePath() + "/config.json";
  auto config = AppConfiguration::load(configPath);
  if (!config) return fail(config.error());
  // Configuration and plugins are loaded before the container is created, so a bad file ends the
  // run without leaving a new folder behind.
  if (auto loaded = loadPluginLibraries(configPath); !loaded) return fail(loaded.error());
  warnAboutConfigKeys(configPath, *bundle);

  if (sandbox.empty()) sandbox = foundation::Container::defaultRoot(bundle->stringForKey("CFBundleIdentifier").value_or(""));
  if (!foundation::Container::setRoot(sandbox)) return fail("cannot create the app container at " + sandbox);
  // The path is read back from the container, not copied from the flag, and has to be filled in
  // before setConfiguration() hands the configuration on.
  config->host.containerPath = foundation::Container::root();

  uikit::Device::setProfile(device == "pad" ? uikit::DeviceProfile::pad() : uikit::DeviceProfile::phone());
  HostEnvironment::shared().setConfiguration(*config);
#ifdef HYBRID_HAS_DESKTOP
  if (desktop) {
    DesktopOptions options;
    options.webRoot = std::filesystem::absolute(page.empty() ? bundle->bundlePath() + "/web" : page).lexically_normal().string();
    // Normalising keeps a trailing slash, so "web/" would end in "/web/"; it is cut here so that
    // the root has one form.
    if (!options.webRoot.empty() && options.webRoot.back() == '/') options.webRoot.pop_back();
    options.screenshot = screenshot;
    options.tour = tour;
    options.e2ePages = splitList(e2e);
    std::string error;
    if (!installDesktopHost(options, error)) return fail(error);
    return -1;
  }
#endif
  (void)desktop;
  installHeadlessHost(HeadlessOptions{virtualClock});
  return -1;
}

int hostExitStatus() { return exitStatus; }
