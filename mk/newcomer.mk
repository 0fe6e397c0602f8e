# Newcomer targets: a demo with the stand-ins, a check that every command the
# demo prints works as printed, and installation under a prefix.
.PHONY: demo demo-check install

# dodozadi and jarvault with the MongoDB and depot client stand-ins; Ctrl-C stops all.
demo: build
	scripts/demo $(BUILD_DIR)

# Starts the demo, runs its printed commands, stops it with SIGINT.
demo-check: build
	tests/demo_check/demo_check.sh $(BUILD_DIR)

TEST_EXTRA += demo-check

# Programs to bin/, systemd units to lib/systemd/system/, docs to
# share/doc/kzr-services/ (make install PREFIX=/tmp/x for a trial).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
