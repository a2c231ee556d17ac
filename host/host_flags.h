// Reads the process flags and sets up the bundle, container, configuration
// and device: what both hosts do before they start. Picking the host is the
// launcher's (app/host_launcher.h).
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/app_configuration.h"

// How much of the system log reaches stderr.
enum class LogLevel { none, info };

// How an unattended run answers a sheet that waits for a person (the share
// sheet): as if the person chose an activity, cancelled, or the activity failed.
enum class SheetPolicy { complete, cancel, fail };
const char* sheetPolicyName(SheetPolicy policy);

struct HostFlags {
  bool headless = false;
  bool virtualClock = false;
  bool tour = false;
  bool watch = false;
  bool newInstance = false;  // --new-instance: run beside a running instance of the app
  bool inspect = false;
  bool automation = false;  // driven by the web engine's WebDriver server
  bool quiet = false;
  bool trace = false;
  bool help = false;
  bool version = false;
  bool ci = false;  // --ci: unattended even with a display and without CI in the environment
  std::optional<LogLevel> log;
  std::optional<SheetPolicy> sheets;
  std::string sandbox, configPath, infoPath, device, orientation, appearance, page, screenshot;
  // Cold-launch URLs in the order given: URLs as written, files as file: URLs.
  std::vector<std::string> openUrls;
  std::string bundleDir;  // an app's own folder (Info.plist, config.json, web/) in place of the runtime's
  std::vector<std::string> e2ePages;
  std::optional<double> timeout;  // seconds
  // A dev run: the view shows the config's "devUrl" (or --dev-url), a
  // loopback dev server, with the bridge.
  bool dev = false;
  std::string devUrl;
};

// Exit statuses of the hosts, besides the page's own code (Host.exit).
inline constexpr int kExitFailed = 1;      // tour failed, screenshot failed, the host could not start
inline constexpr int kExitUsage = 2;       // bad flags or configuration
inline constexpr int kExitNoPage = 3;      // page folder or its index.html missing
inline constexpr int kExitLoadFailed = 4;  // the page's document did not load
inline constexpr int kExitPageError = 5;   // unattended: an error in the page (module, exception, rejection)
inline constexpr int kExitTimedOut = 6;    // the run had not ended by --timeout

// An unattended run ends by itself (Host.exit, ready or idle, time-out) and
// fails on page errors; it waits for no person.
inline constexpr double kUnattendedTimeoutSeconds = 120;

// True when CI is set in the environment as CI services set it (not empty,
// "0" or "false").
bool ciEnvironment();

// The flags, or a message for the first bad one.
[[nodiscard]] std::expected<HostFlags, std::string> parseHostFlags(int argc, char** argv);
const char* hostUsage();
// Every flag the parser takes, from its own table, with a value it accepts
// (null for a flag without one).
struct HostFlagInfo {
  const char* name;
  const char* example;
};
std::vector<HostFlagInfo> hostFlagTable();
// Prints the message and the usage to stderr; returns kExitUsage.
int failUsage(const std::string& message);
// The flags of both hosts up to the point where they part: a bad flag, or a
// --help or --version, printed here, gives the status to exit with; flags
// that ask to run give the flags.
[[nodiscard]] std::expected<HostFlags, int> readHostFlags(int argc, char** argv);
// A positional argument as the URL the app is opened with: a URL as written,
// or an existing file as its absolute file: URL; a message when it is neither.
[[nodiscard]] std::expected<std::string, std::string> launchUrlForArgument(const std::string& arg);
// The URL schemes the app's Info.plist declares (CFBundleURLTypes), lower case.
std::vector<std::string> declaredUrlSchemes(const nlohmann::json& info);
// Folder and file name of the running executable.
std::string executableDir();

// What the host needs to know about the app once it is prepared.
struct PreparedApp {
  AppConfiguration config;
  std::string webRoot;  // the page folder, absolute, no trailing slash
  std::string name;     // the window title
  std::string id;       // the bundle identifier
};

// Sets the main bundle (the app's identity from its own Info.plist or config,
// next to its pages or named by a flag), the configuration, the container and
// the device. The status to exit with when it cannot.
[[nodiscard]] std::expected<PreparedApp, int> prepareApp(const HostFlags& flags);
