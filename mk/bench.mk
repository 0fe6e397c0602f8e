# Benchmarks: every scenario beside its peer in one run, written to
# bench/report.md with PNG charts and the raw output in bench/report.log.
# Wants a quiet machine and takes about ten minutes.
.PHONY: bench bench-quick

bench: build
	bench/run-all $(BUILD_DIR)

# The same with short runs, to check the scripts; its report is not for the record.
bench-quick: build
	QUICK=1 bench/run-all $(BUILD_DIR)
