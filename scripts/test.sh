#!/usr/bin/env bash
# Builds the project four times, normally (with the Python module and its
# pytest suite), as a shared library the way a packager would (the tests
# then run against the shared object), and with AddressSanitizer +
# UndefinedBehaviorSanitizer under gcc and under clang, and runs every test
# in each build.  The gcc sanitizer build leaves out the AVX2 clones
# (RA_NO_CLONES), so that the plain version of every cloned loop is tested
# as well as the clone the machine picks in the other builds.  The two
# compilers' sanitizers catch different faults (clang's bounds check sees
# pointer arithmetic past an array).  Then it builds the README example and
# the C test as the library's users would and pip-installs the Python
# package into a temporary environment.  Last, each fuzz target runs for a
# short smoke time (RA_FUZZ_SMOKE seconds, default 30; 0 skips it) and any
# finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${RA_JOBS:-$(nproc 2>/dev/null || echo 2)}
run() {  # run <build-dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
run build -DRA_BUILD_BENCH=ON -DRA_BUILD_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3
echo "== shared library build (BUILD_SHARED_LIBS, the packagers' configuration)"
run build-shared -DBUILD_SHARED_LIBS=ON -DRA_BUILD_BENCH=OFF -DRA_BUILD_PYTHON=OFF
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# what system libraries keep for the process (tests/lsan.supp says which)
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
echo "== sanitizer build (gcc, ASan + UBSan, plain loops without the AVX2 clones)"
run build-asan -DRA_SANITIZE=ON -DRA_NO_CLONES=ON -DRA_BUILD_BENCH=OFF
echo "== sanitizer build (clang, ASan + UBSan)"
run build-clang-asan -DCMAKE_CXX_COMPILER=clang++ -DRA_SANITIZE=ON -DRA_BUILD_BENCH=OFF
echo "== consumers (installed package, pkg-config, add_subdirectory)"
bash scripts/consumer_check.sh
echo "== Python package (pip install --no-build-isolation . into a temporary venv)"
bash scripts/python_check.sh
# Small images (at most 64 pixels a side) for many executions; the seeds
# at full size are replayed by the tests of every build above.
echo "== fuzz smoke (libFuzzer, ${RA_FUZZ_SMOKE:-30} s per target)"
[ "${RA_FUZZ_SMOKE:-30}" = 0 ] ||
  RA_JOBS=$jobs RA_FUZZ_MAXDIM=${RA_FUZZ_MAXDIM:-64} RA_FUZZ_SEED=${RA_FUZZ_SEED:-1} bash scripts/fuzz.sh "${RA_FUZZ_SMOKE:-30}" 1
