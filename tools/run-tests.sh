#!/usr/bin/env bash
if [ "${1-}" = "--help" ] || [ "${1-}" = "-h" ]; then
  cat <<'USAGE'
Usage: bash tools/run-tests.sh [--help]

Sets everything up (Debian packages through apt-get, Python packages from
PyPI, the builds), then runs every test: the layer and format checks, the C++
core tests (plain, under ASan+UBSan with the fuzz targets over their seeds,
and the tests that use threads under TSan), a plain `pip install .` into a
fresh virtual environment, and the Python tests (plain, and with the module
under the sanitizers). Run again, it rebuilds only what changed.

Options:
  -h, --help            print this and exit, setting nothing up
Environment:
  PYTHON=python3        the interpreter to install into and test with
  CI_FULL=1             the Python run under the sanitizers reads the whole corpus too
  MARLVEN_CORPUS_DIR    the test PDFs (default: ../shared/corpus beside the clone)
USAGE
  exit 0
fi
# Sets everything up, then runs every test: the layer and format checks, the
# C++ core tests (plain, under AddressSanitizer/UndefinedBehaviorSanitizer
# with the fuzz targets over their seeds, and the tests that use threads under
# ThreadSanitizer), a plain `pip install .` into a fresh virtual environment,
# and the Python tests (plain, and with the module under the sanitizers).
#
# Three builds of the code, each made once, with each folder's sources joined
# into units of a few files (MARLVEN_UNITY): about half the compile time of
# one unit a source, which the builds made here, compiled whole on a fresh
# clone, pay in full:
#  - build/test (gcc): the install's build is the plain test build, so the
#    module pip installs and the C++ tests share their objects;
#  - build/asan-ubsan (gcc, ASan+UBSan): the C++ tests (in shards of a few
#    dozen a process), the fuzz seeds and the module the second Python run
#    loads;
#  - build/tsan (clang): the core and the tests that use threads, in shards
#    (tests/core/CMakeLists.txt, MARLVEN_THREAD_TESTS_ONLY).
# The benchmarks are built by their own command (README, "Developing").
# CI_FULL=1: the Python run under the sanitizers reads the whole corpus too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

export CCACHE_BASEDIR="$root"
jobs=$(nproc)
# The interpreter itself, not a shim before it: pip's build records the same.
py=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')
# Every build made here treats warnings as errors; `pip install .` alone does
# not, so that a user's newer compiler cannot break an install.
werror=ON
# Debug information as line tables only: a failure's stack trace still names
# its files and lines, and each build takes about a third less time than with
# full debug information.
relflags="-O2 -g1 -DNDEBUG"
rel=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$relflags")

# One cmake and one ninja for every build made here, pip's included:
# Debian's, which the install puts in, first on PATH. A folder configured by
# another cmake (the compiler launcher names it) is compiled whole again, and
# so is one whose log another version of ninja wrote. pip's build takes the
# cmake named here (in its isolated environment a cmake installed as a Python
# script does not run, and it would fetch one) and the ninja named here: left
# to choose, it takes the ninja of a Python package wherever one is
# importable (the install's interpreter may have one, the fresh environment's
# has none), and the install into the fresh environment compiled everything
# again.
mkdir -p build/tools-bin
ln -sf /usr/bin/cmake /usr/bin/ctest /usr/bin/ninja build/tools-bin/
export PATH="$root/build/tools-bin:$PATH" CMAKE_EXECUTABLE=/usr/bin/cmake
export CMAKE_MAKE_PROGRAM="$root/build/tools-bin/ninja"

# The install builds the module in the plain test build, with the tests: pip
# (scikit-build-core) reads these settings from the environment, here and in
# the fresh-environment install below, which so builds nothing new.
export SKBUILD_BUILD_DIR=build/test
export SKBUILD_CMAKE_BUILD_TYPE=RelWithDebInfo
export SKBUILD_CMAKE_DEFINE="MARLVEN_BUILD_TESTS=ON;MARLVEN_BUILD_COMPANION=ON;MARLVEN_WERROR=$werror"
SKBUILD_CMAKE_DEFINE+=";CMAKE_CXX_FLAGS_RELWITHDEBINFO=$relflags;MARLVEN_UNITY=ON"
SKBUILD_CMAKE_DEFINE+=";CMAKE_MAKE_PROGRAM=$CMAKE_MAKE_PROGRAM"
bash tools/install.sh

