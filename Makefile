# make play  - install what is missing, build what plays, and play KAROMIX in a window
# make test  - install what is missing, build, and run every test (plain and sanitizer builds,
#              the fuzz targets 20 s each, 50 random games, 200 killed saves, the browser build)
# make fuzz  - every fuzz target FUZZ_SECONDS (300) on all cores, one after the other
# make soak  - N (1000) random games and N killed saves, SEED=... to repeat a run
# make tsan  - the tests and two window sessions under Xvfb in a thread-sanitizer build
# make web   - install Emscripten if missing and build the browser version into build-web/
# make web-audit - Lighthouse's scores of the page (npm's lighthouse with Debian's chromium)
# make install - build and install under PREFIX (default /usr/local); DESTDIR is honoured
# make deb   - build the Debian package karomix_VERSION_ARCH.deb in this folder
# make measure-sound - the sound through private PipeWire and PulseAudio servers (about an hour)
# make busy-replays - window sessions on a CPU shared with a busy loop, each replayed headless to the byte

BUILD      ?= build
SANBUILD   ?= build-sanitize
FUZZBUILD  ?= build-fuzz
TSANBUILD  ?= build-tsan
FUZZ_SECONDS ?= 300
N          ?= 1000
SEED       ?= $(shell date +%s)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
PACKAGES   := cmake ninja-build g++ pkgconf libsdl2-dev libasound2-dev libwayland-dev libpng-dev libgtest-dev libgmock-dev \
              googletest libbenchmark-dev python3 libxml2-utils clang-15 libfuzzer-15-dev
# The window sessions of make tsan run on a virtual display.
TSAN_PACKAGES := xvfb xdotool
WEBBUILD   ?= build-wasm
WEBDIR     ?= build-web
WEB_PACKAGES := emscripten
BROWSER_TEST_PACKAGES := chromium chromium-driver python3-selenium
COSTS_PACKAGES := xvfb
# make web-costs: another build of the page (its folder) played alongside.
WEB_COSTS_OTHER ?=
# Lighthouse for make web-audit comes from npm, run by this Node.js.
AUDIT_PACKAGES := nodejs
AUDITDIR   ?= build-audit
LIGHTHOUSE_VERSION := 12.2.3
# Debian's Emscripten runs its JavaScript tools with the node on PATH, which
# finds their modules only in Debian's own module folder.
EMENV      := NODE_PATH=/usr/share/nodejs
# What `make deb` needs, and the tools of the installed files' checks, which are
# skipped (saying why) where they cannot be installed.
DEB_PACKAGES := dpkg-dev file
# The real-window test: a virtual display, a window manager, input and grabs.
WINDOW_TEST_TOOLS := xvfb openbox xdotool x11-apps x11-utils
# The window's sound through PipeWire and its PulseAudio service, and the
# window under weston (headless, with XWayland; and on Xvfb, with a seat).
SOUND_TEST_TOOLS := dbus pipewire wireplumber pipewire-pulse pulseaudio-utils python3-numpy weston xwayland
TEST_TOOLS := desktop-file-utils appstream lintian $(DEB_PACKAGES) $(WINDOW_TEST_TOOLS) $(SOUND_TEST_TOOLS)
# What the window's measuring script drives the game with.
MEASURE_PACKAGES := xvfb xdotool openbox python3
MEASURE_ARGS ?=
# What the sound measuring script plays through: private sound servers, a
# session bus, the recording client, and numpy for aligning the recording.
MEASURE_SOUND_PACKAGES := $(MEASURE_PACKAGES) dbus pipewire wireplumber pipewire-pulse pulseaudio pulseaudio-utils \
              python3-numpy
MEASURE_SOUND_ARGS ?=
BUSY_ARGS  ?=
SUDO       := $(shell if [ "$$(id -u)" = 0 ]; then echo; elif command -v sudo >/dev/null; then echo sudo; else echo none; fi)

.PHONY: play test deps test-tools deb-deps tsan-deps install deb build build-sanitize check-sanitize \
        build-fuzz check-fuzz fuzz soak build-tsan tsan bench measure busy-replays clean \
        web web-deps web-check web-costs web-audit browser-test-deps measure-sound

# $(call install_missing,PACKAGES,WHEN_IMPOSSIBLE): apt-get installs the missing ones.
define install_missing
missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  if [ "$(SUDO)" = none ]; then \
    echo "karomix: these Debian packages are missing:$$missing"; \
    echo "karomix: install them as root (apt-get install$$missing) or install sudo, then run make again."; \
    $(2); \
  else \
    echo "karomix: installing$$missing"; \
    { $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
      $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; } || \
    { $(2); }; \
  fi; \
fi
endef

deps:
	@$(call install_missing,$(PACKAGES),exit 1)

deb-deps:
	@$(call install_missing,$(DEB_PACKAGES),exit 1)

tsan-deps:
	@$(call install_missing,$(TSAN_PACKAGES),exit 1)

test-tools:
	@$(call install_missing,$(TEST_TOOLS),echo "karomix: the checks that need$$missing will be skipped")

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(SANBUILD)/build.ninja: | deps
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAROMIX_SANITIZE=ON >/dev/null

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS)

check-sanitize: build-sanitize
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

# libFuzzer needs clang; clang-14 cannot compile std::source_location against
# this libstdc++, clang-15 can.
$(FUZZBUILD)/build.ninja: | deps
	cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-15 \
	  -DKAROMIX_FUZZ=ON >/dev/null

build-fuzz: deps $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS)

check-fuzz: build-fuzz
	tools/fuzz.sh $(FUZZBUILD) 20 1 together

