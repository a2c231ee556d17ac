#include "host/host_flags.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/config_keys.h"
#include "host/host_environment.h"
#include "host/plugin_registry.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"
#include "platform/uikit/screen.h"
#include "travine_version.h"

namespace {

const char* kUsage =
    "usage: hybrid-app [flags] [URL|FILE...]\n"
    "  URL, --open-url URL   start the app as if the system opened it with URL\n"
    "  FILE                  start the app as if the system opened it with the file (a file: URL)\n"
    "  --page DIR            run the app whose pages are in DIR (default: the demo)\n"
    "  --info FILE           the app's Info.plist (default: DIR/Info.plist)\n"
    "  --config FILE         the app's config.json (default: DIR/config.json, else the shipped one)\n"
    "  --sandbox DIR         the app container (default: $XDG_DATA_HOME/<app id>/Container)\n"
    "  --bundle DIR          an app's own folder (Info.plist, config.json, web/) in place of the demo's\n"
    "  --device phone|pad|window  the simulated device, or an ordinary window\n"
    "  --orientation portrait|landscape  how the device is held at start\n"
    "  --appearance light|dark  the system appearance (default: the desktop's)\n"
    "  --screenshot FILE     save the window once the page is ready or idle, then exit\n"
    "  --tour                run the demo's self-tour and exit with its result\n"
    "  --timeout SECONDS     end the run with status 6 when it has not ended by then (unattended: 120)\n"
    "  --ci                  unattended: end at Host.exit, ready or idle, or the time-out; fail on page errors\n"
    "                        (also without a display, or with CI set in the environment)\n"
    "  --sheets complete|cancel|fail  answer share sheets for the person (default when unattended: cancel)\n"
    "  --watch               reload the page when a file under its folder changes\n"
    "  --new-instance        run beside the app's running instance instead of handing it the launch\n"
    "  --dev                 a dev run: show the config's devUrl (a loopback dev server) with the bridge\n"
    "  --dev-url URL         a dev run on this loopback dev server (http://127.0.0.1:5173/)\n"
    "  --inspect             open the Web Inspector (unattended: served on 127.0.0.1:9222; the run waits while one is attached)\n"
    "  --automation          let a WebDriver session (WebKitWebDriver) drive the window\n"
    "  --quiet               keep the page's console off stderr\n"
    "  --trace               print each bridge call, its answer with its time, and each event\n"
    "  --log none|info       system-log lines on stderr (default: info headless, none in a window)\n"
    "  --e2e PAGE,PAGE...    load the test pages one after another (test runs)\n"
    "  --headless            JSON lines on stdin/stdout instead of a window\n"
    "  --clock real|virtual  the headless host's clock\n"
    "  --help                this text\n"
    "  --version             the version\n";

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

bool isPathSafeId(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// An app id from a folder name: letters, digits, dots and dashes.
std::string idFromName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return "local." + (out.empty() ? std::string("app") : out);
}

// "scheme:" at the start, as RFC 3986 spells a scheme.
bool startsWithScheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (c == ':') return true;
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return false;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::expected<std::string, std::string> launchUrlForArgument(const std::string& arg) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A file whose name looks like "scheme:rest" is still the file, as the
  // desktop hands over paths and URLs alike.
  bool exists = !arg.empty() && fs::exists(arg, ec);
  if (!exists && startsWithScheme(arg)) {
    auto url = foundation::URL::parse(arg);
    if (!url || !url->hasScheme()) return std::unexpected("cannot open " + arg + ": not a URL");
    return url->absoluteString();
  }
  if (!exists) return std::unexpected("cannot open " + arg + ": no such file");
  if (!fs::is_regular_file(arg, ec)) return std::unexpected("cannot open " + arg + ": not a file");
  return foundation::URL::fileURLWithPath(fs::absolute(arg, ec).lexically_normal().string()).absoluteString();
}

std::vector<std::string> declaredUrlSchemes(const nlohmann::json& info) {
  std::vector<std::string> schemes;
  auto types = info.find("CFBundleURLTypes");
  if (!info.is_object() || types == info.end() || !types->is_array()) return schemes;
  for (const auto& type : *types) {
    if (!type.is_object()) continue;
    auto list = type.find("CFBundleURLSchemes");
    if (list == type.end() || !list->is_array()) continue;
    for (const auto& scheme : *list)
      if (scheme.is_string() && !scheme.get<std::string>().empty())
        schemes.push_back(lowered(scheme.get<std::string>()));
  }
  return schemes;
}

