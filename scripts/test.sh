#!/usr/bin/env bash
# Builds the project twice, normally (with the Python module and its
# pytest suite) and with AddressSanitizer + UndefinedBehaviorSanitizer, and
# runs every test in both builds; then builds the README example and the C
# test as the library's users would, and pip-installs the Python package
# into a temporary environment.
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
echo "== sanitizer build (ASan + UBSan)"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run build-asan -DRA_SANITIZE=ON -DRA_BUILD_BENCH=OFF
echo "== consumers (installed package, pkg-config, add_subdirectory)"
bash scripts/consumer_check.sh
echo "== Python package (pip install --no-build-isolation . into a temporary venv)"
bash scripts/python_check.sh
