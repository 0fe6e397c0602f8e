# Code style and static checks. format applies clang-format (.clang-format
# holds the layout) to the tracked C++ sources; format-check changes nothing,
# fails on any difference and is part of `make test`. tidy is run by hand.
.PHONY: format format-check tidy

TEST_EXTRA += format-check

CXX_SOURCES = git ls-files -z '*.h' '*.cpp'

format: deps
	$(CXX_SOURCES) | xargs -0 clang-format -i

format-check: deps
	$(CXX_SOURCES) | xargs -0 clang-format --dry-run --Werror

# clang-tidy (.clang-tidy holds the checks) over every .cpp file of the build's
# compile database, $(JOBS) at a time; any finding fails. It runs clang-tidy 16:
# the clang 14 of Debian 12 does not parse libstdc++'s <expected>, and clang 16
# needs the concepts level announced, as the fuzz build does, and C++23 by its
# older name.
TIDY_ARGS = -extra-arg=-std=c++2b -extra-arg=-D__cpp_concepts=202002L \
	-extra-arg=-Wno-builtin-macro-redefined -extra-arg=-Wno-macro-redefined

tidy: configure
	run-clang-tidy-16 -p $(BUILD_DIR) -j $(JOBS) -quiet $(TIDY_ARGS) '\.cpp$$'
