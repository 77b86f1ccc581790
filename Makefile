# Thin wrapper over the CMake presets. `make` builds build/qlmapp and build/qlmview.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all build run view test bench fuzz format clean web web-serve

all: build

# What a step needs and the machine lacks is installed first (tools/setup-deps; Debian packages,
# npm packages): a fresh machine needs nothing but `make run` or `make test`. A target that needs
# more than the build sets DEPS; it reaches the build target it depends on.
DEPS = build
bench: DEPS = build bench
screenshots: DEPS = build screenshots
package: DEPS = build package

build:
	./tools/setup-deps $(DEPS)
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	./build/qlmapp

view: build
	./build/qlmview

# The whole suite in the default build, then again under the sanitizers.
test:
	./tools/setup-deps test
	cmake --workflow --preset default
	cmake --workflow --preset sanitize

bench: build
	./tests/bench/run build
	node tests/bench/web_bench.mjs build-web/site build

# Both programs as a static web page in build-web/site (emscripten, preset web); web-serve
# serves it on http://127.0.0.1:8080/ (any static server will do).
web:
	./tools/setup-deps web
	cmake --preset web
	cmake --build --preset web -j $(JOBS)

web-serve: web
	node web/serve.mjs build-web/site 8080

# The README's picture of the web page, taken in headless Chromium.
.PHONY: web-screenshot
web-screenshot: web
	node tests/shots/web_shot.mjs build-web/site docs/web-qlmapp.png docs/web-qlmapp-phone.png

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./tests/fuzz/run build-fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz build-web

PREFIX ?= /usr/local

.PHONY: install package
install: build
	cmake --install build --prefix $(PREFIX)

# The package carries the web site too (under /usr/share/qlm/web): it is built first.
package: build web
	cd build && cpack

# Pictures of the real screens for the README: scripted runs of both programs save 80x25 BIN
# images, which ansilove (Debian package ansilove) renders in the VGA font. The intro and the
# pause sign move: their frames, at the program's own timing, are joined into animated GIFs
# (ImageMagick). The telnet picture is a real session: the generator under socket activation,
# Debian's telnet client under luit in a tmux pane, whose capture is read back into a BIN image.
.PHONY: screenshots
screenshots: build
	cmake --build build --target qlmapp_shots qlmview_shots qlmapp_movie pane_to_bin
	rm -rf build/shots && mkdir -p build/shots
	cd build/shots && ../tests/qlmapp_shots . && ../tests/qlmview_shots . && ../tests/qlmapp_movie .
	./tests/shots/telnet_shot build build/shots/telnet-qlmapp.bin
	for f in build/shots/*.bin; do n=$$(basename $$f .bin); ansilove -q -t bin -c 80 -o docs/$$n.png $$f >/dev/null; done
	./tests/shots/animate build/shots/intro docs/qlmapp-intro.gif
	./tests/shots/animate build/shots/pause docs/qlmapp-pause.gif
	@ls docs/*.png docs/*.gif
