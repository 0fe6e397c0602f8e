# Newcomer targets: a demo with the stand-ins, checks that every command the
# demo prints works as printed and that the guide quotes the usage listings,
# and installation under a prefix.
.PHONY: demo demo-check usage-check install verify-units

# dodozadi and jarvault with the MongoDB and depot client stand-ins; Ctrl-C stops all.
demo: build
	scripts/demo $(BUILD_DIR)

# Starts the demo, runs its printed commands, stops it with SIGINT.
demo-check: build
	tests/demo_check/demo_check.sh $(BUILD_DIR)

# The usage listings in docs/operations.md are what -h prints.
usage-check: build
	tests/docs_check/usage_check.sh $(BUILD_DIR)

TEST_EXTRA += demo-check usage-check

# Programs to bin/, systemd units to lib/systemd/system/, docs to
# share/doc/kzr-services/ (make install PREFIX=/tmp/x for a trial).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Installs into a scratch prefix and has systemd-analyze check the units there,
# where their ExecStart programs exist; any complaint fails.
verify-units: build
	@prefix=$$(mktemp -d) && cmake --install $(BUILD_DIR) --prefix $$prefix > /dev/null && \
	complaints=$$(systemd-analyze verify $$prefix/lib/systemd/system/*.service 2>&1); status=$$?; \
	rm -rf $$prefix; \
	if [ $$status -ne 0 ] || [ -n "$$complaints" ]; then echo "$$complaints"; exit 1; fi; \
	echo "verify-units: systemd-analyze accepts both units"
