// Reads the process flags, picks the host (headless JSON lines, or the
// desktop window when built), sets up the bundle, container, configuration
// and main queue, and installs the host's loop as UIKit's runner.
#pragma once

// -1 to go on and run the application; otherwise the status to exit with.
int configureHost(int argc, char** argv);
// The status the host finished with.
int hostExitStatus();
