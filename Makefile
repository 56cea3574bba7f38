# Thin wrapper over CMake: `make run` builds and starts the service with the
# sample configuration, `make test` builds and runs every test.
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test run bench docs fuzz clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The sample configuration listens on 127.0.0.1:9125 and logs to ./log.
run: build
	./$(BUILD)/src/telvorn --config configs/telvorn.yaml

# The metrics reference, generated from the collectors over the fixture trees.
docs: build
	TELVORN_PROCFS=tests/fixtures/proc TELVORN_SYSFS=tests/fixtures/sys \
	  ./$(BUILD)/src/metrics-doc > docs/metrics.md

bench: build
	./$(BUILD)/bench/expo_bench

fuzz:
	scripts/fuzz-smoke

clean:
	rm -rf $(BUILD)
