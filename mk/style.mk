# Code style: clang-format over the tracked C++ sources (.clang-format holds
# the layout). format-check changes nothing and fails on any difference.
.PHONY: format format-check

CXX_SOURCES = git ls-files -z '*.h' '*.cpp'

format: deps
	$(CXX_SOURCES) | xargs -0 clang-format -i

format-check: deps
	$(CXX_SOURCES) | xargs -0 clang-format --dry-run --Werror
