# make play  - install what is missing, build, and play KAROMIX in a window
# make test  - install what is missing, build, and run every test (plain and sanitizer builds)
# make install - build and install under PREFIX (default /usr/local); DESTDIR is honoured
# make deb   - build the Debian package karomix_VERSION_ARCH.deb in this folder

BUILD      ?= build
SANBUILD   ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
PACKAGES   := cmake ninja-build g++ pkgconf libsdl2-dev libpng-dev libgtest-dev libgmock-dev \
              googletest libbenchmark-dev python3 libxml2-utils
# What `make deb` needs, and the tools of the installed files' checks, which are
# skipped (saying why) where they cannot be installed.
DEB_PACKAGES := dpkg-dev file
# The real-window test: a virtual display, a window manager, input and grabs.
WINDOW_TEST_TOOLS := xvfb openbox xdotool x11-apps x11-utils
TEST_TOOLS := desktop-file-utils appstream lintian $(DEB_PACKAGES) $(WINDOW_TEST_TOOLS)
# What the window's measuring script drives the game with.
MEASURE_PACKAGES := xvfb xdotool openbox python3
MEASURE_ARGS ?=
SUDO       := $(shell if [ "$$(id -u)" = 0 ]; then echo; elif command -v sudo >/dev/null; then echo sudo; else echo none; fi)

.PHONY: play test deps test-tools deb-deps install deb build build-sanitize check-sanitize bench measure clean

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

test: test-tools build check-sanitize
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600
	@grep -ho "skipped: .*" $(BUILD)/Testing/Temporary/LastTest.log | sort -u | sed 's/^/karomix: /' || true

# The game runs in the player's data folder, which keeps the top-score record
# between games, as the installed game does.
play: build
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

clean:
	rm -rf $(BUILD) $(SANBUILD)
