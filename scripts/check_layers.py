#!/usr/bin/env python3
"""Fails when a source file includes a layer above its own, or includes GTK or
WebKit headers outside the desktop host.

Layers, lowest first: platform/ < plugin/ < filesystemlib/ < plugins/<name>/
< host/ < host/desktop/ < app/. Beside the order:
  - filesystemlib/ includes platform/foundation/ only;
  - a plugin includes plugin/, platform/ and its own folder, and the
    filesystem plugin filesystemlib/ too, never another plugin;
  - only host/desktop/ (and bench/, which measures it) includes GTK or WebKit.
bench/, fuzz/ and examples/ sit above every layer and may include anything.

Test support: tests/support/ is for tests only. Production code never
includes it, nor a folder's own fixture headers (*_fixture.h). Test files
(*_test.cpp and *_fixture.h) may include them (a fixture of another
folder only from a layer that may include that folder), and what they
include counts as included by the test, so a platform test cannot reach
plugin/ or host/ through a helper. A test that drives a higher layer
lives in that layer's folder; *_integration_test.cpp files drive the
headless host as a separate process over JSON lines, so they need no
include from above and get no exemption either.

Links follow the same layers: with --links (the table CMake writes, one
target a line, "name: link;link..."), every target of a folder may link only
targets of folders its code may include; test_support links platform only,
so a test of any layer links nothing above its own.

Usage: check_layers.py [ROOT] [--links FILE]  check the tree at ROOT
       check_layers.py --self-test            check the rules against a table of cases
"""
import os
import re
import sys

PROJECT = ("platform/", "plugin/", "filesystemlib/", "plugins/", "host/", "app/", "tests/")
SOURCES = PROJECT + ("bench/", "fuzz/", "examples/", "cmake/")
UNLAYERED = ("bench/", "fuzz/", "examples/", "cmake/")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
TOOLKIT = re.compile(r"^(gtk|gdk|gdkx|webkit2|webkit|webkitgtk-[^/]*|jsc|JavaScriptCore|libsoup)(/|-|\.h$)")
TOOLKIT_ALLOWED = ("host/desktop/", "bench/")


def is_test_file(rel):
    return rel.endswith("_test.cpp") or rel.endswith("_fixture.h")


def is_test_only(target):
    return target.startswith("tests/support/") or target.endswith("_fixture.h")


def may_include(rel, target):
    """Whether the code at `rel` may include the project header `target`,
    leaving test support aside."""
    if rel.startswith(UNLAYERED) or rel.startswith("tests/"):
        return True
    if rel.startswith("platform/"):
        return target.startswith("platform/")
    if rel.startswith("plugin/"):
        return target.startswith(("platform/", "plugin/"))
    if rel.startswith("filesystemlib/"):
        return target.startswith(("platform/foundation/", "filesystemlib/"))
    if rel.startswith("plugins/"):
        name = rel.split("/")[1]
        ok = ("platform/", "plugin/", "plugins/" + name + "/")
        if name == "filesystem":
            ok += ("filesystemlib/",)
        return target.startswith(ok)
    if rel.startswith("host/desktop/"):
        return target.startswith(("platform/", "plugin/", "filesystemlib/", "plugins/", "host/"))
    if rel.startswith("host/"):
        return target.startswith(("platform/", "plugin/", "filesystemlib/", "plugins/", "host/")) and not target.startswith(
            "host/desktop/")
    if rel.startswith("app/"):
        return target.startswith(("platform/", "plugin/", "filesystemlib/", "plugins/", "host/", "app/"))
    return True


def project_includes(text):
    """(line number, header) for each include of a project header."""
    out = []
    for n, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m and m.group(1).startswith(PROJECT):
            out.append((n, m.group(1)))
    return out


def toolkit_includes(text):
    out = []
    for n, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m and TOOLKIT.match(m.group(1)):
            out.append((n, m.group(1)))
    return out


def check(files):
    """Faults in `files`, a map from root-relative path to contents."""
    faults = []

    # Every project header a test-support header reaches, through other
    # test-only headers, so an include of one counts as an include of all.
    def reached(header, seen):
        if header in seen:
            return []
        seen.add(header)
        out = []
        for _, target in project_includes(files.get(header, "")):
            if is_test_only(target):
                out += reached(target, seen)
            else:
                out.append((header, target))
        return out

    for rel in sorted(files):
        if not rel.startswith(SOURCES) or not rel.endswith((".cpp", ".h", ".c")):
            continue
        text = files[rel]
        for n, target in project_includes(text):
            if is_test_only(target):
                if not (is_test_file(rel) or rel.startswith(("tests/", "bench/", "fuzz/"))):
                    faults.append(f"{rel}:{n}: production code includes {target}, which is test support")
                    continue
                if not target.startswith("tests/") and not may_include(rel, target):
                    faults.append(f"{rel}:{n}: includes {target}, a layer above or beside its own")
                    continue
                for via, reach in reached(target, set()):
                    if not may_include(rel, reach):
                        faults.append(f"{rel}:{n}: includes {target}, which reaches {reach} (from {via}), a layer above")
            elif not may_include(rel, target):
                faults.append(f"{rel}:{n}: includes {target}, a layer above or beside its own")
        if not rel.startswith(TOOLKIT_ALLOWED):
            for n, target in toolkit_includes(text):
                faults.append(f"{rel}:{n}: includes <{target}>: GTK and WebKit belong to host/desktop/ only")
    return faults