const char* hostUsage() { return kUsage; }

const char* sheetPolicyName(SheetPolicy policy) {
  switch (policy) {
    case SheetPolicy::complete:
      return "complete";
    case SheetPolicy::cancel:
      return "cancel";
    case SheetPolicy::fail:
      return "fail";
  }
  return "cancel";
}

bool ciEnvironment() {
  const char* ci = std::getenv("CI");
  if (!ci || !*ci) return false;
  std::string value = ci;
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value != "0" && value != "false" && value != "no";
}

int failUsage(const std::string& message) {
  std::fprintf(stderr, "hybrid-app: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

std::expected<HostFlags, int> readHostFlags(int argc, char** argv) {
  auto flags = parseHostFlags(argc, argv);
  if (!flags) return std::unexpected(failUsage(flags.error()));
  if (flags->help) {
    std::fputs(hostUsage(), stdout);
    return std::unexpected(0);
  }
  if (flags->version) {
    std::printf("hybrid-app %s\n", kTravineVersion);
    return std::unexpected(0);
  }
  return std::move(*flags);
}

std::string executableDir() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::expected<HostFlags, std::string> parseHostFlags(int argc, char** argv) {
  HostFlags flags;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--headless") {
      flags.headless = true;
    } else if (arg == "--page") {
      if (!value(flags.page) || flags.page.empty()) return std::unexpected("--page takes a folder");
    } else if (arg == "--info") {
      if (!value(flags.infoPath)) return std::unexpected("--info takes a file");
    } else if (arg == "--screenshot") {
      if (!value(flags.screenshot)) return std::unexpected("--screenshot takes a file");
    } else if (arg == "--tour") {
      flags.tour = true;
    } else if (arg == "--watch") {
      flags.watch = true;
    } else if (arg == "--new-instance") {
      flags.newInstance = true;
    } else if (arg == "--dev") {
      flags.dev = true;
    } else if (arg == "--dev-url") {
      if (!value(flags.devUrl) || flags.devUrl.empty()) return std::unexpected("--dev-url takes a URL");
      flags.dev = true;
    } else if (arg == "--inspect") {
      flags.inspect = true;
    } else if (arg == "--automation") {
      flags.automation = true;
    } else if (arg == "--quiet") {
      flags.quiet = true;
    } else if (arg == "--trace") {
      flags.trace = true;
    } else if (arg == "--log") {
      if (!value(v) || (v != "none" && v != "info")) return std::unexpected("--log takes none or info");
      flags.log = v == "none" ? LogLevel::none : LogLevel::info;
    } else if (arg == "--timeout") {
      char* end = nullptr;
      double seconds = value(v) ? std::strtod(v.c_str(), &end) : 0;
      if (v.empty() || !end || *end || !(seconds > 0) || seconds > 86400)
        return std::unexpected("--timeout takes seconds (more than 0)");
      flags.timeout = seconds;
    } else if (arg == "--ci") {
      flags.ci = true;
    } else if (arg == "--sheets") {
      if (!value(v) || (v != "complete" && v != "cancel" && v != "fail"))
        return std::unexpected("--sheets takes complete, cancel or fail");
      flags.sheets = v == "complete" ? SheetPolicy::complete : v == "cancel" ? SheetPolicy::cancel : SheetPolicy::fail;
    } else if (arg == "--e2e") {
      if (!value(v) || splitList(v).empty()) return std::unexpected("--e2e takes a list of pages");
      flags.e2ePages = splitList(v);
    } else if (arg == "--open-url") {
      if (!value(v) || v.empty()) return std::unexpected("--open-url takes a URL");
      flags.openUrls.push_back(v);
    } else if (arg == "--clock") {
      if (!value(v) || (v != "real" && v != "virtual")) return std::unexpected("--clock takes real or virtual");
      flags.virtualClock = v == "virtual";
    } else if (arg == "--sandbox") {
      if (!value(flags.sandbox) || flags.sandbox.empty()) return std::unexpected("--sandbox takes a folder");
    } else if (arg == "--bundle") {
      // How a packaged app is itself.
      if (!value(flags.bundleDir) || flags.bundleDir.empty()) return std::unexpected("--bundle takes a folder");
    } else if (arg == "--config") {
      if (!value(flags.configPath)) return std::unexpected("--config takes a file");
    } else if (arg == "--device") {
      if (!value(flags.device) || !uikit::deviceKindNamed(flags.device))
        return std::unexpected("--device takes phone, pad or window");
    } else if (arg == "--orientation") {
      if (!value(flags.orientation) || !uikit::orientationNamed(flags.orientation))
        return std::unexpected("--orientation takes portrait or landscape");
    } else if (arg == "--appearance") {
      if (!value(flags.appearance) || (flags.appearance != "light" && flags.appearance != "dark"))
        return std::unexpected("--appearance takes light or dark");
    } else if (arg == "--help" || arg == "-h") {
      flags.help = true;
    } else if (arg == "--version") {
      flags.version = true;
    } else if (arg == "--") {
      // The rest are URLs or files, even one that starts with "-".
      for (++i; i < argc; ++i) {
        auto url = launchUrlForArgument(argv[i]);
        if (!url) return std::unexpected(url.error());
        flags.openUrls.push_back(std::move(*url));
      }
    } else if (!arg.empty() && arg[0] != '-') {
      auto url = launchUrlForArgument(arg);
      if (!url) return std::unexpected(url.error());
      flags.openUrls.push_back(std::move(*url));
    } else {
      return std::unexpected("unknown flag " + arg);
    }
  }
  if (flags.headless) {
    const char* desktopOnly = !flags.page.empty()         ? "--page"
                              : !flags.screenshot.empty() ? "--screenshot"
                              : flags.tour                ? "--tour"
                              : flags.watch               ? "--watch"
                              : flags.newInstance         ? "--new-instance"
                              : flags.dev                 ? "--dev"
                              : flags.inspect             ? "--inspect"
                              : flags.automation          ? "--automation"
                              : flags.trace               ? "--trace"
                              : flags.quiet               ? "--quiet"
                              : flags.timeout             ? "--timeout"
                              : flags.ci                  ? "--ci"
                              : flags.sheets              ? "--sheets"
                              : !flags.e2ePages.empty()   ? "--e2e"
                              : !flags.openUrls.empty()   ? "a URL to open"
                                                          : nullptr;
    if (desktopOnly) return std::unexpected(std::string(desktopOnly) + " needs the desktop host (drop --headless)");
  } else if (flags.dev && !flags.bundleDir.empty()) {
    // A packaged app's launcher passes --bundle: its pages never come from
    // a dev server.
    return std::unexpected("--dev runs an app from its folder, not a --bundle");
  } else if (flags.virtualClock) {
    return std::unexpected("--clock virtual needs --headless");
  }
  return flags;
}

