# Single entry point: `make run` builds the app alone and starts it, `make test` builds everything and runs every
# test, `make bench` the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
# The suite runs as many tests at once as the build compiles files, unless told otherwise.
CTEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=

.PHONY: deps configure build app run test bench clean install test-sanitize

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the app itself: the tests and benchmarks are built by `make test` and `make bench`.
app: configure
	cmake --build $(BUILD) -j $(JOBS) --target orvex

run: app
	./$(BUILD)/Orvex/orvex

test: build
	CTEST_JOBS=$(CTEST_JOBS) ./scripts/run-tests $(BUILD)

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)

# Installs under PREFIX (default /usr/local), then lets the desktop know the entry and its link scheme. The binary
# goes in stripped, as a packaged program would: the build's debug information stays with `make run`.
PREFIX ?= /usr/local
install: app
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	-update-desktop-database $(PREFIX)/share/applications 2>/dev/null
	-gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor 2>/dev/null

# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a short time from its seeds.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15
.PHONY: fuzz-smoke
fuzz-smoke:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DORVEX_BUILD_FUZZ=ON -DORVEX_BUILD_TESTS=OFF \
	  -DORVEX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target orvex_fuzz_targets
	set -e; for target in $$(find $(FUZZ_BUILD)/fuzz -maxdepth 1 -type f -perm -u+x -name "fuzz_*" | sort); do \
	  name=$$(basename $$target); corpus=$(FUZZ_BUILD)/corpus/$$name; mkdir -p $$corpus; \
	  if [ -d fuzz/seeds/$$name ]; then cp -n fuzz/seeds/$$name/* $$corpus/ 2>/dev/null || true; fi; \
	  echo "fuzz-smoke: $$name"; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $$corpus; \
	done

# The whole suite built with GCC under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/: a memory fault,
# undefined behaviour or a leak fails the test that caused it.
ASAN_BUILD ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
# -O1 and line tables only: a second full build has to fit in CI's time, and reports still name file and line.
SANITIZE_OPT = -O1 -g1 -DNDEBUG
test-sanitize: deps
	CC=gcc CXX=g++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DORVEX_BUILD_BENCH=OFF -DORVEX_BUILD_FUZZ=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SANITIZE_OPT)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZE_OPT)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ORVEX_SANITIZED=1 CTEST_JOBS=$(CTEST_JOBS) ./scripts/run-tests $(ASAN_BUILD)
