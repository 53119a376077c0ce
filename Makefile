# Thin wrappers over CMake/Ninja/CTest. Each target installs what a fresh
# machine lacks (scripts/deps.sh) before it builds.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN = -G Ninja
# Warnings are errors in every target here (make WERROR=OFF to relax it).
WERROR ?= ON
CMAKE_GEN += -DVX_WERROR=$(WERROR)

.PHONY: all build install deb packaging-test demo test bench bench-build sanitize tsan fuzz \
  format format-check tidy status-header clean

all: build

build:
	@scripts/deps.sh
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

# Installs the library, its headers, vxtool, the shipped components and the
# CMake and pkg-config files below PREFIX (DESTDIR=... stages the tree), in
# the directories of GNUInstallDirs (under /usr the libraries go to
# lib/<multiarch>; CMAKE_INSTALL_LIBDIR=... overrides it). It builds only
# what it installs, in INSTALL_BUILD, with VX_TESTS=OFF: no test, and none
# of the tests' packages.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
install:
	@scripts/deps.sh build
	cmake -S . -B "$(INSTALL_BUILD)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
	  $(if $(CMAKE_INSTALL_LIBDIR),-DCMAKE_INSTALL_LIBDIR="$(CMAKE_INSTALL_LIBDIR)")
	cmake --build "$(INSTALL_BUILD)" -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install "$(INSTALL_BUILD)"

# The Debian packages (debian/), built by dpkg-buildpackage from a copy of
# the tree and checked with lintian: the .deb files land in build/deb/.
deb:
	@scripts/deps.sh deb
	@scripts/deb.sh build/deb $(JOBS)

# Builds the packages, installs them on this machine with dpkg (as root),
# builds and runs the consumers of examples/consumer against them and
# removes them again. Not part of `make test`, which needs no root.
packaging-test: build
	@scripts/deps.sh deb
	VX_PACKAGING_TEST=1 VX_PACKAGING_JOBS=$(JOBS) ctest --test-dir build -L packaging --output-on-failure

demo: build
	@scripts/demo.sh build

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) -LE packaging

bench: bench-build
	@scripts/bench.sh build-bench

# Builds the benchmarks without running them (CI does this, so they keep
# compiling; their figures are only taken on a quiet machine).
bench-build:
	@scripts/deps.sh bench
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVX_TESTS=OFF -DVX_BENCH=ON
	cmake --build build-bench -j $(JOBS)

sanitize:
	@scripts/deps.sh
	cmake -S . -B build-sanitize $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=address,undefined
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

tsan:
	@scripts/deps.sh
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang (and ASan + UBSan) and runs each
# for FUZZ_TIME seconds, starting from its seed corpus fuzz/<name>_corpus/;
# inputs it finds go to build-fuzz/corpus/<name>/, the seeds stay as they are.
# A target with a libFuzzer dictionary fuzz/<name>.dict (the text grammars'
# keywords and tags) runs with it.
FUZZ_TIME ?= 60
fuzz:
	@scripts/deps.sh clang
	cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_SANITIZE=address,undefined
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@set -e; for f in build-fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f _fuzz); mkdir -p build-fuzz/corpus/$$name; \
	  dict=; [ -f fuzz/$$name.dict ] && dict=-dict=fuzz/$$name.dict; \
	  echo "== fuzzing $$name for $(FUZZ_TIME) s"; \
	  $$f -max_total_time=$(FUZZ_TIME) -print_final_stats=1 $$dict \
	    build-fuzz/corpus/$$name fuzz/$${name}_corpus; \
	done

# Rewrites include/vxcom/vxstatus.h after a change to the status table.
status-header:
	@scripts/deps.sh
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target status-header

format:
	@scripts/deps.sh format
	git ls-files '*.c' '*.h' '*.cpp' | xargs clang-format -i

# Fails when a tracked source file is not formatted as `make format` leaves it.
format-check:
	@scripts/deps.sh format
	git ls-files '*.c' '*.h' '*.cpp' | xargs clang-format --dry-run -Werror

# clang-tidy with the checks of .clang-tidy over the library and vxtool (the
# tests, fuzz targets and benchmarks are left out); any warning fails.
tidy:
	@scripts/deps.sh test tidy
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	run-clang-tidy -p build -j $(JOBS) -quiet \
	  '^(?!.*_test\.cpp$$)(?!.*/testdata/)$(CURDIR)/(core|tools)/'

clean:
	rm -rf build build-install build-bench build-sanitize build-tsan build-fuzz