log=$(mktemp)
venv=$(mktemp -d)
trap 'rm -rf "$venv" "$log"' EXIT
# Runs a build step quietly; shows its output when it fails.
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; return 1; }; }
# pytest exits 5 when it collects no test; that is not a failure here.
pytest_status() { [ "$1" -eq 5 ] && return 0; return "$1"; }

echo "== Layers of core/ (each folder includes only folders below it)"
python3 tools/check_layers.py

echo "== C++ format (clang-format-16, .clang-format)"
bash tools/format.sh

echo "== pip install . alone, into a fresh virtual environment, checked from outside the source tree"
# It reuses the build folder of the install above, so it builds nothing new;
# the configure of the C++ tests below points that folder back at the
# command's interpreter (the fresh environment's is gone after the command).
quiet "$py" -m venv "$venv"
quiet "$venv/bin/python" -m pip install --disable-pip-version-check .
pdf="${MARLVEN_CORPUS_DIR:-$root/../shared/corpus}/cjk/jp-90ms-RKSJ-H.pdf"
[ -f "$pdf" ] || pdf="$root/samples/sample.pdf"
(cd "$venv" && "$venv/bin/python" "$root/tools/check_install.py" "$pdf")

echo "== C++ core tests"
# The same settings as the install's: this configure only makes sure the
# folder is there (the install is skipped when nothing it builds changed), and
# ninja builds what changed in the tests.
quiet cmake -G Ninja -S . -B build/test "${rel[@]}" -DMARLVEN_BUILD_TESTS=ON \
  -DMARLVEN_BUILD_PYTHON=ON -DMARLVEN_BUILD_COMPANION=ON -DPython_EXECUTABLE="$py" -DMARLVEN_WERROR=$werror \
  -DMARLVEN_UNITY=ON
quiet ninja -C build/test -j"$jobs"
ctest --test-dir build/test -j"$jobs" --output-on-failure

echo "== C++ core tests and fuzz seeds under AddressSanitizer and UndefinedBehaviorSanitizer"
# Optimised with debug information: the sanitizers see the same faults, and the
# corpus and differential tests run several times faster than unoptimised.
# The same build makes the module for the Python tests under the sanitizers.
asan=build/asan-ubsan
quiet cmake -G Ninja -S . -B $asan -DCMAKE_CXX_COMPILER=g++ "${rel[@]}" \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_FUZZ_STANDALONE=ON -DMARLVEN_BUILD_PYTHON=ON \
  -DMARLVEN_SANITIZE=address,undefined -DPython_EXECUTABLE="$py" -DMARLVEN_WERROR=$werror -DMARLVEN_UNITY=ON
quiet ninja -C $asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir $asan -j"$jobs" --output-on-failure

echo "== C++ tests that use threads, under ThreadSanitizer"
# Without precompiled headers: a source of the library that forgets a
# standard header it uses fails here (the other builds include the common
# ones for it), since without them each library source compiles alone.
quiet cmake -G Ninja -S . -B build/tsan -DCMAKE_CXX_COMPILER=clang++-16 "${rel[@]}" \
  -DMARLVEN_BUILD_TESTS=ON -DMARLVEN_THREAD_TESTS_ONLY=ON -DMARLVEN_SANITIZE=thread -DMARLVEN_PCH=OFF \
  -DMARLVEN_WERROR=$werror -DMARLVEN_UNITY=ON
quiet ninja -C build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -j"$jobs" --output-on-failure

echo "== Python tests"
# Most tests run on one thread: pytest-xdist runs them on $jobs processes.
status=0
"$py" -m pytest -q -n "$jobs" tests/python || status=$?
pytest_status $status

echo "== Python tests with the module under AddressSanitizer and UndefinedBehaviorSanitizer"
# The module of the sanitizer build above, alone in a folder of its own. The
# tests marked plain_only check what no sanitizer changes (the stubs, the
# layer rules): they ran above. The tests that walk the corpus take a part of
# it here unless CI_FULL=1 (tests/python/conftest.py).
rm -rf $asan/module && mkdir -p $asan/module && cp $asan/python/_marlven*.so $asan/module/
status=0
(cd $asan && PYTHONPATH="$root/$asan/module" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$py" -m pytest -q -n "$jobs" -p no:cacheprovider -m "not plain_only" "$root/tests/python") || status=$?
pytest_status $status
