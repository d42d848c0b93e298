#!/usr/bin/env bash
# Sets everything up, then runs every test: the layer and format checks, the
# C++ core tests (plain and under AddressSanitizer/UndefinedBehaviorSanitizer
# and ThreadSanitizer), the fuzz targets over their seeds, a plain
# `pip install .` into a fresh virtual environment, and the Python tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/install.sh

export CCACHE_BASEDIR="$root"
jobs=$(nproc)
log=$(mktemp)
# Runs a build step quietly; shows its output when it fails.
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; return 1; }; }
# Every build made here treats warnings as errors; `pip install .` alone does
# not, so that a user's newer compiler cannot break an install.
werror=ON

echo "== Layers of core/ (each folder includes only folders below it)"
python3 tools/check_layers.py

echo "== C++ format (clang-format-16, .clang-format)"
bash tools/format.sh

echo "== C++ core tests"
quiet cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_BUILD_BENCH=ON -DMARLVEN_FUZZ_STANDALONE=ON \
  -DMARLVEN_BUILD_PYTHON=ON -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" -DMARLVEN_WERROR=$werror
quiet ninja -C build/test -j"$jobs"
ctest --test-dir build/test -j"$jobs" --output-on-failure

echo "== C++ core tests and fuzz seeds under AddressSanitizer and UndefinedBehaviorSanitizer"
# Optimised with debug information: the sanitizers see the same faults, and the
# corpus and differential tests run several times faster than unoptimised.
quiet env CXX=clang++-16 cmake -G Ninja -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_BUILD_FUZZ=ON -DMARLVEN_SANITIZE=address,undefined \
  -DMARLVEN_WERROR=$werror
quiet ninja -C build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure

echo "== C++ core tests under ThreadSanitizer"
quiet env CXX=clang++-16 cmake -G Ninja -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_SANITIZE=thread -DMARLVEN_WERROR=$werror
quiet ninja -C build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure

echo "== pip install . alone, into a fresh virtual environment, checked from outside the source tree"
# It reuses the build folder of the install above, so it builds nothing new.
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
quiet "${PYTHON:-python3}" -m venv "$venv"
quiet "$venv/bin/python" -m pip install --disable-pip-version-check .
pdf="${MARLVEN_CORPUS_DIR:-$root/../shared/corpus}/cjk/jp-90ms-RKSJ-H.pdf"
[ -f "$pdf" ] || pdf="$root/samples/sample.pdf"
(cd "$venv" && "$venv/bin/python" "$root/tools/check_install.py" "$pdf")

echo "== Python tests"
set +e
"${PYTHON:-python3}" -m pytest -q tests/python
status=$?
# pytest exits 5 when it collects no test; that is not a failure here.
[ $status -eq 5 ] && status=0
[ $status -ne 0 ] && exit $status

echo "== Python tests with the module under AddressSanitizer and UndefinedBehaviorSanitizer"
set -e
quiet cmake -G Ninja -S . -B build/pyasan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARLVEN_BUILD_PYTHON=ON \
  -DMARLVEN_SANITIZE=address,undefined -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" \
  -DMARLVEN_WERROR=$werror
quiet ninja -C build/pyasan -j"$jobs" _marlven
rm -rf build/pyasan/module && mkdir -p build/pyasan/module && cp build/pyasan/python/_marlven*.so build/pyasan/module/
set +e
(cd build/pyasan && PYTHONPATH="$root/build/pyasan/module" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "${PYTHON:-python3}" -m pytest -q -p no:cacheprovider "$root/tests/python")
status=$?
set -e
[ $status -eq 5 ] && status=0
exit $status
