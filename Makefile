# make run     - install what is missing, build, start the program
# make test    - install what is missing, build, run every test
# make bench   - build, then bck against tar with bgzip, pigz and zstd on a
#                generated corpus, BENCH_MANY_FILES small files against tar and zstd
#                (backup, restore, a nothing-changed incremental), and the micro
#                benchmarks (BENCH_MICRO=0: not those); BENCH_CPUS=0,1 runs bck and
#                its peers on those cores alone (a two-core machine on a larger one)
# make bench-builds A=BCK B=BCK - whole backups by two bck builds in alternating
#                pairs, warm and (as root) cold cache, on BENCH_TREE (the corpus of make bench)
# make bench-large - backup, verify and restore of a file past 4 GiB beside the
#                corpus, MB/s and peak memory (BENCH_LARGE: sparse, data, volumes)
# make install - build, then install under PREFIX (default /usr/local; DESTDIR honoured)
# make package - build, then the Debian package (build/backup-tool_*.deb)
# make test-sanitize - the engine, sets and CLI tests, the corpus replay and a
#                  short fuzz run per target, under ASan and UBSan (build-sanitize/)
# make test-threads - the engine tests with four workers and the CLI tests
#                  under the thread sanitizer (build-tsan/; not part of CI)
# make fuzz    - fuzz every target for FUZZ_SECONDS each (FUZZ_TARGETS to pick some)
# make coverage - line coverage of the engine and the set files by the ordinary
#                tests, file by file (gcovr on a --coverage build, build-coverage/)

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
BENCH_MANY_FILES  ?= 100000
BENCH_TREE        ?= $(BENCH_CACHE)/corpus-$(BENCH_SIZE_MB)mb-$(BENCH_SMALL_FILES)
BENCH_PAIRS       ?= 10
BENCH_LARGE       ?= sparse data
BENCH_CPUS        ?=
BENCH_PIN          = $(if $(BENCH_CPUS),taskset -c $(BENCH_CPUS))
# The peers `make bench` compares with (tabix brings bgzip) and GNU time.
BENCH_PACKAGES := pigz tabix zstd time

# Debian packages the build, the tests and the screenshots need; the
# second-last line is for scheduled runs (sd-bus for desktop notices, a
# private session bus and systemd-analyze for their tests), the last line
# checks and packages the installed files.
PACKAGES := cmake make g++ pkg-config zlib1g-dev libdeflate-dev libssl-dev qt6-base-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libcli11-dev nlohmann-json3-dev xvfb xauth \
            libsystemd-dev dbus-daemon systemd \
            desktop-file-utils shared-mime-info libxml2-utils dpkg-dev file libsqlite3-dev rsync

# What the sanitizer build and the fuzzers need on top: clang with its
# libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES := clang libclang-rt-14-dev llvm

SANITIZE_DIR  ?= build-sanitize
TSAN_DIR      ?= build-tsan
FUZZ_SECONDS  ?= 600
# The short run of every target within make test-sanitize.
SMOKE_SECONDS ?= 20
FUZZ_TARGETS  ?= restore catalogue walk segment set_file wildcard restore_names salvage attributes
# Inputs of up to 64 KiB reach the spanned seeds; a slow input is a finding.
FUZZ_FLAGS    ?= -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
                 -dict=fuzz/archive.dict -print_final_stats=1

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: fuzz-run all deps fuzz-deps configure build run test bench bench-builds bench-large install package clean \
        sanitize-build test-sanitize test-threads fuzz coverage

# Installs those of the given Debian packages that are missing.
install_missing = missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

all: build

deps:
	@$(call install_missing,$(PACKAGES))

fuzz-deps: deps
	@$(call install_missing,$(FUZZ_PACKAGES))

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
	@$(call install_missing,$(BENCH_PACKAGES))
	$(BENCH_PIN) bench/compare.sh $(BUILD_DIR)/bin/bck $(CURDIR) $(BENCH_CACHE) $(BENCH_SIZE_MB) $(BENCH_SMALL_FILES) $(BENCH_ROUNDS)
	$(BENCH_PIN) bench/small_files.sh $(BUILD_DIR)/bin/bck $(BENCH_CACHE) $(BENCH_MANY_FILES) $(BENCH_ROUNDS)
	@if [ "$(BENCH_MICRO)" != 0 ]; then \
	  for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done; \
	fi

