# Front door for newcomers: `make demo` and `make test`.
BUILD ?= build
SANBUILD ?= build-sanitize
TSANBUILD ?= build-tsan
FUZZBUILD ?= build-fuzz
FUZZTIME ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Tests run side by side: one more than the cores, since the SQL tests'
# processes wait on the PostgreSQL server and on their engine's shell.
TESTJOBS ?= $(shell echo $$(($(JOBS) + 1)))
EXAMPLE ?= examples/family.db
PREFIX ?= /usr/local
# make bench knobs: row counts, repetitions, workloads, peers (all, none, or
# some of sqlite3 duckdb sort). BASELINE=path/to/old/relrules compares the
# built binary with that one instead, in pairs, alone; its defaults differ.
# NEWOPTIONS gives the built binary options of its own there, and WITHIN the
# CPU margin in percent: what --profile costs is
#   make bench BASELINE=build-bench/relrules NEWOPTIONS='--profile {dir}/profile.jsonl' WITHIN=3
# SETTLE=MB: before each run, MB megabytes of fresh memory written and freed,
# so that on a virtual machine whose host takes back free memory the runs do
# not pay for its faults by chance (bench.py's settle).
BASELINE ?=
SETTLE ?= 0
NEWOPTIONS ?=
WITHIN ?= 5
ifneq ($(BASELINE),)
N ?= 1000000
REPS ?= 11
WORKLOADS ?= io select join
endif
N ?= 100000 1000000
REPS ?= 5
PEER_REPS_BIG ?= 0
WORKLOADS ?= io select join chain5 chain10 chain20 bounded
PEERS ?= all
# The bounded workload: the budget and a disk-backed directory for temporary files.
BOUNDED_MEMORY ?= 64M
BOUNDED_TMPDIR ?= $(BENCHBUILD)/tmp
# Installs the Debian packages that a target needs and the machine lacks
# (quick when nothing is missing); `make test INSTALLDEPS=true` skips that.
INSTALLDEPS ?= scripts/install-deps
# cmake for configuring: a new build folder uses Ninja when it is installed
# (scripts/install-deps build installs it), which compiles every target's
# files without waiting for the libraries they link, so that both cores stay
# busy to the end; a folder already configured keeps its generator.
CMAKE = CMAKE_GENERATOR="$${CMAKE_GENERATOR:-$$(command -v ninja >/dev/null && echo Ninja || echo 'Unix Makefiles')}" cmake
CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DRELRULES_REQUIRE_GTEST=OFF

.PHONY: all build demo test test-sanitize test-tsan fuzz lint bench bench-large microbench clean

all: build

# Everything that can be built here; the tests only when GoogleTest is installed.
build:
	$(INSTALLDEPS) build
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, then a run on $(EXAMPLE).
demo:
	$(INSTALLDEPS) build
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target relrules
	@echo "== relrules $(EXAMPLE) $(BUILD)/demo-output.txt"
	@echo "== console:"
	@./$(BUILD)/relrules $(EXAMPLE) $(BUILD)/demo-output.txt
	@echo "== output file ($(BUILD)/demo-output.txt):"
	@cat $(BUILD)/demo-output.txt

# Fails, rather than pass with fewer tests, when GoogleTest is missing.
test:
	$(INSTALLDEPS) build test
	$(CONFIGURE) -DRELRULES_TESTS=ON -DRELRULES_REQUIRE_GTEST=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(TESTJOBS)

test-sanitize:
	$(INSTALLDEPS) build test
	$(CMAKE) -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DRELRULES_SANITIZE=ON \
		-DRELRULES_TESTS=ON -DRELRULES_REQUIRE_GTEST=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure --no-tests=error -j $(JOBS)

