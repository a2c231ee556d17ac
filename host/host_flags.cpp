/*
 * Turns the command line into a prepared app: readHostFlags parses the arguments against one table
 * of flags, and prepareApp then reads the bundle, config and property list those flags point at.
 * Parsing only fills a HostFlags, while preparing changes the process: it sets the main bundle,
 * loads plugin libraries, sets the container and device profile and at the end publishes the
 * configuration in HostEnvironment. Errors found while parsing travel as texts and become an exit
 * status in failUsage, so a caller has only to return the int it gets. Help and version requests
 * end the same way, with status 0.
 */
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

// Before the flags' own lines: what the positional arguments are.
const char* kUsageHead =
    "usage: hybrid-app [flags] [URL|FILE...]\n"
    "  URL, --open-url URL   start the app as if the system opened it with URL\n"
    "  FILE                  start the app as if the system opened it with the file (a file: URL)\n";

// Empty pieces are dropped: "a.html,,b.html," gives two pages and "," gives none. Where no comma
// is left, end becomes the text's size, so the last piece is taken by the same line and start then
// passes the end and stops the loop.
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

// One row per flag. The parser, the usage text and the tests all read this
// table, so a flag cannot be taken without being listed, or listed without
// being taken.
using Given = std::optional<std::string>;
// A row holds no state: apply is a plain function pointer, so a row's lambda can capture nothing
// and works on the HostFlags it is handed.
struct FlagRule {
  // Compared whole with an argument, so a value has to be an argument of its own: "--page=web"
  // matches no row.
  const char* name;
  bool value;           // takes the next argument
  const char* example;  // a value it takes (for the tests); null when none
  // The name a headless run refuses it by ("needs the desktop host"); null:
  // both hosts take it.
  const char* headlessName;
  // hostUsage joins these texts as they stand, so each brings its own line breaks; an empty one
  // adds no line for its flag.
  const char* usage;  // its line(s) in the usage text
  // Sets it; the reason when the value is refused. A value-taking flag with
  // nothing after it gets no value.
  std::optional<std::string> (*apply)(HostFlags&, const Given&);
};

// The sense is the reverse of a success value: a row that returns a text has refused its value,
// and one that returns nothing has taken it. parseHostFlags stops at the first text.
std::optional<std::string> refuse(const char* why) { return std::string(why); }
std::optional<std::string> ok() { return std::nullopt; }

