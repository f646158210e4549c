#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tool, the Python
# module and the sample generator need.  As root it installs what is missing with
# apt-get; otherwise it names the missing packages in one line and fails.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-14-dev make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libvips-dev libqpdf-dev help2man libcpp-httplib-dev
  python3 python3-numpy python3-pil fonts-dejavu-core
  pybind11-dev python3-dev python3-pytest python3-distributed
  python3-setuptools python3-wheel python3-pip python3-venv
  chromium exiv2  # the review page's browser test
)
# The review page's build check and browser test need node and npm; a node
# from elsewhere (NodeSource's carries its own npm) conflicts with Debian's npm.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The records' layout is also checked for i686, which needs the 32-bit runtime headers.
[ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] && packages+=(g++-multilib)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "region_analyzer needs these Debian packages: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q </dev/null >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >/dev/null
