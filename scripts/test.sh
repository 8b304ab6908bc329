#!/usr/bin/env bash
# Runs every test: sets up what is missing, builds, runs the C++ suites under
# ctest (on Linux, and the Windows build's under Wine where Wine runs) and the
# Python suites under pytest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup
build_cpp
install_python_module

status=0
log "C++ tests"
ctest --test-dir "$BUILD" --output-on-failure -j 2 --timeout 300 || status=1
log "C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$ROOT" -B "$BUILD-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQORV3_SANITIZE=address,undefined \
  -DQORV3_BUILD_TESTS=ON -DQORV3_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD-asan" -j "$(nproc)"
ctest --test-dir "$BUILD-asan" --output-on-failure -j 2 --timeout 300 || status=1
log "C++ tests again under ThreadSanitizer"
cmake -S "$ROOT" -B "$BUILD-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORV3_SANITIZE=thread \
  -DQORV3_BUILD_TESTS=ON -DQORV3_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$BUILD-tsan" -j "$(nproc)"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$BUILD-tsan" --output-on-failure -j 2 --timeout 300 || status=1
log "Fuzz smoke run of every network-input reader"
bash "$ROOT/scripts/fuzz.sh" 10 || status=1
log "Windows: the cross build, the zip, and the suites under Wine"
bash "$ROOT/scripts/windows.sh" || status=1
log "Python tests"
(cd "$ROOT" && QORSIM="$BUILD/tools/qorsim/qorsim" "$VENV/bin/python" -m pytest -q -p no:cacheprovider \
   --timeout 300 tests/python) || status=1
exit $status