std::expected<PreparedApp, int> prepareApp(const HostFlags& flags) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!flags.bundleDir.empty()) {
    if (!fs::is_regular_file(flags.bundleDir + "/Info.plist", ec))
      return std::unexpected(failUsage("no Info.plist in the bundle " + flags.bundleDir));
    foundation::Bundle::setMain(
        foundation::Bundle::atPath(fs::absolute(flags.bundleDir, ec).lexically_normal().string()));
  }
  auto shipped = foundation::Bundle::main();
  PreparedApp app;
  bool ownPage = !flags.page.empty();
  app.webRoot = fs::absolute(ownPage ? fs::path(flags.page) : fs::path(shipped->bundlePath()) / "web", ec)
                    .lexically_normal()
                    .string();
  while (app.webRoot.size() > 1 && app.webRoot.back() == '/') app.webRoot.pop_back();

  std::string configPath = flags.configPath;
  if (configPath.empty())
    configPath = ownPage && fs::is_regular_file(app.webRoot + "/config.json", ec)
                     ? app.webRoot + "/config.json"
                     : shipped->bundlePath() + "/config.json";
  auto config = AppConfiguration::load(configPath);
  if (!config) return std::unexpected(failUsage(config.error()));
  app.config = std::move(*config);
  if (auto loaded = loadPluginLibraries(configPath); !loaded) return std::unexpected(failUsage(loaded.error()));

  // The app's identity: its own Info.plist, then its config's "app" keys.
  std::optional<nlohmann::json> info;
  if (!flags.infoPath.empty()) {
    info = foundation::readInfoPlist(flags.infoPath);
    if (!info) return std::unexpected(failUsage("cannot read the property list " + flags.infoPath));
  } else if (ownPage) {
    info = foundation::readInfoPlist(app.webRoot + "/Info.plist");
    if (!info) {
      std::string folder = fs::path(app.webRoot).filename().string();
      info = nlohmann::json{{"CFBundleDisplayName", folder.empty() ? "app" : folder},
                            {"CFBundleIdentifier", idFromName(folder)},
                            {"CFBundleShortVersionString", "1.0.0"},
                            {"CFBundleVersion", "1"}};
    }
  } else {
    info = shipped->infoDictionary();
  }
  // The config's keys complete the list or stand in for a missing one; with
  // neither there is no identity, and App.getInfo rejects rather than answer
  // empty texts (the config never carries an empty one).
  bool configured = app.config.appName || app.config.appId || app.config.appVersion || app.config.appBuild;
  if (!info && configured) info = nlohmann::json::object();
  if (info) {
    if (app.config.appName) (*info)["CFBundleDisplayName"] = *app.config.appName;
    if (app.config.appId) (*info)["CFBundleIdentifier"] = *app.config.appId;
    if (app.config.appVersion) (*info)["CFBundleShortVersionString"] = *app.config.appVersion;
    if (app.config.appBuild) (*info)["CFBundleVersion"] = *app.config.appBuild;
  }
  auto bundle = foundation::Bundle::withInfo(ownPage ? app.webRoot : shipped->bundlePath(), info);
  foundation::Bundle::setMain(bundle);
  warnAboutConfigKeys(configPath, *bundle);
  // The system opens an app only with the schemes it declares; an app that
  // declares none (a page in development) takes any. Files always come.
  if (auto schemes = declaredUrlSchemes(*info); !schemes.empty()) {
    for (const auto& text : flags.openUrls) {
      auto url = foundation::URL::parse(text);
      if (!url || url->isFileURL()) continue;
      if (std::find(schemes.begin(), schemes.end(), lowered(url->scheme())) == schemes.end())
        return std::unexpected(failUsage("the app does not open " + url->scheme() + ": URLs"));
    }
  }
  std::string id = bundle->stringForKey("CFBundleIdentifier").value_or("");
  app.id = id;
  app.name = bundle->stringForKey("CFBundleDisplayName").value_or(bundle->stringForKey("CFBundleName").value_or(id));

  std::string sandbox = flags.sandbox;
  if (sandbox.empty()) {
    // Each app id has its own container; an id that is not a plain name
    // cannot name a folder.
    if (!id.empty() && !isPathSafeId(id))
      return std::unexpected(failUsage("the app id \"" + id + "\" is not a plain name (letters, digits, . - _)"));
    sandbox = foundation::Container::defaultRoot(id);
  }
  if (!foundation::Container::setRoot(sandbox))
    return std::unexpected(failUsage("cannot create the app container at " + sandbox));
  app.config.host.containerPath = foundation::Container::root();

  // The flags over the config; a value that names no device stops the start.
  std::string deviceName = !flags.device.empty() ? flags.device : app.config.device.value_or("phone");
  std::string orientationName =
      !flags.orientation.empty() ? flags.orientation : app.config.orientation.value_or("portrait");
  auto kind = uikit::deviceKindNamed(deviceName);
  if (!kind) return std::unexpected(failUsage(configPath + ": \"device\" must be phone, pad or window"));
  auto orientation = uikit::orientationNamed(orientationName);
  if (!orientation) return std::unexpected(failUsage(configPath + ": \"orientation\" must be portrait or landscape"));
  uikit::Device::setProfile(uikit::DeviceProfile::of(*kind, *orientation));
  if (!flags.appearance.empty())
    uikit::Device::setInterfaceStyle(flags.appearance == "dark" ? uikit::UserInterfaceStyle::dark
                                                                : uikit::UserInterfaceStyle::light);
  HostEnvironment::shared().setConfiguration(app.config);
  return app;
}
