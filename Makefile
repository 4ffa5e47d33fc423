# Thin driver over CMake: `make run`, `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = line_reader strip_step console
LINT_BUILD ?= build-lint
STATIC_BUILD ?= build-static
PORTABLE_BUILD ?= build-portable
CLANG_BUILD ?= build-clang
ARM64_BUILD ?= build-arm64
LINT_SOURCES = $(shell git ls-files 'src/*.cc' 'fuzz/*.cc' 'bench/*.cc' | grep -v _test.cc)
FORMAT_SOURCES = $(shell git ls-files '*.cc' '*.h')

.PHONY: all build run test test-full unit sanitize portable clang fuzz lint package reproducible arm64 \
  install static bench clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/velshorn answers.ans ../$(BUILD)/answers.rpt; \
	status=$$?; echo; echo "Report written to $(BUILD)/answers.rpt (exit status $$status)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE full

# The tables that fail every host call in turn, where `make test` takes a sample.
test-full: build
	cd $(BUILD) && ctest --output-on-failure -L full

# The unit tests alone: no terminal, no built program, a few seconds.
unit: build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

# The whole test suite again, built with AddressSanitizer and UBSan.
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVELSHORN_LTO=OFF \
	  -DVELSHORN_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) -LE full

# The scalar code behind every SSE2 path, built as a processor without SSE2
# builds it, and the unit tests on it.
portable:
	cmake -S . -B $(PORTABLE_BUILD) -G Ninja $(CMAKE_FLAGS) -DVELSHORN_PORTABLE=ON
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	cd $(PORTABLE_BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

# The program and its tests built with clang, and the tests run.
clang:
	CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja $(CMAKE_FLAGS) -DVELSHORN_LTO=OFF
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS) -LE full

# Each fuzz target for FUZZ_SECONDS, from the committed seeds; what it finds
# new goes into the build folder, the seeds stay as they are.
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELSHORN_FUZZ=ON -DVELSHORN_TESTS=OFF -DVELSHORN_LTO=OFF -DVELSHORN_WERROR=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	set -e; for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target; \
	  log=$(FUZZ_BUILD)/$$target.log; \
	  ./$(FUZZ_BUILD)/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$target fuzz/corpus/$$target > $$log 2>&1 \
	    || { tail -40 $$log; echo "fuzz target $$target failed"; exit 1; }; \
	  echo "$$target: $$(grep -E 'number_of_executed_units' $$log)"; \
	done

# Formatting, clang-tidy and cppcheck over the program's sources.
lint:
	cmake -S . -B $(LINT_BUILD) -G Ninja -DVELSHORN_LTO=OFF >/dev/null
	clang-format --dry-run -Werror $(FORMAT_SOURCES)
	clang-tidy -p $(LINT_BUILD) --quiet $(LINT_SOURCES)
	cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr \
	  --error-exitcode=1 --quiet -I src -I fuzz $(LINT_SOURCES)

# The Debian package, built by dpkg-buildpackage (source and binary, signed
# by nobody) from a copy of the tree's files as git sees them (committed,
# changed and new, less what .gitignore leaves out): the package, its
# debug symbols, the source package and the .changes land in PACKAGE_DIR.
PACKAGE_DIR ?= $(BUILD)/package
PACKAGE_TREE = $(PACKAGE_DIR)/velshorn-$(shell dpkg-parsechangelog -l CHANGELOG -S Version)
package:
	rm -rf $(PACKAGE_DIR) && mkdir -p $(PACKAGE_TREE)
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --ignore-failed-read -T - -cf - | tar -xf - -C $(PACKAGE_TREE)
	cd $(PACKAGE_TREE) && dpkg-buildpackage -us -uc -J$(JOBS) $(PACKAGE_FLAGS)

# The package built again elsewhere, later, another way, and compared byte
# for byte with what `make package` made.
reproducible:
	JOBS=$(JOBS) tests/reproducible_test.sh $(PACKAGE_DIR) $(BUILD)/package-again

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The standalone binary, linked statically, checked on the example.
static:
	cmake -S . -B $(STATIC_BUILD) -G Ninja $(CMAKE_FLAGS) -DVELSHORN_STATIC=ON -DVELSHORN_TESTS=OFF
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target velshorn
	cd examples && ../$(STATIC_BUILD)/velshorn answers.ans ../$(STATIC_BUILD)/answers.rpt >/dev/null
	cmp $(STATIC_BUILD)/answers.rpt examples/answers.rpt

# Cross-built for arm64, where the vector paths give way to the portable
# code: the unit tests under qemu-aarch64, then the end-to-end tests that
# need no terminal and the same reports as this machine's build (not the
# one that limits the address space: the emulator reserves more than it).
ARM64_TESTS = Program.*:ProgramStream.*:Inputs.*:Faults.*:FailureLine.*:LoneOptions.*:Names.*
ARM64_TESTS := $(ARM64_TESTS)-Faults.TightAddressSpaceLimitNeverAborts
# Nor those that preload this machine's fault library into the program.
ARM64_TESTS := $(ARM64_TESTS):ProgramStream.SigtermDuringALongStreamIntoAFile
arm64: build
	cmake -S . -B $(ARM64_BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
	cmake --build $(ARM64_BUILD) -j $(JOBS)
	cd $(ARM64_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit
	cd $(ARM64_BUILD) && ctest --output-on-failure -R '^Build\.Hardened$$'
	VELSHORN_TEST_BINARY=$(abspath $(ARM64_BUILD))/velshorn-emulated \
	  ./$(BUILD)/velshorn_end_to_end_tests --gtest_filter='$(ARM64_TESTS)' --gtest_brief=1
	tests/same_reports_test.sh $(BUILD)/velshorn $(ARM64_BUILD)/velshorn-emulated

# The benchmark of the program as make install leaves it, its start-up beside
# the standalone binary's; BENCH_BINARY=build-static/velshorn times the
# standalone one on every input.
BENCH_INSTALL = $(BUILD)/bench-install
BENCH_BINARY ?= $(BENCH_INSTALL)/bin/velshorn
bench: build static
	cmake --install $(BUILD) --prefix $(abspath $(BENCH_INSTALL)) --strip >/dev/null
	python3 bench/run.py --binary $(BENCH_BINARY) --standalone $(STATIC_BUILD)/velshorn $(BENCH_FLAGS)
	./$(BUILD)/console_bench 10000000

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(LINT_BUILD) $(STATIC_BUILD) $(PORTABLE_BUILD) \
	  $(CLANG_BUILD) $(ARM64_BUILD)
