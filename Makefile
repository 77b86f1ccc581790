# Thin wrapper over the CMake presets. `make` builds build/qlmapp and build/qlmview, and only
# those; `make run` and `make view` build only the program they start; the test programs, the
# benchmarks and the web site are built by `make all-tests` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

.PHONY: all build run view configure all-tests test bench fuzz format clean web web-serve windows \
	windows-zip

all: build

# What a step needs and the machine lacks is installed first (tools/setup-deps; Debian packages,
# npm packages): a fresh machine needs nothing but `make run` or `make test`. A target that needs
# more than the programs' build sets DEPS; it reaches the configure step it depends on.
DEPS = build
all-tests: DEPS = test
bench: DEPS = bench
screenshots: DEPS = screenshots
logo: DEPS = logo
package: DEPS = package

configure:
	./tools/setup-deps $(DEPS)
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS) --target qlmapp qlmview

run: configure
	cmake --build --preset default -j $(JOBS) --target qlmapp
	./build/qlmapp

view: configure
	cmake --build --preset default -j $(JOBS) --target qlmview
	./build/qlmview

# Everything the default build makes: the programs, the tools, every test program, the
# benchmarks and the web site the browser tests drive.
all-tests: configure
	cmake --build --preset default -j $(JOBS)

# The whole suite in the default build, then again under the sanitizers, then the Windows
# build's unit tests under wine (the default build has run its programs end to end already).
test:
	./tools/setup-deps test
	cmake --workflow --preset default
	cmake --workflow --preset sanitize
	cmake --workflow --preset windows

# The benchmarks measure the web site and the Windows edition too: the whole default build and
# the Windows build are made first. All three run even when one misses a goal, so every goal
# missed is named.
bench: configure windows
	cmake --build --preset default -j $(JOBS)
	@missed=0; \
	./tests/bench/run build || missed=1; \
	node tests/bench/web_bench.mjs build-web/site build || missed=1; \
	./tests/bench/windows_bench build build-win || missed=1; \
	exit $$missed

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

# Both programs for 64-bit Windows (mingw-w64, preset windows): build-win/qlmapp.exe and
# build-win/qlmview.exe, static (no DLLs to ship); windows-zip packs them with the README, the
# licence and the third-party notices into build-win/qlm-VERSION-windows-x64.zip.
windows:
	./tools/setup-deps windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target qlmapp qlmview

windows-zip: windows
	cmake --build --preset windows --target zip
	@ls build-win/qlm-*-windows-x64.zip

fuzz:
	./tools/setup-deps fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./tests/fuzz/run build-fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-sanitize build-fuzz build-web build-win

PREFIX ?= /usr/local

.PHONY: install package
install: build
	cmake --build --preset default -j $(JOBS) --target qlm_man_pages qlm_changelog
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
	cmake --build build -j $(JOBS) --target qlmapp_shots qlmview_shots qlmapp_movie pane_to_bin
	rm -rf build/shots && mkdir -p build/shots
	cd build/shots && ../tests/qlmapp_shots . && ../tests/qlmview_shots . && ../tests/qlmapp_movie .
	./tests/shots/telnet_shot build build/shots/telnet-qlmapp.bin
	for f in build/shots/*.bin; do n=$$(basename $$f .bin); ansilove -q -t bin -c 80 -o docs/$$n.png $$f >/dev/null; done
	./tests/shots/animate build/shots/intro docs/qlmapp-intro.gif
	./tests/shots/animate build/shots/pause docs/qlmapp-pause.gif
	@ls docs/*.png docs/*.gif

# The logo after an edit of tools/logo.txt: the committed stream made again from the letter
# grids, and its picture, docs/logo.png, in the VGA font (ansilove).
.PHONY: logo
logo: configure
	cmake --build --preset default -j $(JOBS) --target mklogo
	./build/tools/mklogo tools/logo.txt console/art/logo.ans build/logo.bin
	ansilove -q -t bin -c 80 -i -o docs/logo.png build/logo.bin >/dev/null
	@echo "console/art/logo.ans and docs/logo.png made"
