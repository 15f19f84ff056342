#!/usr/bin/env bash
# Shows kestrix at work: builds it and the stand-in game, puts kestrix in the
# game's folder as its d3d11.dll, runs the game under Wine and Xvfb for a few
# seconds, then says where the add-on's log and the screenshot of the last
# frame are. Extra arguments go to the stand-in game (e.g. --seconds 10).
# A second game plays a scripted fight that the add-on saves as a combat log
# (the demo prints where) and ranks in an area stats window and an area buffs window (its screenshot). A third,
# shorter game then crashes for real, and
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
new_game_folder() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$build/tests/standin_game.exe" "$1/"
  cp "$build/kestrix.dll" "$1/d3d11.dll"
}
game="$build/demo"
new_game_folder "$game"
# a test extension the game hands to the add-on, as an outside loader would
cp "$build/tests/extension_fixtures/kx_ext_fixture.dll" "$game/demo_extension.dll"
printf 'name=demo extension\nsignature=0xD3E0\n' > "$game/demo_extension.dll.cfg"

# the d3d11.dll of the game's folder comes before the system's
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;d3d11=n,b"
echo "demo: running the stand-in game with kestrix as its d3d11.dll; it plays its scripted fight (six players"
echo "      against a boss, about 12 s) and takes its screenshot as the fighting ends"
# the extension's lines of every frame, tick and combat event are counted below, not shown
per_event_lines='extension: demo_extension (imgui_cb|options_windows_cb|game_tick_cb|combat_cb|combat_local_cb) '
set +e
# the player's kestrix.ini: the Self Stats window open at the top right, the
# Metrics window (opened by its hotkey during the run) at the bottom left, the
# Metrics hotkey F1 with Shift as its only modifier
windows=(--setting panel_dps:visible=1 --setting panel_dps:subpage=1 --setting panel_dps:a=256
         --setting panel_dps:x=10 --setting panel_dps:y=10
         --setting panel_metrics:subpage=1 --setting panel_metrics:a=65536
         --setting panel_metrics:x=10 --setting panel_metrics:y=10
         --setting keys:global_mod1=16 --setting keys:global_mod2=0 --setting keys:global_metrics=112)
(cd "$game" && timeout 180 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 5 \
  --png screenshot.png --failure-paths 1 --min-ticks 48 --extension demo_extension.dll --input 1 --fight default \
  "${windows[@]}" \
  "$@") 2>&1 | tee "$game/standin_game.log" | grep -a -v -E "$per_event_lines"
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
echo "demo: a player's mouse and keys on the game's window (the \"input\" and \"hotkey\" lines): a click on the"
echo "      add-on's window never reached the game, neither its press nor its release; a click on the bare"
echo "      scene did; F1 (the Metrics hotkey) reached the game while Shift was up, and was taken by the add-on"
echo "      (the game got a null message instead) while the game held Shift in its own key state."
echo "      The demo extension saw each of those messages first (its window_message_cb and hotkey_cb lines below)."
echo "demo: the game closed its window at the end: the add-on's exit work ran (\"info: game exit\", the log's"
echo "      last line) and saved its settings and windows to $game/addons/kestrix/kestrix.ini"
echo "demo: the extension joined the add-on and left again; what the add-on told it and listed:"
grep -a -E '^(standin: extension|extension: )' "$game/standin_game.log" | tr -d '\r' | grep -a -v -E "$per_event_lines" |
  sed 's/^/demo:   /' || true
count_calls() { grep -a -c "extension: demo_extension $1 " "$game/standin_game.log" || true; }
echo "demo:   (and its GUI callback, once a frame from the add-on's frame pass: $(count_calls imgui_cb) calls;"
echo "demo:   its options-window list callback, once a window name a frame while the Options window is open:"
echo "demo:   $(count_calls options_windows_cb) calls;"
echo "demo:   its game tick callback: $(count_calls game_tick_cb) calls; the fight's combat events, as the squad's"
echo "demo:   $(count_calls combat_cb) and as the local player's own $(count_calls combat_local_cb): all in $game/standin_game.log)"