# The folder each of our targets builds, as a path in it; None for a target
# of test support.
def target_folder(name):
    fixed = {
        "platform": "platform/",
        "plugin": "plugin/",
        "plugin_call_release_tests": "plugin/",
        "filesystemlib": "filesystemlib/",
        "plugins": "host/",  # every plugin, as the host links them
        "host": "host/",
        "host_page": "host/desktop/",
        "host_desktop": "host/desktop/",
        "app_shell": "app/",
        "hybrid-app": "app/",
        "hybrid-app-desktop": "app/",
        "test_support": None,
    }
    if name in fixed:
        return fixed[name]
    for suffix in ("_integration_tests", "_e2e_tests", "_tests"):
        if name.endswith(suffix) and name[: -len(suffix)] in fixed:
            return fixed[name[: -len(suffix)]]
        if name.endswith(suffix) and name.startswith("plugin_"):
            return "plugins/" + name[len("plugin_") : -len(suffix)] + "/"
    if name.startswith("plugin_"):
        return "plugins/" + name[len("plugin_") :] + "/"
    return ""  # not ours to check (benchmarks, tools, examples)


def parse_links(text):
    links = {}
    for line in text.splitlines():
        if ":" not in line:
            continue
        name, _, rest = line.partition(":")
        deps = []
        for item in rest.strip().split(";"):
            m = re.fullmatch(r"\$<LINK_ONLY:(.*)>", item)
            deps.append(m.group(1) if m else item)
        links[name.strip()] = [d for d in deps if d]
    return links


def check_links(links):
    faults = []

    def closure(name):
        seen, todo = set(), list(links.get(name, []))
        while todo:
            dep = todo.pop()
            if dep in seen or dep not in links:
                continue
            seen.add(dep)
            todo += links[dep]
        return seen

    for name in sorted(links):
        folder = target_folder(name)
        if folder == "":
            continue
        is_test = name.endswith("_tests")
        for dep in sorted(closure(name)):
            dep_folder = target_folder(dep)
            if dep_folder == "":
                continue
            if dep_folder is None:  # test support
                ok = is_test or folder is None
            elif folder is None:  # test support itself serves every layer
                ok = dep_folder == "platform/"
            else:
                # One library holds all of platform/; who may include its
                # foundation may link it.
                header = "platform/foundation/x.h" if dep_folder == "platform/" else dep_folder + "x.h"
                ok = may_include(folder + "x.cpp", header)
            if not ok:
                faults.append(f"target {name} ({folder or 'tests/support/'}) links {dep}, a layer above or beside its own")
    return faults


def read_tree(root):
    files = {}
    for top in SOURCES:
        for dirpath, dirnames, names in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if d != "e2e_pages"]
            for name in names:
                if name.endswith((".cpp", ".h", ".c")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, root)] = f.read()
    return files


