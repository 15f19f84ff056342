#!/usr/bin/env bash
# Sets up what is missing, builds kestrix and its tests, and runs every test
# under Wine (and Xvfb for what opens a window). Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KX_BUILD_DIR:-$root/build}"
jobs="${KX_JOBS:-$(nproc)}"

bash "$root/tools/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"

source "$root/tools/wine_env.sh"
kx_wine_start "$build"
trap kx_wine_stop EXIT

cd "$build"
set +e
ctest -j "$jobs" --output-on-failure --timeout 900 "$@" 2>&1 | tee "$build/ctest.log" | grep -v -E '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed' | tail -n 400
status=${PIPESTATUS[0]}
set -e
exit "$status"
