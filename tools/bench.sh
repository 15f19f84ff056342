#!/usr/bin/env bash
# Runs one benchmark of a built tree under Wine, with an Xvfb display for the
# ones that start the stand-in game: bash tools/bench.sh bench_fight [args]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KX_BUILD_DIR:-$root/build}"
name="${1:?which benchmark (e.g. bench_fight)}"
shift
source "$root/tools/wine_env.sh"
kx_wine_start "$build"
trap kx_wine_stop EXIT
"$build/wine_run.sh" "$build/tests/$name.exe" "$@"