fuzz: build-fuzz
	tools/fuzz.sh $(FUZZBUILD) $(FUZZ_SECONDS) $(JOBS) one-by-one

soak: build
	$(BUILD)/karomix-soak games $(N) --jobs $(JOBS) --seed $(SEED)
	$(BUILD)/karomix-soak kills $(N) --jobs $(JOBS) --seed $(SEED)

$(TSANBUILD)/build.ninja: | deps tsan-deps
	cmake -S . -B $(TSANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAROMIX_TSAN=ON >/dev/null

build-tsan: deps tsan-deps $(TSANBUILD)/build.ninja
	cmake --build $(TSANBUILD) -j $(JOBS)

tsan: build-tsan
	cd $(TSANBUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
	  ctest -j $(JOBS) --output-on-failure --timeout 900 -E '^Soak\.'
	tools/tsan_window.sh $(TSANBUILD)

test: test-tools build check-sanitize check-fuzz web-check
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600
	@grep -ho "skipped: .*" $(BUILD)/Testing/Temporary/LastTest.log | sort -u | sed 's/^/karomix: /' || true

web-deps:
	@$(call install_missing,$(WEB_PACKAGES),exit 1)

$(WEBBUILD)/build.ninja: | web-deps
	$(EMENV) emcmake cmake -S . -B $(WEBBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DKAROMIX_WEB_OUTPUT=$(abspath $(WEBDIR)) >/dev/null

browser-test-deps:
	@$(call install_missing,$(BROWSER_TEST_PACKAGES),exit 1)

web: web-deps $(WEBBUILD)/build.ninja
	$(EMENV) cmake --build $(WEBBUILD) -j $(JOBS)

# Where Emscripten and Chromium are there or can be installed, make test also
# runs every scenario as WebAssembly under Node.js (compared with the native
# run to the byte) and plays the page in headless Chromium; else it says why not.
web-check: build
	@runner=; webdir=; \
	if $(MAKE) --no-print-directory web-deps >/dev/null 2>&1 && $(MAKE) --no-print-directory web >/dev/null; then \
	  runner="$(abspath $(WEBBUILD))/karomix.js"; \
	  if $(MAKE) --no-print-directory browser-test-deps >/dev/null 2>&1; then \
	    webdir="$(abspath $(WEBDIR))"; \
	  else \
	    echo "karomix: skipping the browser test: Chromium, ChromeDriver or Selenium ($(BROWSER_TEST_PACKAGES)) is missing and cannot be installed here"; \
	  fi; \
	else \
	  echo "karomix: skipping the WebAssembly comparison and the browser test: Emscripten (Debian's emscripten) is missing and cannot be installed here, or the web build failed (make web shows why)"; \
	fi; \
	cmake -S . -B $(BUILD) -DKAROMIX_WASM_RUNNER="$$runner" -DKAROMIX_WEB_DIR="$$webdir" >/dev/null

# The page's costs in headless Chromium beside the native window's under Xvfb:
# first frame, CPU in play, gaps in the sound over 5 minutes (about 6 minutes).
web-costs: build web browser-test-deps
	@$(call install_missing,$(COSTS_PACKAGES),exit 1)
	/usr/bin/python3 host/browser/measure_costs.py $(WEBDIR) $(BUILD) 300 $(WEB_COSTS_OTHER)

# Lighthouse's scores of the page, mobile and desktop (fails under 100 in any).
web-audit: web browser-test-deps
	@$(call install_missing,$(AUDIT_PACKAGES),exit 1)
	@command -v npm >/dev/null || { $(call install_missing,npm,exit 1); }
	@[ -x $(AUDITDIR)/node_modules/.bin/lighthouse ] || \
	  npm install --prefix $(AUDITDIR) --no-audit --no-fund --silent lighthouse@$(LIGHTHOUSE_VERSION)
	/usr/bin/python3 host/browser/audit_page.py $(WEBDIR) $(AUDITDIR)/node_modules/.bin/lighthouse

# The game runs in the player's data folder, which keeps the top-score record
# between games, as the installed game does. Only what plays is built: the
# game, its command interpreter and the intro (the launcher is written by cmake).
play: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target karomix karomix-command opening
	$(BUILD)/karomix-launcher

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: build deb-deps
	cd $(BUILD) && cpack -G DEB -B package >/dev/null
	cp $(BUILD)/package/karomix_*.deb .
	@echo "karomix: built $$(ls karomix_*.deb); install it with: sudo apt-get install ./karomix_*.deb"

bench: build
	$(BUILD)/karomix_bench

# The window's costs under Xvfb (tools/measure_window.py --help for MEASURE_ARGS).
measure: build
	@$(call install_missing,$(MEASURE_PACKAGES),exit 1)
	python3 tools/measure_window.py --build $(BUILD) $(MEASURE_ARGS)

# The sound through private PipeWire and PulseAudio servers with a null sink,
# each SDL driver idle and with busy cores, 10 minutes each by default
# (tools/measure_sound.py --help for MEASURE_SOUND_ARGS).
measure-sound: build
	@$(call install_missing,$(MEASURE_SOUND_PACKAGES),exit 1)
	/usr/bin/python3 tools/measure_sound.py --build $(BUILD) $(MEASURE_SOUND_ARGS)

busy-replays: build
	@$(call install_missing,$(MEASURE_PACKAGES),exit 1)
	python3 tools/busy_replays.py --build $(BUILD) $(BUSY_ARGS)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(TSANBUILD) $(WEBBUILD) $(WEBDIR) $(AUDITDIR)
