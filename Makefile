# Single entry point: `make run` starts the app, `make test` runs every test, `make bench` the benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/Orvex/orvex

test: build
	./scripts/run-tests $(BUILD)

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)
