#!/usr/bin/env bash
# Installs everything marlven needs to build, test and run on a Debian 12
# machine, then builds and installs the Python module and its companion
# package. Safe to run again: it only does what is missing or out of date.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

quiet() { "$@" >/tmp/marlven-install.log 2>&1 || { cat /tmp/marlven-install.log; return 1; }; }

# --- Debian packages -------------------------------------------------------
packages=(
  g++ make cmake ninja-build ccache pkg-config
  zlib1g-dev libssl-dev libicu-dev libboost-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  poppler-data qpdf poppler-utils libtiff-tools
  python3-fonttools python-matplotlib-data
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  quiet $SUDO apt-get update -qq
  quiet env DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Python side -----------------------------------------------------------
PY=${PYTHON:-python3}
export CCACHE_BASEDIR="$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# CMap data for the companion package, generated from the system's Adobe
# CMap resources; again whenever the generator changes.
stamp=companion/kestoril/cmap/.generated
if [ ! -f "$stamp" ] || [ tools/gen_cmap_data.py -nt "$stamp" ]; then
  echo "generating CMap data"
  quiet "$PY" tools/gen_cmap_data.py companion/kestoril/cmap
  touch "$stamp"
fi

echo "installing the companion package and the marlven module"
quiet "$PY" -m pip install --disable-pip-version-check -q ./companion
quiet "$PY" -m pip install --disable-pip-version-check -q ".[test]"
