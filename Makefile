# Thin wrapper over CMake: deps -> configure -> build -> run.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Warnings are errors (KZR_WERROR=OFF lets a newer compiler's new warnings
# through); every target configures the same way, so none rebuilds the tree.
KZR_WERROR ?= ON

.PHONY: all deps configure build test check run clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZR_WERROR=$(KZR_WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Fragments in mk/ add further test runs (sanitizer builds, ...) to TEST_EXTRA.
TEST_EXTRA ?=

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@for target in $(TEST_EXTRA); do $(MAKE) --no-print-directory $$target || exit 1; done

# The inner loop: build what changed and run the plain tests except those
# labelled slow (Zip64, the fault tests, the build tool scenarios), which
# `make test` runs. The tree is configured once; CMake regenerates itself when
# its files change.
check: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -LE slow

$(BUILD_DIR)/build.ninja:
	$(MAKE) --no-print-directory configure

run: build
	scripts/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Further targets (sanitizer runs, fuzzing, benchmarks, demo, install) live in
# one fragment per concern.
include $(wildcard mk/*.mk)
