#!/usr/bin/env python3
"""Each library compiles with only its own headers and those of what it links.

For each wall below, a file holding one include is preprocessed with the very
command the build gives a source of that library (from compile_commands.json):
the include of a layer the library may see must resolve, and the include of a
layer above it must not.

    check_include_walls.py BUILD_DIR
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# (library, a header it may include, headers it must not see)
WALLS = [
    ("platform", "platform/foundation/url.h",
     ["host/bridge_host.h", "app/host_launcher.h", "plugin/plugin_call.h", "filesystemlib/yrl_file_manager.h"]),
    ("filesystemlib", "platform/foundation/url.h", ["plugin/plugin_call.h", "host/bridge_host.h"]),
    ("plugin", "platform/foundation/url.h", ["plugins/app/app_plugin.h", "host/bridge_host.h"]),
    ("plugin_app", "plugin/plugin_call.h",
     ["plugins/filesystem/filesystem_plugin.h", "filesystemlib/yrl_file_manager.h", "host/bridge_host.h"]),
    ("plugin_filesystem", "filesystemlib/yrl_file_manager.h", ["plugins/app/app_plugin.h", "host/bridge_host.h"]),
    ("host", "plugins/app/app_plugin.h", ["app/host_launcher.h", "host/desktop/desktop_window.h"]),
]


def command_for(entries, library):
    marker = f"/CMakeFiles/{library}.dir/"
    for entry in entries:
        if marker in entry.get("output", "") or marker in entry.get("command", ""):
            return entry
    return None


def preprocesses(entry, include):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    kept = [args[0]]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MT", "-MF"):
            skip = True
            continue
        if arg in ("-MD", "-MMD") or arg == entry["file"]:
            continue
        kept.append(arg)
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as probe:
        probe.write(f'#include "{include}"\n')
    try:
        run = subprocess.run(kept + ["-E", "-o", os.devnull, probe.name], cwd=entry["directory"],
                             capture_output=True, text=True)
        return run.returncode == 0
    finally:
        os.unlink(probe.name)


def main():
    build = sys.argv[1]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    failures = 0
    for library, allowed, forbidden in WALLS:
        entry = command_for(entries, library)
        if entry is None:
            print(f"FAIL: no compile command of {library}")
            failures += 1
            continue
        if not preprocesses(entry, allowed):
            print(f"FAIL: {library} cannot include {allowed}, which it links")
            failures += 1
        for header in forbidden:
            if preprocesses(entry, header):
                print(f"FAIL: {library} sees {header}, which it does not link")
                failures += 1
    print("include walls hold" if failures == 0 else f"{failures} include walls broken")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
