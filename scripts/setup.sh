#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the benchmarks need.
# Idempotent; run as root. Skips apt entirely when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld
  qtbase5-dev libqt5opengl5-dev
  libeigen3-dev libfmt-dev libzstd-dev zlib1g-dev libsodium-dev
  libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgles-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libnifti2-dev libpng-dev libsuitesparse-dev
  libopencv-dev
  insighttoolkit5-examples
  python3-numpy python3-skimage python3-scipy python3-sklearn python3-scikit-fmm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
