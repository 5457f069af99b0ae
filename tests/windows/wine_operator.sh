#!/usr/bin/env bash
# The Windows program as an operator meets it, under Wine on a virtual display
# with Wine's own system tray: installed silently by its installer, its icon and
# menu used with the mouse, the error box of a failed status check answered, a
# second start, an update over the running copy, the end through its tray
# window, and the uninstaller. The tooltip, the icon's picture and the menu's
# first line follow the link as the machine goes and comes back. Screenshots of
# the menu, the icon and the box go to OUT.
# Usage: wine_operator.sh <build-windows folder> <output folder>
source "$(dirname "$0")/wine_lib.sh"
source "$(dirname "$0")/wine_install_checks.sh"
BUILD="$(realpath "$1")"
OUT="$2"
SETUP="$BUILD/pelorin-setup.exe"
[ -f "$SETUP" ] || fail "no installer at $SETUP"
VERSION=$(sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p' "$WINE_TESTS_ROOT/CMakeLists.txt")
mkdir -p "$OUT"
rm -f "$OUT"/operator-*.txt "$OUT"/wine-tray-menu.png "$OUT"/wine-error-box.png "$OUT"/wine-tray-icon-*.png

# The program's own resources: Explorer and Task Manager show these.
resources=$(wrestool -l "$BUILD/pelorin.exe")
grep -q 'type=group_icon' <<<"$resources" || fail "pelorin.exe has no application icon"
images=$(wrestool -x --raw --type=14 "$BUILD/pelorin.exe" | od -An -tu2 -j4 -N2 | tr -d ' ')
[ "$images" = 6 ] || fail "the application icon has $images images, not the tray's 6"
version_text=$(wrestool -x --raw --type=16 "$BUILD/pelorin.exe" | tr -d '\0')
for want in "ProductNamepelorin" "FileVersion$VERSION" "ProductVersion$VERSION" "FileDescriptionpelorin"; do
  grep -q "$want" <<<"$version_text" || fail "the version resource lacks $want"
done
echo "resources: icon of $images images, version $VERSION"
check_inventory_resources

start_display 800x600
fresh_prefix
start_sim

# Wine hands web addresses to the desktop's opener; this one writes them down.
STANDIN="$(mktemp -d /tmp/pelorin-opener.XXXXXX)"
CLEANUP_EXTRA+=("$STANDIN")
OPENED="$STANDIN/opened.txt"
printf '#!/bin/sh\necho "$1" >>"%s"\n' "$OPENED" >"$STANDIN/xdg-open"
chmod +x "$STANDIN/xdg-open"
export PATH="$STANDIN:$PATH"
opened_count() { [ -f "$OPENED" ] && wc -l <"$OPENED" || echo 0; }

sim_state() { curl -s --max-time 5 http://127.0.0.1:8081/sim/state | node -e "
  let s = ''; process.stdin.on('data', (d) => (s += d)).on('end', () => console.log(JSON.parse(s)['$1']));"; }
sim_post() { curl -s --max-time 5 -o /dev/null -X POST "http://127.0.0.1:8081/sim/$1" -d "$2"; }

RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\pelorin'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

install() {
  local started=$SECONDS
  # A copy it starts again writes here too.
  wine "$SETUP" /S "$@" >>"$OUT/operator-installer.txt" 2>&1 || fail "the installer ended with status $?"
  echo "installed${*:+ with $*} in $((SECONDS - started)) s"
}

PROGRAM_PID=""
LOG=""
# start_program NAME [serving]: starts the installed copy, logging to
# operator-NAME.txt, and waits for its tray (and, if asked, its dashboard).
start_program() {
  LOG="$OUT/operator-$1.txt"
  wine "$EXE_WIN" >"$LOG" 2>&1 &
  PROGRAM_PID=$!
  wait_until 60 'grep -q "^Waiting on message!" "$LOG"' || fail "the program did not get to its tray ($(tail -n 3 "$LOG"))"
  if [ "${2:-}" = serving ]; then
    [ "$(first_answer)" = 303 ] || fail "the installed program does not answer on 8082 ($(tail -n 3 "$LOG"))"
  fi
}
# Waits for the program to end and puts its exit status in STATUS (in this
# shell: a subshell can't wait for it).
wait_program() {
  wait_until 30 '! kill -0 "$PROGRAM_PID" 2>/dev/null' ||
    fail "the program did not end within 30 s ($(tail -n 3 "$LOG" | tr '\n' ' '))"
  STATUS=0
  wait "$PROGRAM_PID" || STATUS=$?
  PROGRAM_PID=""
}
program_count() { prefix_pids pelorin.exe | wc -l; }

# The icon's tooltip, read from the tray window's title, which mirrors it.
TRAY_TITLE="$BUILD/tray_title.exe"
[ -f "$TRAY_TITLE" ] || fail "no $TRAY_TITLE (the Windows build makes it)"
tooltip() { wine "$TRAY_TITLE" 2>/dev/null || true; }
# wait_tooltip SECONDS TEXT: true once the tooltip reads TEXT, within SECONDS
# (each look starts a Wine process, so this counts time, not tries).
wait_tooltip() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -le "$until" ]; do
    [ "$(tooltip)" = "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

# The program's log file in the profile folder, with its start-up lines.
check_log_file() {
  local file="$PROFILE/pelorin/pelorin.log"
  # Its own writer thread puts the lines in the file, apart from standard output.
  if ! wait_until 10 "grep -q 'cwd: ' \"\$file\" 2>/dev/null"; then
    [ -f "$file" ] || fail "no log file at %USERPROFILE%\\pelorin\\pelorin.log"
    fail "the log file has no \"cwd: \" line: $(head -n 3 "$file")"
  fi
  echo "log file: $(wc -l <"$file") lines, \"cwd: \" among them"
}

# ---- install ---------------------------------------------------------------
install
EXE_UNIX=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/pelorin/pelorin.exe' | head -n 1)
[ -n "$EXE_UNIX" ] || fail "no pelorin.exe under %LOCALAPPDATA%\\Programs\\pelorin"
PROFILE="${EXE_UNIX%/AppData/*}"
APP_DIR="$(dirname "$EXE_UNIX")"
EXE_WIN=$(winepath -w "$EXE_UNIX" 2>/dev/null)
SHORTCUT="$PROFILE/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/pelorin.lnk"
[ -f "$APP_DIR/uninstall.exe" ] || fail "no uninstaller beside the program"
[ -f "$SHORTCUT" ] || fail "no Start menu shortcut"
[ "$(reg_value "$RUN_KEY" pelorin)" = "\"$EXE_WIN\"" ] || fail "start at login: '$(reg_value "$RUN_KEY" pelorin)'"
[ "$(reg_value "$UNINSTALL_KEY" DisplayName)" = pelorin ] || fail "no entry in the installed apps"
[ "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = "$VERSION" ] || fail "the installed apps' entry has another version"
APP_DIR_WIN=$(winepath -w "$APP_DIR" 2>/dev/null)
[ "$(reg_value "$UNINSTALL_KEY" QuietUninstallString)" = "\"$APP_DIR_WIN\\uninstall.exe\" /S" ] ||
  fail "the entry's silent uninstall: '$(reg_value "$UNINSTALL_KEY" QuietUninstallString)'"
check_publisher
check_not_started
echo "installed at $EXE_WIN, with shortcut, start at login and an uninstall entry (publisher $PUBLISHER), not started"

# ---- the tray --------------------------------------------------------------
start_program first serving
wait_until 20 '[ "$(sim_state ws_connections)" = 1 ]' || fail "the link did not reach the machine"
check_log_file
wait_until 20 'xdotool search --onlyvisible --name "^Wine System Tray\$" >/dev/null' || fail "no system tray window"
TRAY=$(xdotool search --onlyvisible --name '^Wine System Tray$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$TRAY" | sed 's/^/TRAY_/')"
# The one icon sits in the tray's first slot.
ICON_X=$((TRAY_X + 10))
ICON_Y=$((TRAY_Y + 10))

# The menu is an unnamed window of the program, larger than a pixel.
menu_geometry() {
  xwininfo -root -children | awk '/\(has no name\): \("pelorin.exe"/ {
    split($7, g, /[x+]/); if (g[1] > 10 && g[2] > 10) { print g[1], g[2], g[3], g[4]; exit } }'
}
# open_menu BUTTON: clicks the icon and sets MENU_W MENU_H MENU_X MENU_Y.
open_menu() {
  local geometry=""
  xdotool mousemove "$ICON_X" "$ICON_Y" click "$1"
  wait_until 10 'test -n "$(menu_geometry)"' || { import -window root "$OUT/wine-no-menu.png"; fail "button $1 at $ICON_X,$ICON_Y opened no menu: $(xwininfo -root -children | grep pelorin)"; }
  read -r MENU_W MENU_H MENU_X MENU_Y <<<"$(menu_geometry)"
}
# choose ITEM: Home, Restart, Settings, Log (for "Open log folder") or Exit.
# The menu's height is six rows (the state line, then the five items) and two
# separators half a row high (after the state line, before "Exit"): fourteen
# halves, with the items' middles at these.
choose() {
  local -A halves=([Home]=4 [Restart]=6 [Settings]=8 [Log]=10 [Exit]=13)
  xdotool mousemove $((MENU_X + MENU_W / 2)) $((MENU_Y + MENU_H * ${halves[$1]} / 14)) click 1
  wait_until 10 'test -z "$(menu_geometry)"' || fail "the menu stayed open"
}

# The open menu's lines, read inside the program ("-" a separator, else the
# item's state, a tab and its text).
MENU_TEXT="$BUILD/menu_text.exe"
[ -f "$MENU_TEXT" ] && [ -f "$BUILD/menu_hook.dll" ] || fail "no $MENU_TEXT or menu_hook.dll (the Windows build makes them)"
menu_lines() { wine "$MENU_TEXT" 2>/dev/null | tr -d '\r' || true; }
# check_menu STATE: opens the menu, which must read STATE greyed first, then
# the items with "Home" the default, and closes it again without a choice.
check_menu() {
  local want got
  want=$(printf 'grey\t%s\n-\ndefault\tHome\nnormal\tRestart\nnormal\tSettings\nnormal\tOpen log folder\n-\nnormal\tExit' "$1")
  open_menu 3
  got=$(menu_lines)
  [ "$got" = "$want" ] || fail "the menu reads '${got//$'\n'/ | }', not '${want//$'\n'/ | }'"
  xdotool key Escape
  wait_until 10 'test -z "$(menu_geometry)"' || fail "Escape did not close the menu"
}

# The middle of the icon in the tray's first slot as the screen shows it
# (10x10 pixels where both pictures are opaque: Wine's tray draws a new
# picture over the old one without clearing it, so the edges keep traces of
# the pictures before): icon_shot NAME writes wine-tray-icon-NAME.png. The
# connected picture is a blue disc, the other a grey one with a red sign:
# blueness (mean blue less mean red, in hundredths) tells which; pixels_apart
# counts the pixels in which two shots differ.
icon_shot() { import -window root -crop 10x10+$((TRAY_X + 5))+$((TRAY_Y + 5)) +repage "$OUT/wine-tray-icon-$1.png"; }
blueness() { identify -format '%[fx:round(100*(mean.b-mean.r))]' "$OUT/wine-tray-icon-$1.png"; }
pixels_apart() {
  local n
  n=$(compare -metric AE "$OUT/wine-tray-icon-$1.png" "$OUT/wine-tray-icon-$2.png" null: 2>&1 || true)
  printf '%.0f' "${n%% *}" 2>/dev/null || echo -1
}

open_menu 1
import -window root "$OUT/wine-tray-menu.png"
echo "left click opens the menu (${MENU_W}x${MENU_H}): $OUT/wine-tray-menu.png"
choose Home
wait_until 20 '[ "$(opened_count)" = 1 ]' || fail "\"Home\" handed nothing to the browser opener"
[ "$(cat "$OPENED")" = "http://localhost:8082/" ] || fail "\"Home\" opened '$(cat "$OPENED")'"
echo "\"Home\" opened http://localhost:8082/"

# A double click on the icon runs the default item ("Home"), and opens no menu.
xdotool mousemove "$ICON_X" "$ICON_Y" click --repeat 2 --delay 80 1
wait_until 20 '[ "$(opened_count)" = 2 ]' || fail "a double click on the icon handed nothing to the browser opener"
[ "$(tail -n 1 "$OPENED")" = "http://localhost:8082/" ] || fail "a double click opened '$(tail -n 1 "$OPENED")'"
sleep 1  # past the double-click time: a menu would be open by now
[ -z "$(menu_geometry)" ] || fail "a double click on the icon left its menu open"
echo "a double click on the icon opened http://localhost:8082/, as \"Home\""

open_menu 3
choose Settings
wait_until 20 '[ "$(opened_count)" = 3 ]' || fail "\"Settings\" handed nothing to the browser opener"
[ "$(tail -n 1 "$OPENED")" = "http://localhost:8082/settings" ] || fail "\"Settings\" opened '$(tail -n 1 "$OPENED")'"
echo "\"Settings\" opened http://localhost:8082/settings"

# Wine's Explorer shows a folder in a window named for it; the program's line
# names the folder it asked for.
DATA_DIR_WIN=$(winepath -w "$PROFILE/pelorin" 2>/dev/null)
folder_window() { xdotool search --onlyvisible --name '^pelorin$' >/dev/null 2>&1; }
! folder_window || fail "a window named pelorin is open before \"Open log folder\""
open_menu 3
choose Log
wait_until 20 'folder_window' || fail "\"Open log folder\" showed no folder ($(tail -n 2 "$LOG" | tr '\n' ' '))"
grep -qF "Open log folder $DATA_DIR_WIN ..." "$LOG" || fail "\"Open log folder\" did not open $DATA_DIR_WIN: $(grep 'Open log folder' "$LOG")"
[ -f "$PROFILE/pelorin/pelorin.log" ] || fail "no pelorin.log in the folder \"Open log folder\" shows"
wine "$BUILD/window_text.exe" /close pelorin >/dev/null 2>&1 || fail "the folder's window could not be closed"
wait_until 10 '! folder_window' || fail "the folder's window stayed open"
echo "\"Open log folder\" showed $DATA_DIR_WIN, where pelorin.log is, in Explorer"

# Each "Restart" ends the link's thread and starts another.
for round in 1 2; do
  open_menu 3
  choose Restart
  wait_until 20 '[ "$(sim_state ws_connections)" = $((round + 1)) ]' || fail "\"Restart\" did not make the link connect again"
  wait_until 10 '[ "$(sim_state ws_clients)" = 1 ]' || fail "after \"Restart\", $(sim_state ws_clients) links are open"
  [ "$(sim_state close_frames_received)" = "$round" ] || fail "the old link was not closed with a close frame"
  wait_until 10 '[ "$(grep -c "^4\." "$LOG")" = "$round" ]' || fail "\"Restart\" did not finish"
done
echo "right click, \"Restart\", twice: the machine saw a close and a new connection each time"

# ---- the error box ---------------------------------------------------------
error_box() { xdotool search --name '^error: ' 2>/dev/null | head -n 1; }
# press_ok: presses the box's one button, centred above its lower edge.
press_ok() {
  eval "$(xdotool getwindowgeometry --shell "$1" | sed 's/^/BOX_/')"
  xdotool mousemove $((BOX_X + BOX_WIDTH / 2)) $((BOX_Y + BOX_HEIGHT - 20)) click 1
  wait_until 10 'test -z "$(error_box)"' || fail "OK did not close the box"
}
sim_post status '{"doc":"machine_status","mode":"no_payload"}'
for round in 1 2; do
  sim_post event '{"action":"contact_end"}'
  wait_until 20 'test -n "$(error_box)"' || fail "contact_end with a failing status check showed no box (round $round)"
  BOX=$(error_box)
  title=$(xdotool getwindowname "$BOX")
  [ "$title" = "error: no payload" ] || fail "the box is titled '$title'"
  [ "$round" = 1 ] && import -window root "$OUT/wine-error-box.png"
  press_ok "$BOX"
  echo "box \"$title\" shown and closed with OK (round $round)"
done
sim_post status '{"doc":"machine_status","mode":"good"}'

# ---- the tooltip, the picture and the menu tell the link's state -------------------
MACHINE=localhost:8081
connected_line="connected to $MACHINE"
refused_line="not connected to $MACHINE: it refuses the connection"
connected_tip="pelorin $VERSION"$'\n'"$connected_line"
refused_tip="pelorin $VERSION"$'\n'"$refused_line"
wait_tooltip 10 "$connected_tip" || fail "while connected, the tooltip reads '$(tooltip)'"
# The tray draws a changed picture in its own time: each look is a new shot.
wait_until 10 'icon_shot connected && [ "$(blueness connected)" -ge 30 ]' ||
  fail "while connected, the icon is not the blue picture (blueness $(blueness connected)/100)"
check_menu "$connected_line"
echo "connected: the tooltip reads '${connected_tip/$'\n'/ | }', the icon is blue ($(blueness connected)/100), the menu's first line '$connected_line'"
stop_sim
stopped=$SECONDS
wait_tooltip 10 "$refused_tip" || fail "with the machine gone, the tooltip reads '$(tooltip)'"
wait_until 10 'icon_shot away && [ "$(blueness away)" -le 5 ] && [ "$(pixels_apart connected away)" -ge 30 ]' ||
  fail "with the machine gone, the icon did not change: $(pixels_apart connected away) pixels apart, blueness $(blueness away)/100"
check_menu "$refused_line"
echo "machine stopped: after $((SECONDS - stopped)) s the tooltip reads '${refused_tip/$'\n'/ | }', the icon is the other picture" \
  "($(pixels_apart connected away) of 100 pixels apart, blueness $(blueness away)/100), the menu's first line '$refused_line'"
launch_sim
started=$SECONDS
wait_tooltip 10 "$connected_tip" || fail "with the machine back, the tooltip reads '$(tooltip)'"
wait_until 10 'icon_shot back && [ "$(pixels_apart connected back)" = 0 ]' ||
  fail "with the machine back, the icon is not the connected picture again ($(pixels_apart connected back) pixels apart)"
check_menu "$connected_line"
echo "machine back: after $((SECONDS - started)) s the tooltip, the icon (the same pixels as before) and the menu say 'connected' again"

# ---- a second start ----------------------------------------------------------
second=0
wine "$EXE_WIN" >"$OUT/operator-second.txt" 2>&1 || second=$?
[ "$second" = 0 ] || fail "the second start ended with status $second"
grep -q '^Another copy is running\.' "$OUT/operator-second.txt" || fail "the second start did not find the first"
! grep -q 'Waiting on message' "$OUT/operator-second.txt" || fail "the second start set up a tray icon"
wait_until 20 '[ "$(opened_count)" = 4 ]' || fail "the second start did not open the dashboard"
[ "$(tail -n 1 "$OPENED")" = "http://localhost:8082/" ] || fail "the second start opened '$(tail -n 1 "$OPENED")'"
[ "$(program_count)" = 1 ] || fail "$(program_count) copies run after a second start"
echo "second start: opened the dashboard, ended with 0, one copy runs"

# ---- an update over the running copy -------------------------------------------
upgrade_started=$(date +%s%3N)
install
wait_program
[ "$STATUS" = 0 ] || fail "the copy the installer ended had status $STATUS"
[ "$(tail -n 1 "$LOG" | tr -d '\r')" = "ws_loop joined." ] || fail "the installer did not end the copy in order"
echo "installing over the running copy ended it in order (status 0)"
check_started_again "$upgrade_started"
end_started_copy

# ---- the tray window closed --------------------------------------------------
start_program after-update serving
wine taskkill /im pelorin.exe >/dev/null 2>&1  # WM_CLOSE to its top-level windows: the tray's
wait_program
[ "$STATUS" = 0 ] || fail "closing the tray window ended the program with status $STATUS"
[ "$(tail -n 1 "$LOG" | tr -d '\r')" = "ws_loop joined." ] || fail "the last line was '$(tail -n 1 "$LOG")'"
echo "closing its tray window: status 0, \"ws_loop joined.\""

# ---- "Exit" in the menu, and the end of the desktop session ---------------------
# Both end the program in order, as closing its tray window does: the machine
# gets the link's close frame, the icon leaves the tray, and "ws_loop joined."
# is the last line of the log file.
LOG_FILE="$PROFILE/pelorin/pelorin.log"
log_file_last() { tail -n 1 "$LOG_FILE" | tr -d '\r'; }
tray_shown() { xdotool search --onlyvisible --name '^Wine System Tray$' >/dev/null 2>&1; }
# Waits for the link and sets CLOSES to the close frames the machine has had.
linked() {
  wait_until 20 '[ "$(sim_state ws_clients)" = 1 ]' || fail "$1: the link did not reach the machine"
  CLOSES=$(sim_state close_frames_received)
}

exit_from_menu() {
  start_program exit serving
  linked "Exit"
  wait_until 20 'tray_shown' || fail "no system tray window"
  TRAY=$(xdotool search --onlyvisible --name '^Wine System Tray$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$TRAY" | sed 's/^/TRAY_/')"
  ICON_X=$((TRAY_X + 10))
  ICON_Y=$((TRAY_Y + 10))
  open_menu 3
  import -window root "$OUT/wine-tray-menu-exit.png"
  choose Exit
  wait_program
  [ "$STATUS" = 0 ] || fail "\"Exit\" ended the program with status $STATUS"
  grep -q '^Exit \.\.\.' "$LOG" || fail "no \"Exit ...\" line: $(tail -n 3 "$LOG" | tr '\n' ' ')"
  [ "$(tail -n 1 "$LOG" | tr -d '\r')" = "ws_loop joined." ] || fail "after \"Exit\" the last line was '$(tail -n 1 "$LOG")'"
  [[ "$(log_file_last)" == *" ws_loop joined." ]] || fail "after \"Exit\" the log file ends '$(log_file_last)'"
  [ "$(sim_state close_frames_received)" = $((CLOSES + 1)) ] || fail "after \"Exit\" the machine got no close frame"
  wait_until 10 '! tray_shown' || fail "after \"Exit\" the icon stayed in the tray"
  echo "\"Exit\" (the menu: $OUT/wine-tray-menu-exit.png): status 0, close frame, icon gone, \"ws_loop joined.\""
}

END_SESSION="$BUILD/end_session.exe"
[ -f "$END_SESSION" ] || fail "no $END_SESSION (the Windows build makes it)"
# The helper asks and ends the session, then ends the process as Windows does
# once WM_ENDSESSION has returned: what the program did not finish by then is
# lost.
end_of_session() {
  start_program session serving
  linked "session end"
  local said
  said=$(wine "$END_SESSION" 2>&1 | tr -d '\r') || fail "end_session: $said"
  echo "$said" >"$OUT/operator-session-end.txt"
  wait_program
  said_value() { sed -n "s/^$1=//p" <<<"$said"; }
  [ "$(said_value query)" = 1 ] || fail "WM_QUERYENDSESSION: the session's end was refused ($said)"
  [ "$(said_value icon_before)" = 1 ] || fail "the helper could not see the icon before the end ($said)"
  [ "$(said_value icon_after)" = 0 ] || fail "the icon was still there when WM_ENDSESSION returned ($said)"
  local took
  took=$(said_value end_ms)
  [ -n "$took" ] && [ "$took" -lt 4500 ] || fail "WM_ENDSESSION returned after ${took:-?} ms"
  [[ "$(log_file_last)" == *" ws_loop joined." ]] || fail "at the session's end the log file ends '$(log_file_last)'"
  [ "$(sim_state close_frames_received)" = $((CLOSES + 1)) ] || fail "at the session's end the machine got no close frame"
  grep -q '^The session ends\.' "$LOG" || fail "no \"The session ends.\" line"
  echo "end of the session: allowed, in order within $took ms (close frame, icon gone, \"ws_loop joined.\")"
}

exit_from_menu
end_of_session

# ---- start-up failures the operator is told of ----------------------------------
# told SHOT 'TITLE START': starts the program, waits for its box, presses OK and
# closes the program again.
told() {
  start_program "$1"
  wait_until 20 'test -n "$(error_box)"' || fail "$1: no box ($(tail -n 3 "$LOG" | tr '\n' ' '))"
  local title
  title=$(xdotool getwindowname "$(error_box)")
  [ "${title#"$2"}" != "$title" ] || fail "$1: the box says '$title'"
  import -window root "$OUT/wine-$1-box.png"
  press_ok "$(error_box)"
  wine taskkill /im pelorin.exe >/dev/null 2>&1
  wait_program
  echo "$1: told \"$title\""
}
node -e "require('net').createServer().listen(8082, '0.0.0.0')" >/dev/null 2>&1 &
OTHER_PID=$!
wait_until 10 '(exec 3<>/dev/tcp/127.0.0.1/8082) 2>/dev/null' || fail "the other program did not take port 8082"
told port-taken "error: server: bind 0.0.0.0:8082: "
kill "$OTHER_PID"
wait "$OTHER_PID" 2>/dev/null || true

DB="$PROFILE/pelorin/jobs.db"
cp "$DB" "$OUT/jobs.db.kept"
head -c 4096 /dev/zero | tr '\0' 'x' >"$DB"
cp "$DB" "$OUT/jobs.db.damaged"
told damaged-db "error: the settings database $(winepath -w "$DB" 2>/dev/null) can't be used: file is not a database"
cmp -s "$DB" "$OUT/jobs.db.damaged" || fail "the damaged jobs.db was changed"
mv "$OUT/jobs.db.kept" "$DB"
rm "$OUT/jobs.db.damaged"

# ---- uninstall -----------------------------------------------------------------
uninstall() { uninstall_waiting; }
UNINSTALLER_COPY="$STANDIN/uninstall-copy.exe"
cp "$APP_DIR/uninstall.exe" "$UNINSTALLER_COPY"
uninstall
[ ! -e "$SHORTCUT" ] || fail "the shortcut is still there"
[ -z "$(reg_value "$RUN_KEY" pelorin)" ] || fail "the start-at-login entry is still there"
[ -z "$(reg_value "$UNINSTALL_KEY" DisplayName)" ] || fail "the installed apps' entry is still there"
[ -s "$PROFILE/pelorin/jobs.db" ] || fail "the operator's jobs.db is gone"
echo "uninstalled: program, shortcut and entries gone, jobs.db kept"
check_uninstall_failure "$UNINSTALLER_COPY"

# IT's choice: no start at login.
install /NOLOGIN
[ -z "$(reg_value "$RUN_KEY" pelorin)" ] || fail "/NOLOGIN still set start at login"
[ -f "$EXE_UNIX" ] || fail "/NOLOGIN installed no program"
echo "/NOLOGIN: installed without start at login"
check_login_choice
uninstall

# ---- the wizards' words ----------------------------------------------------------
older_installer "$STANDIN/pelorin-setup-0.0.1.exe"
check_wizard_texts "$STANDIN/pelorin-setup-0.0.1.exe"
uninstall
