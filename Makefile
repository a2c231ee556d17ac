# Entry points: `make run` starts the app, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# UNITY=ON compiles each target's sources in batches (HYBRID_UNITY_BUILD),
# in every tree: faster from scratch, as in CI; off by default, since with
# a compiler cache one file's edit then recompiles only that file.
UNITY ?= OFF
TREE_FLAGS = $(CMAKE_FLAGS) -DHYBRID_UNITY_BUILD=$(UNITY)

.PHONY: deps configure configure-asan build build-app run test package docs-api screenshots bench bench-table bench-desktop clean test-asan test-tsan fuzz check-threads

deps:
	@scripts/deps.sh --desktop

# Configures when there is no build tree, or when its flags are not the ones
# asked for now (the flags it was made with are kept beside it).
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.make-flags 2>/dev/null)" != "$(TREE_FLAGS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(TREE_FLAGS) && printf '%s' "$(TREE_FLAGS)" > $(BUILD)/.make-flags; \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the app runs: no test binaries, no benchmarks.
build-app: configure
	@cmake --build $(BUILD) -j $(JOBS) --target app

run: build-app
	$(BUILD)/bin/hybrid-app $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The runtime's Debian packages (travine, travine-dev) in $(BUILD)/packages.
package: build-app
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Regenerates docs/api/ from web/types (the docs_api test checks it is current).
docs-api:
	@scripts/docs_api.sh --write

# The README's pictures of the demo: the phone upright and sideways, light
# and dark, and the window device, each on a 1600x1440 virtual display.
screenshots: build-app
	@for shot in "phone-portrait --orientation portrait --appearance light" \
	             "phone-landscape --orientation landscape --appearance light" \
	             "phone-dark --orientation portrait --appearance dark" \
	             "window --device window --appearance light"; do \
	  set -- $$shot; name=$$1; shift; \
	  NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS= xvfb-run -a -s "-screen 0 1600x1440x24" \
	    $(BUILD)/bin/hybrid-app "$$@" --sandbox "$$(mktemp -d)" --screenshot docs/$$name.png || exit 1; \
	done

bench: build
	$(BUILD)/bin/benchmarks $(BENCH_ARGS)

# Every row of docs/performance.md with its anchor, in one run; ranges over
# repeats. BENCH_TABLE_ARGS="--write-doc docs/performance.md" regenerates the document.
BENCH_TABLE_ARGS ?=
bench-table: build
	/usr/bin/env python3 bench/bench_table.py --bin $(BUILD)/bin $(BENCH_TABLE_ARGS)

# The desktop bridge in real WebKitGTK views beside bare WebKitGTK, on a
# virtual display.
bench-desktop: build
	NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1440x24" \
	  $(BUILD)/bin/benchmarks --benchmark_filter=DesktopBridge $(BENCH_ARGS)

# Unit and integration labels under the sanitizers, each in its own tree
# (without the "tooling" tests of packages and generated files). The ASan
# tree is built with clang (scripts/find-clang.sh; SANITIZE_CXX=... picks
# another), with libFuzzer's coverage and the thread-safety analysis, so
# that one compile also gives `make fuzz` its targets and `make
# check-threads` its check.
ASAN_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHYBRID_SANITIZE=address -DHYBRID_BENCH=OFF -DHYBRID_THREAD_SAFETY=ON
configure-asan:
	@scripts/deps.sh --fuzz
	@cxx="$$(command -v "$${SANITIZE_CXX:-$$(scripts/find-clang.sh)}")" && \
	  if [ -f build-asan/CMakeCache.txt ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$$cxx" build-asan/CMakeCache.txt; then \
	    rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles build-asan/.make-flags; \
	  fi && \
	  $(MAKE) --no-print-directory configure BUILD=build-asan CMAKE_FLAGS="$(ASAN_FLAGS) -DCMAKE_CXX_COMPILER=$$cxx"

test-asan: configure-asan
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -L 'unit|integration' -LE tooling

test-tsan:
	@$(MAKE) --no-print-directory build BUILD=build-tsan \
	  CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHYBRID_SANITIZE=thread -DHYBRID_BENCH=OFF"
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  GTEST_DEATH_TEST_STYLE=threadsafe ctest --output-on-failure -j $(JOBS) -L 'unit|integration' -LE tooling

# libFuzzer targets of fuzz/, built in the ASan tree, each run FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: configure-asan
	@cmake --build build-asan -j $(JOBS) --target fuzzers
	scripts/fuzz.sh build-asan $(FUZZ_SECONDS)

# What each mutex guards, checked by clang's thread-safety analysis
# (-Wthread-safety, errors under -Werror) over every library the app links,
# in the ASan tree.
check-threads: configure-asan
	@cmake --build build-asan -j $(JOBS) --target hybrid-app

clean:
	rm -rf $(BUILD)
