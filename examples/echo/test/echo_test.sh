#!/usr/bin/env bash
# The example plugin, both ways:
#   echo_test.sh library HYBRID_APP ECHO_LIBRARY WRONG_API_LIBRARY
#     the runtime loads the plugin library named in the config, and refuses
#     one built for another plugin API version;
#   echo_test.sh package BUILD_DIR EXAMPLE_DIR
#     the runtime installed into a temporary prefix, the example built against
#     it with find_package(Travine), then run built in and as a library.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
failures=0
expect() {  # expect NAME ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}
call='{"id":1,"plugin":"Echo","method":"echo","options":{"value":"hi"}}
{"id":2,"plugin":"Echo","method":"echo","options":{"value":5}}'
answers='{"id":1,"page":0,"resolve":{"value":"echo: hi"}}
{"id":2,"page":0,"reject":{"message":"Must provide a value","code":"ECHO_NO_VALUE"}}'
write_config() {  # write_config FILE LIBRARY
  printf '{"plugins":{"Echo":{"prefix":"echo: "}},"pluginLibraries":["%s"]}\n' "$2" > "$1"
}
# Only the answers: events and other lines are not what is checked here.
answers_of() { grep -E '^\{"id":' || true; }

case "$1" in
  library)
    app="$2" library="$3" wrong="$4"
    # Relative to the config file's folder.
    mkdir -p "$work/app/plugins"
    cp "$library" "$work/app/plugins/libecho.so"
    write_config "$work/app/config.json" "plugins/libecho.so"
    got="$(printf '%s\n' "$call" | "$app" --headless --config "$work/app/config.json" 2>"$work/stderr" | answers_of)"
    expect "the library's plugin answers" "$got" "$answers"
    expect "no warning for the library's plugin settings" "$(grep -c warning "$work/stderr" || true)" "0"

    write_config "$work/wrong.json" "$wrong"
    status=0
    "$app" --headless --config "$work/wrong.json" </dev/null >/dev/null 2>"$work/stderr" || status=$?
    expect "a library of another API version stops the start" "$status" "2"
    expect "and says why" "$(grep -c "was built for plugin API version 2; this runtime (.*) has plugin API version 1" "$work/stderr")" "1"

    write_config "$work/missing.json" "nowhere/libnothing.so"
    status=0
    "$app" --headless --config "$work/missing.json" </dev/null >/dev/null 2>"$work/stderr" || status=$?
    expect "a missing library stops the start" "$status" "2"
    expect "and names it" "$(grep -c "cannot load plugin library .*nowhere/libnothing.so" "$work/stderr")" "1"
    ;;
  package)
    build="$2" example="$3"
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    cmake -S "$example" -B "$work/echo" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      ${EXAMPLE_CXX:+-DCMAKE_CXX_COMPILER="$EXAMPLE_CXX"} \
      ${EXAMPLE_FLAGS:+-DCMAKE_CXX_FLAGS="$EXAMPLE_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$EXAMPLE_FLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$EXAMPLE_FLAGS"} \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/echo" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

    got="$(printf '%s\n' "$call" | "$work/echo/echo-app" --headless 2>"$work/stderr" | answers_of)"
    expect "built in: the plugin answers" "$got" "$answers"
    got="$(printf '%s\n' '{"id":1,"plugin":"App","method":"getInfo"}' | "$work/echo/echo-app" --headless | answers_of)"
    expect "built in: the app is itself" "$got" \
      '{"id":1,"page":0,"resolve":{"name":"Echo Example","id":"com.example.echo","build":"1","version":"0.1.0"}}'

    # The example's page in the desktop host, under a virtual display (not in
    # sanitizer trees, which leave the desktop host to the e2e label).
    if [ "${EXAMPLE_DESKTOP:-}" = "ON" ] && [ -z "${EXAMPLE_FLAGS:-}" ] && command -v xvfb-run >/dev/null; then
      status=0
      timeout 120 xvfb-run -a -s "-screen 0 1600x1440x24" "$work/echo/echo-app" --tour >"$work/page.out" 2>"$work/page.err" || status=$?
      expect "built in: the page's call is answered" "$(grep '^Echo.echo' "$work/page.out" || cat "$work/page.err")" "Echo.echo → echo: hello"
      expect "built in: the page's run ends well" "$status" "0"
      # Without a display the app's own desktop host runs itself under Xvfb.
      status=0
      env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$work/echo/echo-app" --tour >"$work/page.out" 2>"$work/page.err" || status=$?
      expect "built in, no display: the page's call is answered" "$(grep '^Echo.echo' "$work/page.out" || cat "$work/page.err")" "Echo.echo → echo: hello"
      expect "built in, no display: the page's run ends well" "$status" "0"
    fi

    write_config "$work/library.json" "$work/echo/libecho_plugin.so"
    got="$(printf '%s\n' "$call" | "$work/prefix/bin/hybrid-app" --headless --config "$work/library.json" 2>"$work/stderr" | answers_of)"
    expect "as a library: the installed runtime loads it" "$got" "$answers"
    # A relative path in an app bundle's own config, run from elsewhere: the
    # same rule installed as in the build tree.
    mkdir -p "$work/bundle/plugins"
    cp "$work/echo/libecho_plugin.so" "$work/bundle/plugins/libecho.so"
    cp "$example/Info.plist" "$work/bundle/Info.plist"
    write_config "$work/bundle/config.json" "plugins/libecho.so"
    got="$(cd / && printf '%s\n' "$call" | "$work/prefix/bin/hybrid-app" --headless --bundle "$work/bundle" 2>"$work/stderr" | answers_of)"
    expect "as a library: a relative path resolves against the bundle's config, installed" "$got" "$answers"
    ;;
  *) echo "usage: $0 library|package ..." >&2; exit 2 ;;
esac
[ $failures -eq 0 ]
