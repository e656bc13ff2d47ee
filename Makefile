# make play  - install what is missing, build, and play KAROMIX in a window
# make test  - install what is missing, build, and run every test (plain and sanitizer builds)

BUILD      ?= build
SANBUILD   ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PLAYDIR    ?= $(HOME)/.local/share/karomix
PACKAGES   := cmake ninja-build g++ pkgconf libsdl2-dev libpng-dev libgtest-dev libgmock-dev \
              googletest libbenchmark-dev python3 libxml2-utils
SUDO       := $(shell if [ "$$(id -u)" = 0 ]; then echo; elif command -v sudo >/dev/null; then echo sudo; else echo none; fi)

.PHONY: play test deps build build-sanitize check-sanitize bench clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$(SUDO)" = none ]; then \
	    echo "karomix: these Debian packages are missing:$$missing"; \
	    echo "karomix: install them as root (apt-get install$$missing) or install sudo, then run make again."; \
	    exit 1; \
	  fi; \
	  echo "karomix: installing$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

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

test: build check-sanitize
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

# The game runs in its own folder, which keeps the top-score record between games.
play: build
	@mkdir -p "$(PLAYDIR)"
	@[ -f "$(PLAYDIR)/topscore.dat" ] || cp data/topscore.dat "$(PLAYDIR)/topscore.dat"
	@cp $(BUILD)/opening.com "$(PLAYDIR)/opening.com"
	cd "$(PLAYDIR)" && "$(CURDIR)/$(BUILD)/karomix"

bench: build
	$(BUILD)/karomix_bench

clean:
	rm -rf $(BUILD) $(SANBUILD)
