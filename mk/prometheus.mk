# The scrape configuration and alert rules in contrib/prometheus/ are valid,
# and the rules fire as their tests expect (promtool from Debian's prometheus).
.PHONY: prometheus-check

prometheus-check: deps
	promtool check config contrib/prometheus/prometheus.yml
	promtool check rules contrib/prometheus/kzr-alerts.yml
	cd contrib/prometheus && promtool test rules kzr-alerts-test.yml

TEST_EXTRA += prometheus-check
