# Thin driver over CMake: `make run`, `make test`.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

SANITIZE_BUILD ?= build-sanitize

.PHONY: all build run test sanitize package install bench clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/velshorn answers.ans ../$(BUILD)/answers.rpt; \
	status=$$?; echo; echo "Report written to $(BUILD)/answers.rpt (exit status $$status)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole test suite again, built with AddressSanitizer and UBSan.
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELSHORN_LTO=OFF -DVELSHORN_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

package: build
	cd $(BUILD) && cpack -G DEB

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	python3 bench/run.py $(BENCH_FLAGS)
	./$(BUILD)/console_bench 10000000

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