if [ -f "$game/screenshot.png" ]; then
  echo "demo: the screenshot:    $game/screenshot.png"
  echo "      it shows the game's picture with the add-on's windows over it, taken as the fight's fighting ended:"
  echo "      the Options window is open at the first start on its Interface tab (the area window lists with + and -,"
  echo "      fights, keys and interface switches); the first Area Stats window, also open at the first start,"
  echo "      shares its place and shows through it: the"
  echo "      squad ranked by damage (the second game below shows it alone). At the top right the Self Stats window (opened by the kestrix.ini"
  echo "      above) shows the local player's damage per second against her target, the boss, and against all"
  echo "      targets; at the bottom left the Metrics window shows the frame rate (F), ping (P) and the server's"
  echo "      tick rate (R). Both draw only while the game shows its interface to a player on a map."
  own_total=$(tr -d '\r' < "$game/standin_game.log" | grep -a '^standin: fight total Mira Coldwater ' | awk '{print $NF}' || true)
  self_line=$(tr -d '\r' < "$game/standin_game.log" | grep -a '^standin: add-on self stats' || true)
  if [ -n "$own_total" ] && [ -n "$self_line" ]; then
    echo "      The game says Mira Coldwater, the local player, struck the boss for $own_total in all; kestrix's"
    echo "      self stats counted ${self_line#standin: add-on self stats: } (the window's figure is that strike"
    echo "      damage over the fight's length; hover it in a game for the total and the length)."
  fi
else
  echo "demo: no screenshot was saved"
fi

# a second game: the squad's scripted fight against a boss, which kestrix
# measures through its hooks alone and saves as a combat log
fought="$build/demo_fight"
new_game_folder "$fought"
mkdir -p "$fought/addons/kestrix"
logs="$fought/logs"
# the folder as the game sees it under Wine (drive Z: is the root)
logs_windows="Z:$(printf '%s' "$logs" | tr '/' '\\')"
# and the player's windows: the first area stats window open (shown on PvE
# maps) with its default look, the Options window closed
printf '[session]\r\nboss_encounter_saving=1\r\nboss_encounter_path=%s\r\n' "$logs_windows" \
  > "$fought/addons/kestrix/kestrix.ini"
printf '[panel_options]\r\nvisible=0\r\n[panel_chcli0]\r\nvisible=257\r\nx=40\r\ny=40\r\n' \
  >> "$fought/addons/kestrix/kestrix.ini"
# and the first area buffs window below it, on its second buff list (the
# window's params: a zero blob, the default look, with byte 36 set), placed
# from the screen's top left (subpage 1)
buffs_params=$(python3 -c 'import base64; b = bytearray(616); b[36] = 1; print(base64.b64encode(bytes(b)).decode())')
printf '[panel_bufftable0]\r\nvisible=257\r\nsubpage=1\r\nx=40\r\ny=215\r\nparams=%s\r\n' "$buffs_params" \
  >> "$fought/addons/kestrix/kestrix.ini"
echo
echo "demo: a second game plays a scripted fight: six players against the Ashen Colossus, over 10 s of"
echo "      fighting (longer than minimum_log_duration_pve, 10 s); kestrix.ini turns log saving on and saves to"
echo "      $logs"
echo "      and opens the first area stats and area buffs windows; the game draws until the squad has left combat"
set +e
(cd "$fought" && timeout 300 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 2 --fight default \
  --draw-fight 1 --png screenshot.png) > "$fought/standin_game.log" 2>&1
fight_status=$?
set -e
tr -d '\r' < "$fought/standin_game.log" |
  grep -E '^standin: (the fight plays|fight total|add-on squad message|add-on self stats|game checks|area stats|area buffs)' |
  sed 's/^/  | /'
