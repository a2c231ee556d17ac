// The desktop host: the app's page in a WebKitGTK web view inside a window
// that draws the UI model, on the GLib main loop as the main queue. Runs as
// its own executable (hybrid-app-desktop); this header carries no GTK types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_flags.h"

struct DesktopOptions {
  std::string webRoot;                // the app's web folder, served as app://localhost/
  std::string title;                  // the window title: the app's name
  std::string appId;                  // the window's class, as the app's desktop entry names it
  std::string screenshot;             // when set: save the window once the page is ready or idle, and exit
  bool tour = false;                  // run the demo's self-tour (index.html?tour=1)
  bool watch = false;                 // reload when a file under webRoot changes
  bool inspect = false;               // open the Web Inspector
  bool automation = false;            // a WebDriver session drives the view
  bool quiet = false;                 // keep the page's console off stderr
  bool trace = false;                 // print calls, answers and events
  std::vector<std::string> openUrls;  // cold-launch URLs
  std::optional<double> timeout;      // seconds until the run ends with kExitTimedOut (given by --timeout)
  // No person is there (no display, CI in the environment, --ci): the run
  // ends by itself, fails on page errors and answers sheets by `sheets`.
  bool unattended = false;
  std::optional<SheetPolicy> sheets;
  std::vector<std::string> allowedOrigins;
  // A dev run: the loopback dev server page the view shows, with the bridge.
  std::string devUrl;
  // The Content-Security-Policy header of app:// pages, when set.
  std::string contentSecurityPolicy;
  std::string appearance;  // "light" or "dark" to force one; empty: the desktop's
  // Where the page's stored data and the engine's cache live; empty: kept
  // for the run only.
  std::string webDataDirectory, webCacheDirectory;
  bool developerExtras = false;  // developer extras and the full context menu
  std::string iconFile;          // the app's icon image, if it has one
  // End-to-end mode: the pages to load one after another in the same view;
  // each reports through the bridge and may use the test controls.
  std::vector<std::string> e2ePages;
};

// After the page has loaded, this long without bridge traffic counts as
// ready for --screenshot.
inline constexpr double kScreenshotIdleSeconds = 1.0;

struct WebStorageDirectories {
  std::string data, cache;  // both empty: nothing is kept past the run
};
// Where an app's web view keeps what its page stores: beside its container
// under --sandbox (in the container's HostState/, which no file root
// reaches), else under the user's data and cache folders by app id; nothing
// for test runs (--e2e) or when the config turns it off.
WebStorageDirectories webStorageDirectories(const std::string& sandboxFlag, const std::string& containerRoot,
                                            const std::string& appId, bool persistent, bool testRun);

// Closing (the window manager's close, SIGTERM, SIGINT, SIGHUP) ends the
// app as a device does: to the background, then will-terminate; the page's
// handlers and the calls they queue then run until the bridge has been
// quiet this long, or for the grace period at most, and the run ends with 0.
inline constexpr double kTerminationQuietSeconds = 0.5;
inline constexpr double kTerminationGraceSeconds = 5.0;

// True when GTK can open a display here.
bool desktopDisplayAvailable();
// Initialises GTK, installs the GLib main queue, the page connection factory
// and the UIKit runner. False (with a message) when GTK cannot start.
bool installDesktopHost(const DesktopOptions& options, std::string& error);
// hybrid-app-desktop: reads the flags, prepares the app and installs the
// host. -1 to go on and run the application; otherwise the exit status.
int configureDesktopHost(int argc, char** argv);
