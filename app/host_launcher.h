// The launcher of hybrid-app: runs the headless host itself and hands every
// other run to `hybrid-app-desktop` beside it, so the headless path never
// loads GTK or WebKit. It sits above both hosts, which know nothing of it.
#pragma once

// hybrid-app: -1 to go on and run the application; otherwise the status to
// exit with. Execs the desktop host for every run without --headless.
int configureHost(int argc, char** argv);