echo "demo: \"add-on self stats\" is what kestrix's self stats count of the local player, Mira Coldwater,"
echo "      from the game's own record of her hits: her strike damage is her \"fight total\", none of it healing"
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
if [ -f "$fought/screenshot.png" ]; then
  echo "demo: the screenshot:    $fought/screenshot.png"
  echo "      the add-on's \"Damage\" window (Area Stats 1) on the ended fight: the six players ranked by the"
  echo "      damage they dealt, the most first: the order the game's \"fight total\" lines above give (Ysolde"
  echo "      Marr first, Brannock Tull second although he was down for a while). Each row has its place, the"
  echo "      profession's dot and colour, the name (the local player's, Mira Coldwater, in yellow), the bar (its"
  echo "      length against the first row's) and \"damage (damage a second, share of the squad's damage)\"."
  echo "      The \"area stats\" lines above are the rows as the add-on drew them, each with the damage its last"
  echo "      refresh measured for the player: the same as the player's \"fight total\"."
  echo "      Below it the \"Area Buffs\" window (Area Buffs 1) on its second buff list, in its outgoing mode:"
  echo "      one column, \"aw\" (Aegis Ward abbreviated, the only listed buff anyone gave), and a row per player, the first"
  echo "      subgroup's three first. Only Sela Brightwind gave it: her cell is the buff time she applied per"
  echo "      second of her fight, as a percentage (six players at the start and her subgroup's three every 60"
  echo "      ticks, 6 s a stack: 198 s over about 11 s, near 1750); everyone else's is 0 and draws no bar."
  echo "      The \"area buffs\" lines above are its rows as drawn and the sums its last refresh stored."
else
  echo "demo: no screenshot of the fight was saved"
  [ "$fight_status" -eq 0 ] && fight_status=1
fi

# the fight once more, with the player's Area Graphs (squad) window open: a
# drag across its first graph picks a time range for the squad's views
graphed="$build/demo_graphs"
new_game_folder "$graphed"
mkdir -p "$graphed/addons/kestrix"
echo
echo "demo: the fight again, in $graphed, with the Area Graphs (squad) window open; during the fight the"
echo "      stand-in moves the real pointer (SetCursorPos) across its first graph with the left button held."
set +e
(cd "$graphed" && timeout 300 "$build/wine_run.sh" ./standin_game.exe --entry d3d11 --seconds 2 --fight default \
  --graph-drag 1 --png fight.png \
  --setting panel_squad:visible=1 --setting panel_squad:subpage=1 --setting panel_squad:a=0 \
  --setting panel_squad:x=40 --setting panel_squad:y=200 --setting panel_options:visible=0) \
  > "$graphed/standin_game.log" 2>&1
graph_status=$?
set -e
tr -d '\r' < "$graphed/standin_game.log" | grep -E '^standin: (the fight plays|squad graph range [0-9])' |
  sed 's/^/  | /'
echo "demo: the graphs' game exited with code $graph_status"
echo "demo: \"squad graph range\" above is the time range kestrix took from that drag (the pointer read back"
echo "      with GetCursorPos): every squad view of the windows now covers only that part of the fight."
if [ -f "$graphed/fight.png" ]; then
  echo "demo: the fight's last frame: $graphed/fight.png"
  echo "      What to look at: the Area Graphs window at the left, its title showing the chosen range"
  echo "      (\"range: a - b\"), one dps line per player in its profession's colour, and below it the six"
  echo "      players by profession with their hide boxes."
else
  echo "demo: no frame of the graphs' fight was saved"
  [ "$graph_status" -eq 0 ] && graph_status=1
fi
[ "$fight_status" -eq 0 ] && fight_status=$graph_status

# a third game that crashes for real, with kestrix handling the crash
crashed="$build/demo_crash"
new_game_folder "$crashed"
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
new_game_folder "$updated"
mkdir -p "$updated/server/kestrix/x64"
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
