#!/usr/bin/env bash
# Shows kestrix at work: builds it and the stand-in game, puts kestrix in the
# game's folder as its d3d11.dll, runs the game under Wine and Xvfb for a few
# seconds, then says where the add-on's log and the screenshot of the last
# frame are. Extra arguments go to the stand-in game (e.g. --seconds 10).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KX_BUILD_DIR:-$root/build}"

bash "$root/tools/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrix standin_game kx_ext_fixture

source "$root/tools/wine_env.sh"
unset DISPLAY  # always a display of its own (Xvfb), started and stopped here
kx_wine_start "$build"
trap kx_wine_stop EXIT

# a fresh game folder: the game, and kestrix as its d3d11.dll
game="$build/demo"
rm -rf "$game"
mkdir -p "$game"
cp "$build/tests/standin_game.exe" "$game/"
cp "$build/kestrix.dll" "$game/d3d11.dll"
# a test extension the game hands to the add-on, as an outside loader would
cp "$build/tests/extension_fixtures/kx_ext_fixture.dll" "$game/demo_extension.dll"
printf 'name=demo extension\nsignature=0xD3E0\n' > "$game/demo_extension.dll.cfg"

# the d3d11.dll of the game's folder comes before the system's
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;d3d11=n,b"
echo "demo: running the stand-in game with kestrix as its d3d11.dll"
set +e
(cd "$game" && timeout 180 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 5 \
  --png screenshot.png --failure-paths 1 --min-ticks 48 --extension demo_extension.dll "$@") 2>&1 | tee "$game/standin_game.log"
status=${PIPESTATUS[0]}
set -e

log="$game/addons/kestrix/kestrix.log"
echo
echo "demo: the game exited with code $status (its output: $game/standin_game.log)"
if [ -f "$log" ]; then
  echo "demo: the add-on's log:  $log"
  echo "demo: it says how the add-on came in (as proxy), which game image it hooked and whether it runs under Wine:"
  sed 's/^/  | /' "$log"
else
  echo "demo: the add-on's log:  $log (missing: the add-on did not start)"
fi
echo "demo: the game's own lines above tell whether its code still gave the right registers and results"
echo "      (\"game checks passed\") and how many hook sites and handlers the add-on set up and reached."
frames_line=$(grep -a "add-on frames drawn" "$game/standin_game.log" | tr -d '\r' || true)
if [ -n "$frames_line" ]; then
  echo "demo: the add-on's frame pass: ${frames_line#standin: }"
  echo "      (it draws its windows into the game's swap chain on every frame after the game's first tick,"
  echo "      also after the game resized its swap chain at frame 20)"
fi
echo "demo: the extension joined the add-on and left again; what the add-on told it and listed:"
grep -E '^(standin: extension|extension: )' "$game/standin_game.log" | tr -d '\r' | grep -v 'imgui_cb' |
  sed 's/^/demo:   /' || true
gui_calls=$(grep -c 'imgui_cb' "$game/standin_game.log" || true)
echo "demo:   (and its GUI callback, once a frame from the add-on's frame pass: ${gui_calls} calls)"

if [ -f "$game/screenshot.png" ]; then
  echo "demo: the screenshot:    $game/screenshot.png"
  echo "      it shows the game's picture with the add-on's windows over it: the Options window is open"
  echo "      at the first start (its body is empty until the options page lands); the Area Stats window"
  echo "      shares its place"
else
  echo "demo: no screenshot was saved"
fi
exit "$status"
