#!/usr/bin/env bash
# Shows kestrix at work: builds it and the stand-in game, puts kestrix in the
# game's folder as its d3d11.dll, runs the game under Wine and Xvfb for a few
# seconds, then says where the add-on's log and the screenshot of the last
# frame are. Extra arguments go to the stand-in game (e.g. --seconds 10).
# A second game plays a scripted fight that the add-on saves as a combat log
# (the demo prints where). A third, shorter game then crashes for real, and
# the add-on handles it:
# its crash report, its message box (pressed by a stand-in for the player)
# and the saved crash log. A fourth game meets a newer build on a download
# server of the demo's own (on 127.0.0.1): the add-on's update window, the
# download and its verification.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KX_BUILD_DIR:-$root/build}"

bash "$root/tools/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrix standin_game kx_ext_fixture press_crash_box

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
echo "demo: after its start-up lines the log shows the game's failure paths, run harmlessly before the game"
echo "      ended: the add-on intercepted the game's assertion, its fatal shutdown and an exception, then wrote"
echo "      its crash report (system, modules, threads, registers, code, stack; the exception's context is"
echo "      empty, hence \"invalid RIP\", \"invalid RSP\" and no trace). The game told the add-on to leave crashes of its build to the game"
echo "      (ueh_filter in kestrix.ini), so the add-on let the game go on."
echo "demo: the game's own lines above tell whether its code still gave the right registers and results"
echo "      (\"game checks passed\") and how many hook sites and handlers the add-on set up and reached."
echo "      The \"add-on start stage\" lines say how long each part of the add-on's start took (in ms)."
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
  echo "      at the first start on its Interface tab (the area window lists with + and -, fights, keys and"
  echo "      interface switches); the Area Stats window shares its place"
else
  echo "demo: no screenshot was saved"
fi

# a second game: the squad's scripted fight against a boss, which kestrix
# measures through its hooks alone and saves as a combat log
fought="$build/demo_fight"
rm -rf "$fought"
mkdir -p "$fought/addons/kestrix"
cp "$build/tests/standin_game.exe" "$fought/"
cp "$build/kestrix.dll" "$fought/d3d11.dll"
logs="$fought/logs"
# the folder as the game sees it under Wine (drive Z: is the root)
logs_windows="Z:$(printf '%s' "$logs" | tr '/' '\\')"
printf '[session]\r\nboss_encounter_saving=1\r\nboss_encounter_path=%s\r\n' "$logs_windows" \
  > "$fought/addons/kestrix/kestrix.ini"
echo
echo "demo: a second game plays a scripted fight: six players against the Ashen Colossus, over 10 s of"
echo "      fighting (longer than minimum_log_duration_pve, 10 s); kestrix.ini turns log saving on and saves to"
echo "      $logs"
set +e
(cd "$fought" && timeout 300 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 2 --fight default) \
  > "$fought/standin_game.log" 2>&1
fight_status=$?
set -e
tr -d '\r' < "$fought/standin_game.log" | grep -E '^standin: (the fight plays|fight total|add-on squad message|game checks)' |
  sed 's/^/  | /'
saved_log=$(find "$logs" -name '*.zevtc' 2>/dev/null | head -n 1)
echo "demo: the fight's game exited with code $fight_status"
if [ -n "$saved_log" ]; then
  echo "demo: the combat log kestrix saved: $saved_log"
  echo "      (an EVTC file zipped: the squad of six with accounts and subgroups, the boss, every strike, buff,"
  echo "      down and death the game reported; each player's strike damage on the boss in it is the total"
  echo "      the game printed above as \"fight total\")"
else
  echo "demo: no combat log was saved"
  [ "$fight_status" -eq 0 ] && fight_status=1
fi

# a third game that crashes for real, with kestrix handling the crash
crashed="$build/demo_crash"
rm -rf "$crashed"
mkdir -p "$crashed"
cp "$build/tests/standin_game.exe" "$crashed/"
cp "$build/kestrix.dll" "$crashed/d3d11.dll"
echo
echo "demo: a third game crashes for real: an access violation on its logic thread after 60 frames"
echo "      (\"don't automatically open crash log\" is set, so no viewer opens; a stand-in for the player presses OK)"
"$build/wine_run.sh" "$build/tests/press_crash_box.exe" 150 > "$crashed/press_crash_box.log" 2>&1 &
presser=$!
set +e
(cd "$crashed" && timeout 180 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --frames 60 --crash exception \
  --setting ignore_error_log=1) > "$crashed/standin_game.log" 2>&1
