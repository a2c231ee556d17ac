// The desktop host: the app's page in a WebKitGTK web view inside a window
// that draws the UI model, on the GLib main loop as the main queue. This
// header carries no GTK types, so the launcher can include it.
#pragma once

#include <string>
#include <vector>

struct DesktopOptions {
  std::string webRoot;      // the app's web folder, served as app://localhost/
  std::string screenshot;   // when set: save the window here and exit
  bool tour = false;        // run the demo's self-tour (index.html?tour=1)
  // End-to-end mode: the pages to load one after another in the same view;
  // each reports through the bridge and may use the test controls.
  std::vector<std::string> e2ePages;
};

// True when GTK can open a display here.
bool desktopDisplayAvailable();
// Initialises GTK, installs the GLib main queue, the page connection factory
// and the UIKit runner. False (with a message) when GTK cannot start.
bool installDesktopHost(const DesktopOptions& options, std::string& error);
