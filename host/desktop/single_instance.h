// One running instance per app id: a unique application on the session bus
// (GLib's GApplication), as the desktop's own apps do. A later launch of the
// same app by the same user hands its launch to the running instance and
// ends. Used by the desktop host; main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// True when a session bus can be reached without starting one: its address
// in the environment, or the user's bus socket under $XDG_RUNTIME_DIR.
bool sessionBusAvailable();

// Claims `appId` on the session bus. When another process holds it, hands
// it `launch` (an argument list: the program, then --open-url URL for each
// URL) and gives the status to exit with (the running instance's answer).
// Otherwise this process is the app's instance: each later launch reaches
// `onLaunch` on the main loop, and absent is returned. Also absent, with
// nothing claimed, without a session bus or for an id the bus cannot carry.
std::optional<int> claimAppInstance(const std::string& appId, const std::vector<std::string>& launch,
                                    std::function<void(const std::vector<std::string>&)> onLaunch);
// Gives up the claim (the end of the run).
void releaseAppInstance();
