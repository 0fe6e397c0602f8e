# Sanitizer test runs (part of `make test`), long fuzzing and the soak.

ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
FUZZ_SECONDS ?= 600

TEST_EXTRA += test-asan test-tsan

.PHONY: test-asan test-tsan fuzz soak

# The sanitizer builds compile at -O1 with line tables only (about half the
# compile time of -O2 -g, and what the sanitizers' reports need) and leave
# out the benchmarks, which add compile time and no coverage. Every process a
# test starts inherits the options below and writes any report under
# <build>/sanitizer-reports, so a report from a child the test did not look at
# still fails the run. The combined address and undefined-behaviour runtime
# writes undefined-behaviour reports to standard error whatever log_path says;
# the tests' process runner searches the output of every process it started
# (which carries what their own children wrote to standard error) and copies
# any report into the same folder (KZR_SANITIZER_REPORTS).
SANITIZER_CONFIGURE = -G Ninja -DCMAKE_BUILD_TYPE=Sanitized -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DKZR_WERROR=$(KZR_WERROR)
sanitizer_reports = $(abspath $(1))/sanitizer-reports

define check_sanitizer_reports
	@if ls $(call sanitizer_reports,$(1))/* >/dev/null 2>&1; then \
	    cat $(call sanitizer_reports,$(1))/*; echo "sanitizer reports in $(call sanitizer_reports,$(1))"; exit 1; fi
endef

# One server test runs its process out of descriptors on purpose; the
# sanitizer runtime then cannot probe memory (its probe needs a pipe) and
# reports the thread the process starts as having a bad vptr. That test runs
# in the plain and ThreadSanitizer runs.
ASAN_EXCLUDED_TESTS = ^Server\.TemporaryAcceptErrorsAreLoggedAndRetriedWithBackOff$$

test-asan:
	cmake -S . -B $(ASAN_BUILD_DIR) $(SANITIZER_CONFIGURE) -DKZR_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	rm -rf $(call sanitizer_reports,$(ASAN_BUILD_DIR)) && mkdir -p $(call sanitizer_reports,$(ASAN_BUILD_DIR))
	KZR_SANITIZER_REPORTS=$(call sanitizer_reports,$(ASAN_BUILD_DIR)) \
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$(call sanitizer_reports,$(ASAN_BUILD_DIR))/asan \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(call sanitizer_reports,$(ASAN_BUILD_DIR))/ubsan \
	    ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS) -E '$(ASAN_EXCLUDED_TESTS)'
	$(call check_sanitizer_reports,$(ASAN_BUILD_DIR))

# ThreadSanitizer covers the platform's concurrent pieces (server and event
# loops, contexts, pipe, wait and error groups, child processes, the logger's
# held entries, the zip writer's deflate workers, the file server's open-file
# cache, the metrics' per-thread request counters) and dodozadi's: the signal thread, the command pump, the bundle
# cancellation watcher and /ready's error group, in the tests and in the
# service processes they start (built with ThreadSanitizer too, as are the
# stand-ins). One server test forks and serves in the child to run it out of
# descriptors; die_after_fork=0 lets the child start its threads (the test
# reads only the child's log).
# Each binary runs whole, in one process, but for the Zip64 tests (gigabytes
# through one thread; the plain and ASan runs have them).
TSAN_SKIPPED = Zip64.*
TSAN_TESTS = platform_sync_tests platform_log_tests platform_process_tests platform_http_tests platform_zip_tests \
	platform_http_files_tests platform_metrics_tests dodozadi_tests dodozadi_internal_streaming_tests

test-tsan:
	cmake -S . -B $(TSAN_BUILD_DIR) $(SANITIZER_CONFIGURE) -DKZR_SANITIZE=thread
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	rm -rf $(call sanitizer_reports,$(TSAN_BUILD_DIR)) && mkdir -p $(call sanitizer_reports,$(TSAN_BUILD_DIR))
	for test in $(TSAN_TESTS); do \
	    KZR_SANITIZER_REPORTS=$(call sanitizer_reports,$(TSAN_BUILD_DIR)) \
	    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:log_path=$(call sanitizer_reports,$(TSAN_BUILD_DIR))/tsan \
	        $(TSAN_BUILD_DIR)/tests/$$test --gtest_brief=1 --gtest_filter=-$(TSAN_SKIPPED) || exit 1; done
	$(call check_sanitizer_reports,$(TSAN_BUILD_DIR))

fuzz:
	scripts/fuzz $(FUZZ_SECONDS)

# Five minutes per program under wrk, then sequential connections and the
# disconnect faults at full count (bench/soak/soak.sh prints the figures).
soak: build
	command -v wrk >/dev/null || apt-get install -y wrk
	bench/soak/soak.sh $(BUILD_DIR)