# Builds nothing: A and B are whatever two bck binaries are to be compared.
bench-builds:
	@[ -n "$(A)" ] && [ -n "$(B)" ] || { echo "usage: make bench-builds A=BCK B=BCK [BENCH_TREE=DIR] [BENCH_PAIRS=N]"; exit 2; }
	bench/compare_builds.sh $(A) $(B) $(BENCH_TREE) $(BENCH_PAIRS)

# The corpus is that of make bench.
bench-large: build
	bench/large_file.sh $(BUILD_DIR)/bin/bck $(BENCH_TREE) $(BENCH_CACHE) "$(BENCH_LARGE)"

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

# One clang build with ASan, UBSan (nothing recovers) and the fuzzers'
# coverage counters: the tests, the replay drivers and the fuzz programs.
$(SANITIZE_DIR)/CMakeCache.txt: | fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBACKUP_SANITIZE=ON -DBACKUP_FUZZ=ON

sanitize-build: fuzz-deps $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target engine_tests sets_tests cli_tests bck_backup_tests bck \
	  schedule_tests notification_tests fuzz_all $(addprefix replay_,$(FUZZ_TARGETS))

# The dialog's Qt tests and the install checks are left to make test.
test-sanitize: sanitize-build
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^(dialog_|help_viewer_|install_tree|deb_package)'
	$(MAKE) --no-print-directory fuzz-run FUZZ_SECONDS=$(SMOKE_SECONDS) FUZZ_WORK=$(SANITIZE_DIR)/fuzz-smoke

# The engine suite's several-worker half and the CLI round trips, whose bck
# is built the same way; a race found makes the program exit with 66. ASLR is
# turned off for the run, which some kernels need for the sanitizer's maps.
$(TSAN_DIR)/CMakeCache.txt: | fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBACKUP_TSAN=ON

test-threads: fuzz-deps $(TSAN_DIR)/CMakeCache.txt
	cmake --build $(TSAN_DIR) -j $(JOBS) --target engine_tests cli_tests bck_backup_tests bck
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  setarch "$$(uname -m)" -R ctest --output-on-failure -j $(JOBS) -R '(\.threads4$$|^(Bck|RoundTrip\.|TerminalText\.))'

fuzz: sanitize-build
	$(MAKE) --no-print-directory fuzz-run FUZZ_WORK=$(SANITIZE_DIR)/fuzz-work

# Each target starts from the build's seeds and the kept corpus; what it
# learns stays in FUZZ_WORK, a crash is saved there as crash-* and fails the run.
FUZZ_WORK ?= $(SANITIZE_DIR)/fuzz-work
fuzz-run:
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_WORK)/$$t/corpus $(FUZZ_WORK)/$$t/findings; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(SANITIZE_DIR)/bin/fuzz_$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_WORK)/$$t/findings/ \
	    $(FUZZ_WORK)/$$t/corpus $(SANITIZE_DIR)/fuzz/seeds/$$t fuzz/corpus/$$t \
	    2>$(FUZZ_WORK)/$$t/log || { tail -n 60 $(FUZZ_WORK)/$$t/log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^Done' $(FUZZ_WORK)/$$t/log || true; \
	done

# Unoptimised, so that every line counts where it stands; the counters are
# updated atomically, since the chunk workers run the same code at once. They
# are zeroed first; the install checks run no engine code and are left out.
COVERAGE_DIR   ?= build-coverage
COVERAGE_FLAGS ?= --root . --object-directory $(COVERAGE_DIR) --exclude-directories '$(COVERAGE_DIR)/CMakeFiles' \
                  --filter engine/ --filter sets/ --print-summary
$(COVERAGE_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(COVERAGE_DIR) -DCMAKE_BUILD_TYPE=Debug \
	  "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage

coverage: deps $(COVERAGE_DIR)/CMakeCache.txt
	@$(call install_missing,gcovr)
	cmake --build $(COVERAGE_DIR) -j $(JOBS)
	find $(COVERAGE_DIR) -name '*.gcda' -delete
	cd $(COVERAGE_DIR) && ctest --output-on-failure -j $(JOBS) -E '^(install_tree|deb_package)$$'
	gcovr $(COVERAGE_FLAGS) --txt --html-details $(COVERAGE_DIR)/coverage.html

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(COVERAGE_DIR)
