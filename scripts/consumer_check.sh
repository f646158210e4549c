#!/usr/bin/env bash
# Builds the library as its users would and runs the README example and the
# C test against it: installed (static and shared) and found through
# find_package and through pkg-config, and taken in by a parent project
# through add_subdirectory.  Everything happens in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${RA_JOBS:-$(nproc 2>/dev/null || echo 2)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

quiet() {  # runs a command, showing its output only when it fails
  local log=$tmp/log
  if ! "$@" >"$log" 2>&1; then cat "$log" >&2; echo "failed: $*" >&2; return 1; fi
}
run_pair() {  # run_pair <dir>: the README example and the C test built there
  quiet "$1/readme_example"
  quiet "$1/test_c_api"
}

for kind in static shared; do
  shared=OFF; [ "$kind" = shared ] && shared=ON
  prefix=$tmp/prefix-$kind
  echo "-- $kind library: install"
  quiet cmake -S . -B "$tmp/build-$kind" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
    -DRA_BUILD_TESTS=OFF -DRA_BUILD_TOOLS=OFF -DRA_BUILD_EXAMPLES=OFF
  quiet cmake --build "$tmp/build-$kind" -j "$jobs"
  quiet cmake --install "$tmp/build-$kind" --prefix "$prefix"

  echo "-- $kind library: find_package"
  quiet cmake -S tests/consumer/package -B "$tmp/package-$kind" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DRA_REPO="$repo"
  quiet cmake --build "$tmp/package-$kind" -j "$jobs"
  run_pair "$tmp/package-$kind"

  echo "-- $kind library: pkg-config"
  # Linked as a user would: the libraries come from the .pc file alone (a
  # static link adds its Libs.private), the C++ runtime included.
  export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name region_analyzer.pc)")
  out=$tmp/pc-$kind; mkdir -p "$out"
  pc="pkg-config --cflags --libs region_analyzer"
  [ "$kind" = static ] && pc="$pc --static"
  # shellcheck disable=SC2086
  quiet g++ -std=c++17 -O1 examples/readme_example.cpp $($pc) -o "$out/readme_example"
  # shellcheck disable=SC2086
  quiet gcc -std=c11 -Wall -Wextra -pedantic -Werror -O1 tests/c/test_c_api.c $($pc) -o "$out/test_c_api"
  [ "$kind" = static ] || export LD_LIBRARY_PATH=$(pkg-config --variable=libdir region_analyzer)
  run_pair "$out"
  unset LD_LIBRARY_PATH
done

echo "-- add_subdirectory from a parent project"
quiet cmake -S tests/consumer/parent -B "$tmp/parent" -DRA_SOURCE="$repo"
quiet cmake --build "$tmp/parent" -j "$jobs"
quiet "$tmp/parent/parent_readme_example"
quiet "$tmp/parent/parent_c_api"
echo "consumer checks passed"
