# make run     - install what is missing, build, start the program
# make test    - install what is missing, build, run every test
# make bench   - build, then bck against tar with bgzip, pigz and zstd on a
#                generated corpus, and the micro benchmarks (BENCH_MICRO=0: not those)
# make install - build, then install under PREFIX (default /usr/local; DESTDIR honoured)
# make package - build, then the Debian package (build/backup-tool_*.deb)

BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

# The benchmark corpus is generated once and kept outside the source tree.
BENCH_CACHE       ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/backup-bench
BENCH_SIZE_MB     ?= 120
BENCH_SMALL_FILES ?= 1500
BENCH_ROUNDS      ?= 5
BENCH_MICRO       ?= 1
# The peers `make bench` compares with (tabix brings bgzip) and GNU time.
BENCH_PACKAGES := pigz tabix zstd time

# Debian packages the build, the tests and the screenshots need; the last
# line checks and packages the installed files.
PACKAGES := cmake make g++ pkg-config zlib1g-dev libdeflate-dev qt6-base-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libcli11-dev nlohmann-json3-dev xvfb xauth \
            desktop-file-utils shared-mime-info libxml2-utils dpkg-dev file

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test bench install package clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "The dialog needs a desktop session (DISPLAY or WAYLAND_DISPLAY is not set)."; \
	  echo "The command line works anywhere: $(BUILD_DIR)/bin/bck --help"; \
	  exit 1; \
	fi
	exec $(BUILD_DIR)/bin/backup

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@missing=""; \
	for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
	bench/compare.sh $(BUILD_DIR)/bin/bck $(CURDIR) $(BENCH_CACHE) $(BENCH_SIZE_MB) $(BENCH_SMALL_FILES) $(BENCH_ROUNDS)
	@if [ "$(BENCH_MICRO)" != 0 ]; then \
	  for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done; \
	fi

# A system-wide install also brings the menu, file-type and icon caches up to
# date; a staged install (DESTDIR) leaves that to the package manager.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then \
	  command -v update-mime-database >/dev/null && update-mime-database $(PREFIX)/share/mime || true; \
	  command -v update-desktop-database >/dev/null && update-desktop-database -q $(PREFIX)/share/applications || true; \
	  command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t $(PREFIX)/share/icons/hicolor || true; \
	fi

package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