// The order of the rows is the order of the usage text. A flag given twice runs its row twice: a
// single value is overwritten by the later one, while openUrls grows.
const FlagRule kFlagRules[] = {
    {"--open-url", true, "x:y", "a URL to open", "",
     [](HostFlags& f, const Given& v) {
       // The text is kept as given, while a URL passed without the flag goes through
       // launchUrlForArgument, which also checks that it parses.
       if (!v || v->empty()) return refuse("--open-url takes a URL");
       f.openUrls.push_back(*v);
       return ok();
     }},
    {"--page", true, "p", "--page", "  --page DIR            run the app whose pages are in DIR (default: the demo)\n",
     [](HostFlags& f, const Given& v) {
       // An empty folder is refused because prepareApp takes an empty page to mean that the flag
       // was not given.
       if (!v || v->empty()) return refuse("--page takes a folder");
       f.page = *v;
       return ok();
     }},
    {"--info", true, "i", nullptr, "  --info FILE           the app's Info.plist (default: DIR/Info.plist)\n",
     [](HostFlags& f, const Given& v) {
       // An empty text passes here and in --config; prepareApp then looks for the default file as
       // if the flag were absent.
       if (!v) return refuse("--info takes a file");
       f.infoPath = *v;
       return ok();
     }},
    {"--config", true, "c", nullptr,
     "  --config FILE         the app's config.json (default: DIR/config.json, else the shipped one)\n",
     [](HostFlags& f, const Given& v) {
       if (!v) return refuse("--config takes a file");
       f.configPath = *v;
       return ok();
     }},
    {"--sandbox", true, "s", nullptr,
     "  --sandbox DIR         the app container (default: $XDG_DATA_HOME/<app id>/Container)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || v->empty()) return refuse("--sandbox takes a folder");
       f.sandbox = *v;
       return ok();
     }},
    // How a packaged app is itself.
    {"--bundle", true, "b", nullptr,
     "  --bundle DIR          an app's own folder (Info.plist, config.json, web/) in place of the demo's\n",
     [](HostFlags& f, const Given& v) {
       if (!v || v->empty()) return refuse("--bundle takes a folder");
       f.bundleDir = *v;
       return ok();
     }},
    {"--device", true, "pad", nullptr, "  --device phone|pad|window  the simulated device, or an ordinary window\n",
     [](HostFlags& f, const Given& v) {
       // The name is checked here but kept as text: prepareApp resolves it again, since without
       // the flag it comes from the config or a default.
       if (!v || !uikit::deviceKindNamed(*v)) return refuse("--device takes phone, pad or window");
       f.device = *v;
       return ok();
     }},
    {"--orientation", true, "landscape", nullptr,
     "  --orientation portrait|landscape  how the device is held at start\n",
     [](HostFlags& f, const Given& v) {
       if (!v || !uikit::orientationNamed(*v)) return refuse("--orientation takes portrait or landscape");
       f.orientation = *v;
       return ok();
     }},
    {"--appearance", true, "dark", nullptr,
     "  --appearance light|dark  the system appearance (default: the desktop's)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || (*v != "light" && *v != "dark")) return refuse("--appearance takes light or dark");
       f.appearance = *v;
       return ok();
     }},
    {"--screenshot", true, "f", "--screenshot",
     "  --screenshot FILE     save the window once the page is ready or idle, then exit\n",
     [](HostFlags& f, const Given& v) {
       if (!v) return refuse("--screenshot takes a file");
       f.screenshot = *v;
       return ok();
     }},
    {"--tour", false, nullptr, "--tour", "  --tour                run the demo's self-tour and exit with its result\n",
     [](HostFlags& f, const Given&) {
       f.tour = true;
       return ok();
     }},
    {"--timeout", true, "5", "--timeout",
     "  --timeout SECONDS     end the run with status 6 when it has not ended by then (unattended: 120)\n",
     [](HostFlags& f, const Given& v) {
       char* end = nullptr;
       double seconds = v ? std::strtod(v->c_str(), &end) : 0;
       // The whole text must be a number, so "5s" is refused although strtod reads 5 from it. The
       // test is !(seconds > 0) and not seconds <= 0 because a NaN fails both comparisons and
       // would slip through the second; the upper bound also keeps out "inf".
       if (!v || v->empty() || !end || *end || !(seconds > 0) || seconds > 86400)
         return refuse("--timeout takes seconds (more than 0)");
       f.timeout = seconds;
       return ok();
     }},
    {"--ci", false, nullptr, "--ci",
     "  --ci                  unattended: end at Host.exit, ready or idle, or the time-out; fail on page errors\n"
     "                        (also without a display, or with CI set in the environment)\n",
     [](HostFlags& f, const Given&) {
       f.ci = true;
       return ok();
     }},
    {"--sheets", true, "fail", "--sheets",
     "  --sheets complete|cancel|fail  answer share sheets for the person (default when unattended: cancel)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || (*v != "complete" && *v != "cancel" && *v != "fail"))
         return refuse("--sheets takes complete, cancel or fail");
       f.sheets = *v == "complete" ? SheetPolicy::complete : *v == "cancel" ? SheetPolicy::cancel : SheetPolicy::fail;
       return ok();
     }},
    {"--watch", false, nullptr, "--watch",
     "  --watch               reload the page when a file under its folder changes\n",
     [](HostFlags& f, const Given&) {
       f.watch = true;
       return ok();
     }},
    {"--new-instance", false, nullptr, "--new-instance",
     "  --new-instance        run beside the app's running instance instead of handing it the launch\n",
     [](HostFlags& f, const Given&) {
       f.newInstance = true;
       return ok();
     }},
    {"--dev", false, nullptr, "--dev",
     "  --dev                 a dev run: show the config's devUrl (a loopback dev server) with the bridge\n",
     [](HostFlags& f, const Given&) {
       f.dev = true;
       return ok();
     }},
    {"--dev-url", true, "http://127.0.0.1:5173/", "--dev",
     "  --dev-url URL         a dev run on this loopback dev server (http://127.0.0.1:5173/)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || v->empty()) return refuse("--dev-url takes a URL");
       f.devUrl = *v;
       // Giving the address alone is enough to make a dev run, so the check of --dev against
       // --bundle in parseHostFlags covers this flag too.
       f.dev = true;
       return ok();
     }},
    {"--inspect", false, nullptr, "--inspect",
     "  --inspect             open the Web Inspector (unattended: served on 127.0.0.1:9222; the run waits while one "
     "is attached)\n",
     [](HostFlags& f, const Given&) {
       f.inspect = true;
       return ok();
     }},
    {"--automation", false, nullptr, "--automation",
     "  --automation          let a WebDriver session (WebKitWebDriver) drive the window\n",
     [](HostFlags& f, const Given&) {
       f.automation = true;
       return ok();
     }},
    {"--quiet", false, nullptr, "--quiet", "  --quiet               keep the page's console off stderr\n",
     [](HostFlags& f, const Given&) {
       f.quiet = true;
       return ok();
     }},
    {"--trace", false, nullptr, "--trace",
     "  --trace               print each bridge call, its answer with its time, and each event\n",
     [](HostFlags& f, const Given&) {
       f.trace = true;
       return ok();
     }},
    {"--log", true, "info", nullptr,
     "  --log none|info       system-log lines on stderr (default: info headless, none in a window)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || (*v != "none" && *v != "info")) return refuse("--log takes none or info");
       f.log = *v == "none" ? LogLevel::none : LogLevel::info;
       return ok();
     }},
    {"--e2e", true, "a.html", "--e2e", "  --e2e PAGE,PAGE...    load the test pages one after another (test runs)\n",
     [](HostFlags& f, const Given& v) {
       if (!v || splitList(*v).empty()) return refuse("--e2e takes a list of pages");
       f.e2ePages = splitList(*v);
       return ok();
     }},
    {"--headless", false, nullptr, nullptr, "  --headless            JSON lines on stdin/stdout instead of a window\n",
     [](HostFlags& f, const Given&) {
       f.headless = true;
       return ok();
     }},
    {"--clock", true, "real", nullptr, "  --clock real|virtual  the headless host's clock\n",
     [](HostFlags& f, const Given& v) {
       if (!v || (*v != "real" && *v != "virtual")) return refuse("--clock takes real or virtual");
       // "real" clears an earlier "virtual", so the last one given wins. Whether "virtual" is
       // allowed is settled once the whole command line has been read.
       f.virtualClock = *v == "virtual";
       return ok();
     }},
    {"--help", false, nullptr, nullptr, "  --help                this text\n",
     [](HostFlags& f, const Given&) {
       f.help = true;
       return ok();
     }},
    {"-h", false, nullptr, nullptr, "",
     [](HostFlags& f, const Given&) {
       f.help = true;
       return ok();
     }},
    {"--version", false, nullptr, nullptr, "  --version             the version\n",
     [](HostFlags& f, const Given&) {
       f.version = true;
       return ok();
     }},
};