# The tests built with ThreadSanitizer, for the threaded paths (--threads).
test-tsan:
	$(INSTALLDEPS) build test
	$(CMAKE) -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELRULES_TSAN=ON \
		-DRELRULES_TESTS=ON -DRELRULES_REQUIRE_GTEST=ON -DRELRULES_MICROBENCH=OFF
	cmake --build $(TSANBUILD) -j $(JOBS)
	cd $(TSANBUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --no-tests=error -j $(JOBS)

# Every fuzz target for FUZZTIME seconds each (clang++ with libFuzzer); fails
# on any finding, which is left in $(FUZZBUILD)/findings/.
fuzz:
	$(INSTALLDEPS) build fuzz
	FUZZTIME=$(FUZZTIME) FUZZBUILD=$(FUZZBUILD) fuzz/run.sh

# clang-tidy (checks in .clang-tidy, on the compile commands of $(LINTBUILD),
# a folder only configured: one command a file, no precompiled header, which
# clang cannot read from GCC) and cppcheck over src/; fails on any finding.
LINTBUILD ?= build-lint
lint:
	$(INSTALLDEPS) build lint
	$(CMAKE) -S . -B $(LINTBUILD) -DCMAKE_BUILD_TYPE=Release -DRELRULES_TESTS=OFF \
		-DRELRULES_UNITY=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
	printf '%s\n' src/*.cpp | xargs -P $(JOBS) -n 1 clang-tidy -p $(LINTBUILD) --quiet
	cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ \
		--inline-suppr --error-exitcode=1 --quiet -I src -I $(LINTBUILD)/generated src/

# Slow; not part of test or CI. On a fresh machine it installs whatever it
# lacks (compiler, cmake, python3, sqlite3, time), then builds relrules alone
# (Release, no tests) in $(BENCHBUILD) and runs the workloads.
BENCHBUILD ?= build-bench
bench:
	$(INSTALLDEPS) build bench
	$(CMAKE) -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DRELRULES_TESTS=OFF -DRELRULES_MICROBENCH=OFF
	cmake --build $(BENCHBUILD) -j $(JOBS) --target relrules relrules_benchgen
	python3 bench/bench.py --relrules $(BENCHBUILD)/relrules --sizes "$(N)" --reps $(REPS) \
		--peer-reps-big $(PEER_REPS_BIG) --workloads "$(WORKLOADS)" --peers "$(PEERS)" --data $(BENCHBUILD)/data \
		--memory $(BOUNDED_MEMORY) --tmpdir $(BOUNDED_TMPDIR) \
		--baseline "$(BASELINE)" --new-options "$(NEWOPTIONS)" --within $(WITHIN) --settle $(SETTLE)

# One run on a large io database (LARGE_ROWS rows, about 24 bytes a row)
# under a budget, against sort -u's output; needs about 6 times the database's
# size on disk in $(BENCHBUILD)/large.
LARGE_ROWS ?= 100000000
LARGE_MEMORY ?= 512M
bench-large:
	$(INSTALLDEPS) build bench
	$(CMAKE) -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DRELRULES_TESTS=OFF -DRELRULES_MICROBENCH=OFF
	cmake --build $(BENCHBUILD) -j $(JOBS) --target relrules relrules_benchgen
	python3 bench/large.py --relrules $(BENCHBUILD)/relrules --benchgen $(BENCHBUILD)/relrules_benchgen --rows $(LARGE_ROWS) --memory $(LARGE_MEMORY) \
		--dir $(BENCHBUILD)/large

# Google Benchmark micro-benchmarks (built when the library is installed).
microbench:
	$(INSTALLDEPS) build microbench
	$(CONFIGURE) -DRELRULES_MICROBENCH=ON
	cmake --build $(BUILD) -j $(JOBS) --target relrules_microbench
	./$(BUILD)/bench/relrules_microbench

clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) $(FUZZBUILD) $(BENCHBUILD) $(LINTBUILD)

.PHONY: install package

# Installs bin/relrules and share/man/man1/relrules.1.gz under PREFIX
# (DESTDIR, when set, is put in front of it).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Builds the Debian package $(BUILD)/relrules_VERSION_ARCH.deb with CPack.
package:
	$(INSTALLDEPS) build pkg
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD) --target package
