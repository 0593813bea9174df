# Thin front for the commands people type; CMake presets do the work.
# Keep the nested builds from printing every directory change.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300

.PHONY: all deps build run hmi test test-browser test-asan test-tsan test-windows bench fuzz fuzz-build soak clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	build/default/bin/station --scenario dispense

# The browser station on the embedded configuration, free play, at real time.
HMI_PORT ?= 8080
hmi: build
	build/default/bin/station --hmi --port $(HMI_PORT) --quiet

test: build
	ctest --test-dir build/default $(CTEST_FLAGS)

# The browser station in Debian's headless Chromium (screenshots in build/browser).
test-browser: build
	@scripts/install-browser-deps.sh
	cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 KORVANE_BIN=$(CURDIR)/build/default/bin \
	  KORVANE_SHOTS=$(CURDIR)/build/browser node --test --test-concurrency=1 station.test.mjs

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan $(CTEST_FLAGS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build/tsan $(CTEST_FLAGS)

# The 32-bit Windows DLLs, cross-built and tested under Wine in a prefix of their own.
WINE_PREFIX := $(CURDIR)/build/windows/wineprefix
# Wine now and then crashes a test program at exit after its tests passed, when the
# machine is loaded; a failed test gets one more run so that this does not fail CI.
test-windows: deps
	@scripts/install-windows-toolchain.sh
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	@scripts/wine-run.sh $(WINE_PREFIX)
	rc=0; ctest --test-dir build/windows $(CTEST_FLAGS) --repeat until-pass:2 || rc=$$?; \
	  WINEPREFIX=$(WINE_PREFIX) wineserver -k 2>/dev/null; exit $$rc

# libFuzzer targets in a clang build of their own (fuzz/), each run FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz-build: deps
	@scripts/install-fuzz-deps.sh
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

# The safety properties over long random runs (ctest runs a ten-minute form), then the
# station for a simulated day of random events (ctest runs half an hour).
SOAK_MINUTES ?= 1440
SOAK_HOURS ?= 24
SOAK_SEED ?= 1
soak: build
	KORVANE_TEST_BIN=$(CURDIR)/build/default/bin KORVANE_SAFETY_MINUTES=$(SOAK_MINUTES) \
	  build/default/bin/integration_SafetyPropertiesTest --gtest_filter='SafetyProperties.HoldAfterEveryPollOfARandomRun'
	build/default/bin/station --scenario soak --hours $(SOAK_HOURS) --seed $(SOAK_SEED) --speed max --quiet

bench: build
	@for b in build/default/bin/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