// The pointer goes into the static table and stays valid for the process. Null means no flag of
// that name; the caller then tries the argument as "--", a URL or a file.
const FlagRule* findFlag(const std::string& arg) {
  for (const auto& rule : kFlagRules)
    if (arg == rule.name) return &rule;
  return nullptr;
}

bool isPathSafeId(const std::string& id) {
  // The id names a folder under the default container root, so separators are out, and so are "."
  // and "..", which would pass the character test below but name other folders. An id of 200
  // characters passes, one of 201 does not.
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// An app id from a folder name: letters, digits, dots and dashes.
std::string idFromName(const std::string& name) {
  // Letters are lowered and each run of other characters, dots included, becomes one dash; leading
  // and trailing dashes go. "My App (2)" gives "local.my-app-2", and a name with no letter or
  // digit gives "local.app".
  std::string out;
  for (char c : name) {
    // The cast is needed because a byte of a UTF-8 letter can be negative as a char, a value
    // isalnum must not be given.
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
  // The scan ends at the first colon or at the first character a scheme cannot hold: "web+app:x"
  // passes, "dir/a:b" stops at the slash, and "page.html" runs out without a colon. A leading
  // digit or colon fails at once.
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
  // Passing an error code selects the overloads that do not throw, so a path that cannot be looked
  // up counts as one that does not exist.
  std::error_code ec;
  // A file whose name looks like "scheme:rest" is still the file, as the
  // desktop hands over paths and URLs alike.
  bool exists = !arg.empty() && fs::exists(arg, ec);
  // A mistyped "page.html" has no scheme, so it falls through to the file error below instead of
  // being parsed as a URL.
  if (!exists && startsWithScheme(arg)) {
    auto url = foundation::URL::parse(arg);
    if (!url || !url->hasScheme()) return std::unexpected("cannot open " + arg + ": not a URL");
    return url->absoluteString();
  }
  if (!exists) return std::unexpected("cannot open " + arg + ": no such file");
  if (!fs::is_regular_file(arg, ec)) return std::unexpected("cannot open " + arg + ": not a file");
  // With /home/u as the current folder, "a/../b.html" becomes the file URL of /home/u/b.html,
  // which no longer depends on where the process was started.
  return foundation::URL::fileURLWithPath(fs::absolute(arg, ec).lexically_normal().string()).absoluteString();
}

// Entries of the wrong shape are skipped, so a partly malformed list still yields its good
// schemes. They are lowered because URL schemes compare without regard to case. prepareApp reads
// an empty result as an app that takes any scheme.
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

const char* hostUsage() {
  // Built on the first call and kept for the process, so the pointer handed out stays valid.
  static const std::string usage = [] {
    std::string text = kUsageHead;
    for (const auto& rule : kFlagRules) text += rule.usage;
    return text;
  }();
  return usage.c_str();
}

std::vector<HostFlagInfo> hostFlagTable() {
  std::vector<HostFlagInfo> out;
  for (const auto& rule : kFlagRules) out.push_back({rule.name, rule.value ? rule.example : nullptr});
  return out;
}

const char* sheetPolicyName(SheetPolicy policy) {
  // There is no default label, so a compiler with switch warnings points out a policy added
  // without a name. The return after the switch serves a value outside the enumeration.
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
  // Set but empty counts as unset. Other texts count as yes, except 0, false and no in either case
  // of letters: "False" is no, "1" and "off" are yes.
  if (!ci || !*ci) return false;
  std::string value = ci;
  for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value != "0" && value != "false" && value != "no";
}

int failUsage(const std::string& message) {
  // The message can hold a path or URL with a percent sign, so it is passed through %s and is not
  // itself the format.
  std::fprintf(stderr, "hybrid-app: %s\n%s", message.c_str(), hostUsage());
  return kExitUsage;
}

std::expected<HostFlags, int> readHostFlags(int argc, char** argv) {
  auto flags = parseHostFlags(argc, argv);
  if (!flags) return std::unexpected(failUsage(flags.error()));
  // Reached only when the whole command line parsed, so a bad flag beats --help, and --help beats
  // --version.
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
  // readlink adds no terminator, so the length it returned bounds the string. From
  // /usr/bin/hybrid-app the result is /usr/bin.
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::expected<HostFlags, std::string> parseHostFlags(int argc, char** argv) {
  HostFlags flags;
  // The first flag given that only the desktop host takes.
  const char* desktopOnly = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves the loop's own i on to the value, so the loop does not read it again as an argument.
    // The next argument is taken whatever it looks like: after "--page --tour" the page is
    // "--tour".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (const FlagRule* rule = findFlag(arg)) {
      std::optional<std::string> given;
      // rule->value is tested first, so a flag without a value leaves the next argument alone.
      // When nothing follows, given stays empty and the row words the refusal.
      if (std::string v; rule->value && value(v)) given = std::move(v);
      if (auto refused = rule->apply(flags, given)) return std::unexpected(std::move(*refused));
      // Noted and not refused yet, because --headless may still follow. The first such flag is the
      // one the message names.
      if (rule->headlessName && !desktopOnly) desktopOnly = rule->headlessName;
    } else if (arg == "--") {
      // The rest are URLs or files, even one that starts with "-".
      for (++i; i < argc; ++i) {
        // This loop advances the outer loop's i, so both end together and nothing after "--" is
        // looked up as a flag.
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
    // A URL or file given without a flag passes through no row, so it is noticed here, once the
    // order of the arguments no longer matters.
    if (!desktopOnly && !flags.openUrls.empty()) desktopOnly = "a URL to open";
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
    // Has to come before Bundle::main() is read below: the shipped web folder, the default config
    // and the shipped property list are all taken from that bundle.
    foundation::Bundle::setMain(
        foundation::Bundle::atPath(fs::absolute(flags.bundleDir, ec).lexically_normal().string()));
  }
  auto shipped = foundation::Bundle::main();
  PreparedApp app;
  bool ownPage = !flags.page.empty();
  // Started in /home/u, "--page demo/" gives "/home/u/demo/" and, after the trim below,
  // "/home/u/demo". Without the trim the folder's name, used further down for a made-up identity,
  // would come out empty. The size test in the trim keeps a root of "/" whole.
  app.webRoot = fs::absolute(ownPage ? fs::path(flags.page) : fs::path(shipped->bundlePath()) / "web", ec)
                    .lexically_normal()
                    .string();
  while (app.webRoot.size() > 1 && app.webRoot.back() == '/') app.webRoot.pop_back();

  std::string configPath = flags.configPath;
  // The order is --config, then config.json in the page's folder, then the shipped one. A file
  // named by the flag is not checked for here, so failing to read it ends the start and no other
  // file is tried.
  if (configPath.empty())
    configPath = ownPage && fs::is_regular_file(app.webRoot + "/config.json", ec)
                     ? app.webRoot + "/config.json"
                     : shipped->bundlePath() + "/config.json";
  // Read once: the configuration, the plugin libraries and the key
  // warnings below all take this text.
  auto configJson = readConfigFile(configPath);
  if (!configJson) return std::unexpected(failUsage(configJson.error()));
  // This comes before the plugin libraries, so a config refused here ends the start without
  // loading any library it lists.
  auto config = configurationFrom(*configJson, configPath);
  if (!config) return std::unexpected(failUsage(config.error()));
  app.config = std::move(*config);
  if (auto loaded = loadPluginLibraries(*configJson, configPath); !loaded)
    return std::unexpected(failUsage(loaded.error()));

  // The app's identity: its own Info.plist, then its config's "app" keys.
  std::optional<nlohmann::json> info;
  if (!flags.infoPath.empty()) {
    // A list named by --info must be readable, while one missing from the page's folder is made up
    // below.
    info = foundation::readInfoPlist(flags.infoPath);
    if (!info) return std::unexpected(failUsage("cannot read the property list " + flags.infoPath));
  } else if (ownPage) {
    info = foundation::readInfoPlist(app.webRoot + "/Info.plist");
    if (!info) {
      // A page folder "My App" without a property list gets that display name, the id
      // "local.my-app" and version 1.0.0.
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
    // The config wins over the property list, even one named by --info; a key it leaves out keeps
    // the list's value.
    if (app.config.appName) (*info)["CFBundleDisplayName"] = *app.config.appName;
    if (app.config.appId) (*info)["CFBundleIdentifier"] = *app.config.appId;
    if (app.config.appVersion) (*info)["CFBundleShortVersionString"] = *app.config.appVersion;
    if (app.config.appBuild) (*info)["CFBundleVersion"] = *app.config.appBuild;
  }
  auto bundle = foundation::Bundle::withInfo(ownPage ? app.webRoot : shipped->bundlePath(), info);
  // Replaces the main bundle once more, so that from here on Bundle::main() answers with the
  // completed identity.
  foundation::Bundle::setMain(bundle);
  warnAboutConfigKeys(*configJson, configPath, *bundle);
  // The system opens an app only with the schemes it declares; an app that
  // declares none (a page in development) takes any. Files always come.
  if (auto schemes = declaredUrlSchemes(*info); !schemes.empty()) {
    for (const auto& text : flags.openUrls) {
      auto url = foundation::URL::parse(text);
      if (!url || url->isFileURL()) continue;
      // Both sides are lowered, so "MyApp:open" passes where the list declares "MYAPP". One
      // refused URL ends the whole start.
      if (std::find(schemes.begin(), schemes.end(), lowered(url->scheme())) == schemes.end())
        return std::unexpected(failUsage("the app does not open " + url->scheme() + ": URLs"));
    }
  }
  std::string id = bundle->stringForKey("CFBundleIdentifier").value_or("");
  app.id = id;
  app.name = bundle->stringForKey("CFBundleDisplayName").value_or(bundle->stringForKey("CFBundleName").value_or(id));

  std::string sandbox = flags.sandbox;
  // With --sandbox the id names no folder, so it is not checked: an id of "a/b" is accepted with
  // the flag and refused without it.
  if (sandbox.empty()) {
    // Each app id has its own container; an id that is not a plain name
    // cannot name a folder.
    if (!id.empty() && !isPathSafeId(id))
      return std::unexpected(failUsage("the app id \"" + id + "\" is not a plain name (letters, digits, . - _)"));
    sandbox = foundation::Container::defaultRoot(id);
  }
  if (!foundation::Container::setRoot(sandbox))
    return std::unexpected(failUsage("cannot create the app container at " + sandbox));
  // Must be set before the configuration goes to HostEnvironment below, which receives a copy.
  app.config.host.containerPath = foundation::Container::root();

  // The flags over the config; a value that names no device stops the start.
  std::string deviceName = !flags.device.empty() ? flags.device : app.config.device.value_or("phone");
  std::string orientationName =
      !flags.orientation.empty() ? flags.orientation : app.config.orientation.value_or("portrait");
  // parseHostFlags has already refused bad flag values, so a failure here comes from the config,
  // and both messages name its path.
  auto kind = uikit::deviceKindNamed(deviceName);
  if (!kind) return std::unexpected(failUsage(configPath + ": \"device\" must be phone, pad or window"));
  auto orientation = uikit::orientationNamed(orientationName);
  if (!orientation) return std::unexpected(failUsage(configPath + ": \"orientation\" must be portrait or landscape"));
  uikit::Device::setProfile(uikit::DeviceProfile::of(*kind, *orientation));
  if (!flags.appearance.empty())
    uikit::Device::setInterfaceStyle(flags.appearance == "dark" ? uikit::UserInterfaceStyle::dark
                                                                : uikit::UserInterfaceStyle::light);
  // Comes after the last return that fails, so a refused start leaves the environment's
  // configuration as it was, although the main bundle, plugin libraries and container root may
  // have been set by then.
  HostEnvironment::shared().setConfiguration(app.config);
  return app;
}
