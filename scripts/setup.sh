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
  # The font library's tools and two font families: the host tests' private font configurations,
  # and another default font for scripts/test-matrix.sh's "font" condition.
  fontconfig fonts-dejavu-core fonts-lyx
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
# Locales the tests run the readers under (a Turkish and a German one, with their own case
# folding and decimal comma); made from the C library's locale sources where they are missing.
for loc in tr_TR de_DE; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8" && [ "$(id -u)" -eq 0 ] && [ -e "/usr/share/i18n/locales/$loc" ]; then
    localedef -i "$loc" -f UTF-8 "$loc.UTF-8" || echo "setup: cannot make the locale $loc.UTF-8; the tests under it skip" >&2
  fi
done
echo "setup: all packages present"