crash_status=$?
wait "$presser"
set -e
sed 's/^/  | /' "$crashed/standin_game.log" "$crashed/press_crash_box.log"
saved="$crashed/addons/kestrix/kestrix_lastcrash.log"
echo "demo: the crashed game exited with code $crash_status (1: kestrix ended it after its message was closed)"
if [ -f "$saved" ]; then
  echo "demo: the saved crash log: $saved"
  echo "demo: what to look at in it: the interception names the faulting module and offset and the thread;"
  echo "      the registers hold the marks the game set (RAX 0x1111..., RBX 0x2222..., RCX the bad address 0x10);"
  echo "      the code row marked \">\" starts with the faulting instruction 89 01 (mov [rcx], eax):"
  tab=$'\t'
  grep -E "^[0-9-]+ [0-9:.]+: error: intercepted|^${tab}(code|address|flags):|^${tab}R[A-Z0-9]+: |^${tab}0x[0-9A-F]+> " \
    "$saved" | sed 's/^/  | /'
  echo "      the whole report (system, modules, threads, stack, trace) is in the file."
else
  echo "demo: no saved crash log: kestrix did not handle the crash"
fi

# a fourth game: the download server publishes another build
updated="$build/demo_update"
rm -rf "$updated"
mkdir -p "$updated/server/kestrix/x64"
cp "$build/tests/standin_game.exe" "$updated/"
cp "$build/kestrix.dll" "$updated/d3d11.dll"
# the player closed the Options window before: at a first start it would open
# in the same frame as the update window and come out on top of it
mkdir -p "$updated/addons/kestrix"
printf '[panel_options]\r\nvisible=0\r\n' > "$updated/addons/kestrix/kestrix.ini"
# the published build: this one with other bytes after its end, and its MD5
cp "$build/kestrix.dll" "$updated/server/kestrix/x64/d3d11.dll"
printf '\nthe next build\n' >> "$updated/server/kestrix/x64/d3d11.dll"
published=$(md5sum "$updated/server/kestrix/x64/d3d11.dll" | cut -d' ' -f1)
printf '%s  d3d11.dll\n' "$published" > "$updated/server/kestrix/x64/d3d11.dll.md5sum"
python3 - "$updated/server" "$updated/port" <<'PY' > "$updated/server.log" 2>&1 &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.timeout = 1
for _ in range(180):  # ends by itself after at most three minutes
    server.handle_request()
PY
server_pid=$!
for _ in $(seq 50); do [ -s "$updated/port" ] && break; sleep 0.1; done
port=$(cat "$updated/port" 2>/dev/null || echo 0)
echo
echo "demo: a fourth game meets a newer build: the download server (127.0.0.1:$port) publishes MD5 $published"
set +e
(cd "$updated" && timeout 180 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 5 \
  --png screenshot.png --update-server "http://127.0.0.1:$port") > "$updated/standin_game.log" 2>&1
update_status=$?
set -e
kill "$server_pid" >/dev/null 2>&1 || true
echo "demo: the game exited with code $update_status; what the add-on logged about the update:"
grep -aE 'version info|kestrix update' "$updated/addons/kestrix/kestrix.log" | sed 's/^/  | /' || true
if [ -f "$updated/addons/kestrix/d3d11.dll.dll_update" ]; then
  echo "demo: the download, next to the add-on: $updated/addons/kestrix/d3d11.dll.dll_update"
  echo "      (its MD5: $(md5sum "$updated/addons/kestrix/d3d11.dll.dll_update" | cut -d' ' -f1))"
fi
echo "demo: the requests the server answered:"
grep -aE '"GET ' "$updated/server.log" | sed 's/^/  | /' || true
if [ -f "$updated/screenshot.png" ]; then
  echo "demo: the screenshot:    $updated/screenshot.png"
  echo "      the \"kestrix\" update window, in the middle (this player closed the Options window): \"available\" (green) with the"
  echo "      server's date (the file's) and MD5, \"current\" (yellow) with this build's date from its version"
  echo "      resource (2025-03-20) and MD5, the grey note on the browser cache, and the green \"update and restart\""
  echo "      button, which the verified download enabled. Pressing it saves the settings and hands the game to"
  echo "      rundll32 running c_closeandupdate of the download: it ends the game, copies the download over"
  echo "      d3d11.dll and starts the game again with its arguments (shown by tests/update/test_close_and_update)."
fi
if [ "$status" -eq 0 ] && { [ "$crash_status" -ne 1 ] || [ "$update_status" -ne 0 ] || [ "$fight_status" -ne 0 ]; }; then
  status=1
fi
exit "$status"
