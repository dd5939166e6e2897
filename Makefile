# Front door of the project: `make` builds, `make run` runs, `make test` checks everything.
# `make` and `make run` need only a C++20 compiler, CMake, make and libncurses-dev, and build only
# the program; the tests, benchmarks and fuzz targets are configured by the
# targets that run them.
# The tree this Makefile is in, so that `make -f PATH/Makefile run` works from
# any directory (the program then starts in that directory).
ROOT       := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
BUILD      ?= $(ROOT)/build
ASAN_BUILD ?= $(ROOT)/build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_BUILD ?= $(ROOT)/build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS  ?= $(JOBS)
CONFIGURE  := $(ROOT)/scripts/configure.sh

MAKEFLAGS += --no-print-directory

.PHONY: all build run test unit-test asan-test fuzz fuzz-brief deps clean install package bench \
        unit-build unit-check asan-build asan-check fuzz-build fuzz-run

all: build

# Configured every time (cheap when nothing changed), so that no state left by
# an earlier failed configure decides what happens now. The tests stay as the
# folder has them: after `make test` they are still configured, but only the
# program is built here.
build:
	$(CONFIGURE) $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vuxkeys

run: build
	$(BUILD)/vuxkeys

deps:
	$(ROOT)/scripts/install-deps.sh

# Each suite is a build and a check, so that `make test` can build one suite
# while another's tests run. UNIT_UNDER_TERMINAL=1 runs the unit and end-to-end
# tests with a terminal on standard input (as when typed in one).
UNIT_UNDER_TERMINAL ?=
# The tests wait far more than they compute (a sixth of two processors at two
# at a time), so twice as many run at once as there are processors.
CTEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))
CTEST := ctest --output-on-failure -j $(CTEST_JOBS)

unit-test: deps
	$(MAKE) unit-build
	$(MAKE) unit-check

unit-build:
	$(CONFIGURE) $(BUILD) $(CMAKE_FLAGS) -DVUX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

unit-check:
ifeq ($(UNIT_UNDER_TERMINAL),)
	cd $(BUILD) && $(CTEST)
else
	script -qec "cd '$(BUILD)' && $(CTEST)" /dev/null
endif

asan-test: deps
	$(MAKE) asan-build
	$(MAKE) asan-check

asan-build:
	CC=clang CXX=clang++ $(CONFIGURE) $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVUX_SANITIZE=ON -DVUX_TESTS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan-check:
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

# Every fuzz target for FUZZ_SECONDS seconds, FUZZ_JOBS at a time; fails on any finding.
fuzz: deps
	$(MAKE) fuzz-build
	$(MAKE) fuzz-run

fuzz-build:
	CC=clang CXX=clang++ $(CONFIGURE) $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUX_FUZZ=ON -DVUX_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-run:
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) $(ROOT)/tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD)

# The fuzz targets run briefly here, so that they keep building and passing.
fuzz-brief: deps
	$(MAKE) fuzz FUZZ_SECONDS=10

# Every suite runs even when one before it failed; the run ends with a line per
# suite and fails when any of them failed. The builds overlap the tests, which
# wait more than they compute (scripts/test-suites.sh).
test: deps
	@MAKE="$(MAKE)" $(ROOT)/scripts/test-suites.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# `make install` puts vuxkeys in $(PREFIX)/bin, its messages file vux.msg in
# $(PREFIX)/share/vuxkeys, the manual pages, README and LICENSE under
# $(PREFIX)/share; DESTDIR stages the whole tree elsewhere.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package vuxkeys_VERSION_ARCH.deb, made in $(BUILD); it installs under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

# `make bench` measures what reaches the terminal in a scripted session, the
# start-up time, and the speed of the file reader and writer, the key decoder
# and window drawing (bench/README.md). It is not part of `make test`.
bench: deps
	$(CONFIGURE) $(BUILD) $(CMAKE_FLAGS) -DVUX_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target vuxkeys bench_programs
	$(BUILD)/bench/vux_session_bench
	$(BUILD)/bench/vux_micro_bench
