#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ core tests (plain and
# under AddressSanitizer/UndefinedBehaviorSanitizer), the fuzz targets over
# their seeds, and the Python tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/install.sh

export CCACHE_BASEDIR="$root"
jobs=$(nproc)
log=$(mktemp)
# Runs a build step quietly; shows its output when it fails.
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; return 1; }; }
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

echo "== C++ core tests"
quiet cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_BUILD_BENCH=ON -DMARLVEN_FUZZ_STANDALONE=ON \
  -DMARLVEN_WERROR=$werror
quiet ninja -C build/test -j"$jobs"
ctest --test-dir build/test -j"$jobs" --output-on-failure

echo "== C++ core tests and fuzz seeds under AddressSanitizer and UndefinedBehaviorSanitizer"
quiet env CXX=clang++-16 cmake -G Ninja -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug \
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

echo "== Python tests"
set +e
"${PYTHON:-python3}" -m pytest -q tests/python
status=$?
set -e
# pytest exits 5 when it collects no test; that is not a failure here.
[ $status -eq 5 ] && status=0
exit $status
