# Thin wrapper over the CMake presets. `make` builds build/qlmapp and build/qlmview.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all build run view test bench fuzz format clean

all: build

build:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	./build/qlmapp

view: build
	./build/qlmview

# The whole suite in the default build, then again under the sanitizers.
test:
	cmake --workflow --preset default
	cmake --workflow --preset sanitize

bench: build
	./tests/bench/run build

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./tests/fuzz/run build-fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz

PREFIX ?= /usr/local

.PHONY: install package
install: build
	cmake --install build --prefix $(PREFIX)

package: build
	cd build && cpack