def self_test():
    # (file, its text, extra files, expected number of faults)
    inc = lambda *names: "".join(f'#include "{n}"\n' for n in names)
    cases = [
        ("platform/uikit/view.cpp", inc("platform/foundation/url.h"), {}, 0),
        ("platform/uikit/view.cpp", inc("plugin/plugin_call.h"), {}, 1),
        ("plugin/plugin_call.cpp", inc("host/bridge_host.h"), {}, 1),
        ("filesystemlib/yrl_file_tree.cpp", inc("platform/foundation/url.h"), {}, 0),
        ("filesystemlib/yrl_file_tree.cpp", inc("platform/uikit/view.h"), {}, 1),
        ("plugins/share/share_plugin.cpp", inc("plugin/plugin_base.h", "plugins/share/share.h"), {}, 0),
        ("plugins/share/share_plugin.cpp", inc("filesystemlib/yrl_file_manager.h"), {}, 1),
        ("plugins/share/share_plugin.cpp", inc("plugins/app/app_plugin.h"), {}, 1),
        ("plugins/filesystem/file_api.cpp", inc("filesystemlib/yrl_file_manager.h"), {}, 0),
        ("plugins/app/app_plugin_test.cpp", inc("host/bridge_host.h"), {}, 1),
        ("host/bridge_host.cpp", inc("plugins/app/app_plugin.h", "plugin/plugin_base.h"), {}, 0),
        ("host/bridge_host.cpp", inc("host/desktop/page_policy.h"), {}, 1),
        ("host/desktop/desktop_host.cpp", inc("host/bridge_host.h"), {}, 0),
        ("host/desktop/desktop_host.cpp", inc("app/app_delegate.h"), {}, 1),
        ("host/bridge_test.cpp", inc("app/app_delegate.h"), {}, 1),
        ("app/main.cpp", inc("app/host_launcher.h", "platform/uikit/application.h"), {}, 0),
        ("bench/x_bench.cpp", inc("app/app_delegate.h", "host/desktop/webkit_page.h"), {}, 0),
        # Test support: tests only, and what it reaches counts.
        ("plugin/base64.cpp", inc("tests/support/test_support.h"), {}, 1),
        ("plugins/filesystem/rooted_open.cpp", inc("plugins/filesystem/filesystem_test_fixture.h"), {}, 1),
        ("plugin/base64_test.cpp", inc("tests/support/test_support.h"),
         {"tests/support/test_support.h": inc("platform/dispatch/main_queue.h")}, 0),
        ("platform/foundation/url_test.cpp", inc("tests/support/helper.h"),
         {"tests/support/helper.h": inc("tests/support/deeper.h"), "tests/support/deeper.h": inc("host/page_connection.h")}, 1),
        ("plugins/app/x_test_fixture.h", inc("tests/support/fake_bridge.h"),
         {"tests/support/fake_bridge.h": inc("plugin/bridge_handle.h")}, 0),
        ("plugins/statusbar/status_bar_test.cpp", inc("plugins/statusbar/status_bar_fixture.h"),
         {"plugins/statusbar/status_bar_fixture.h": inc("tests/support/virtual_main.h")}, 0),
        ("plugins/statusbar/status_bar.cpp", inc("plugins/statusbar/status_bar_fixture.h"), {}, 1),
        ("plugins/share/x_test.cpp", inc("plugins/statusbar/status_bar_fixture.h"), {}, 1),
        ("plugins/app/x_test.cpp", inc("tests/support/recording_connection.h"),
         {"tests/support/recording_connection.h": inc("host/page_connection.h")}, 1),
        # The toolkit.
        ("host/desktop/webkit_page.cpp", "#include <webkit2/webkit2.h>\n#include <gtk/gtk.h>\n", {}, 0),
        ("host/bridge_host.cpp", "#include <gtk/gtk.h>\n", {}, 1),
        ("platform/webkit/web_view.cpp", "#include <webkit2/webkit2.h>\n", {}, 1),
        ("app/main.cpp", "#include <JavaScriptCore/JavaScript.h>\n", {}, 1),
        ("fuzz/x_fuzzer.cpp", "#include <gdk/gdk.h>\n", {}, 1),
        ("bench/desktop_bridge_bench.cpp", "#include <webkit2/webkit2.h>\n", {}, 0),
        ("host/bridge_host.cpp", "#include <glib.h>\n#include <gio/gio.h>\n", {}, 0),
    ]
    link_cases = [
        ("platform_tests: platform;test_support\ntest_support: platform;GTest::gmock\nplatform: PkgConfig::GLIB", 0),
        ("platform_tests: platform;test_support\ntest_support: app_shell\napp_shell: host\nhost: plugins\nplatform:", 4),
        ("plugin_share: plugin;$<LINK_ONLY:filesystemlib>\nplugin: platform\nfilesystemlib: platform\nplatform:", 1),
        ("plugin_filesystem: plugin;filesystemlib\nplugin: platform\nfilesystemlib: platform\nplatform:", 0),
        ("plugin_share_tests: plugin_share;host\nplugin_share: plugin\nhost: plugin\nplugin:", 1),
        ("host: plugins;host_desktop\nhost_desktop: host_page\nhost_page:\nplugins:", 2),
        ("host_desktop: host_page;host\nhost_page: host\nhost: plugins\nplugins: plugin_app\nplugin_app:", 0),
        ("plugin: platform;test_support\ntest_support: platform\nplatform:", 1),
        ("benchmarks: app_shell;test_support\napp_shell: host\nhost:\ntest_support:", 0),
    ]
    failed = 0
    for text, expected in link_cases:
        got = check_links(parse_links(text))
        if len(got) != expected:
            failed += 1
            print(f"self-test: links {text!r}: expected {expected} fault(s), got {got}")
    for rel, text, extra, expected in cases:
        files = dict(extra)
        files[rel] = text
        got = [f for f in check(files) if f.startswith(rel + ":")]
        if len(got) != expected:
            failed += 1
            print(f"self-test: {rel} with {text.strip()!r}: expected {expected} fault(s), got {got}")
    return 1 if failed else 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    args = argv[1:]
    links = None
    if "--links" in args:
        i = args.index("--links")
        with open(args[i + 1], encoding="utf-8") as f:
            links = parse_links(f.read())
        del args[i : i + 2]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(read_tree(root))
    if links is not None:
        faults += check_links(links)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
