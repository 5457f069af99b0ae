# The installer and uninstaller as IT departments meet them: what the version
# resources and the installed apps' entry say, an upgrade over a running copy,
# the start-at-login choice across upgrades, an uninstall that is done when it
# returns, and what the wizards say. Sourced by wine_operator.sh once its
# helpers (install, reg_value, program_count, ...) are defined.

PUBLISHER="pelorin project"
COPYRIGHT="© 2026 the pelorin project"

# version_value FILE KEY: the text the version resource of FILE gives KEY.
version_value() {
  wrestool -x --raw --type=16 "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
    awk -v key="$2" 'found && NF { print; exit } substr($0, length($0) - length(key) + 1) == key { found = 1 }'
}

# Explorer's details, Task Manager and software inventories read these.
check_inventory_resources() {
  local file key want got
  for file in "$BUILD/pelorin.exe" "$SETUP"; do
    for key in CompanyName LegalCopyright; do
      want=$PUBLISHER
      [ "$key" = LegalCopyright ] && want=$COPYRIGHT
      got=$(version_value "$file" "$key")
      [ "$got" = "$want" ] || fail "$(basename "$file")'s $key is '$got', not '$want'"
    done
  done
  got=$(version_value "$BUILD/pelorin.exe" FileDescription)
  [ "$got" = pelorin ] || fail "pelorin.exe's FileDescription (Task Manager's name for it) is '$got'"
  echo "version resources: CompanyName '$PUBLISHER', LegalCopyright '$COPYRIGHT', FileDescription 'pelorin'"
}

check_publisher() {
  [ "$(reg_value "$UNINSTALL_KEY" Publisher)" = "$PUBLISHER" ] ||
    fail "the installed apps' entry names the publisher '$(reg_value "$UNINSTALL_KEY" Publisher)'"
}

# A first silent install leaves starting the program to IT.
check_not_started() {
  [ "$(program_count)" = 0 ] || fail "$(program_count) copies run after a first silent install"
}

# status_field NAME: the field of the running program's /status.
status_field() {
  curl -s --max-time 5 http://127.0.0.1:8082/status | node -e "
    let s = ''; process.stdin.on('data', (d) => (s += d)).on('end', () => console.log(JSON.parse(s)['$1']));"
}

# check_started_again SINCE_MS: the upgrade that ended the running copy has
# started one copy of the installed program, since SINCE_MS (ms since 1970).
check_started_again() {
  wait_until 60 '[ "$(program_count)" = 1 ]' || fail "$(program_count) copies run after an upgrade over a running copy"
  local pid first
  pid=$(prefix_pids pelorin.exe)
  IFS= read -r -d '' first <"/proc/$pid/cmdline" || true
  [ "${first,,}" = "${EXE_WIN,,}" ] || fail "the copy running after the upgrade is '$first'"
  [ "$(first_answer)" = 303 ] || fail "the copy started after the upgrade does not answer on 8082"
  [ "$(status_field version)" = "$VERSION" ] || fail "the copy running after the upgrade is version '$(status_field version)'"
  local started
  started=$(status_field started)
  node -e "process.exit(Date.parse('$started') >= $1 - 1000 ? 0 : 1)" ||
    fail "the copy running after the upgrade started at $started, before the upgrade"
  echo "upgrade over the running copy: one copy runs again, version $VERSION, started $started"
}

# Ends the copy that the installer started (not this shell's child).
end_started_copy() {
  wine taskkill /im pelorin.exe >/dev/null 2>&1 || true
  wait_until 30 '[ "$(program_count)" = 0 ]' || fail "the copy the installer started did not end"
}

# Start at login across upgrades, over an install made with /NOLOGIN: each row
# installs over the last one with the given switch (- for none) and wants the
# Run value there (on) or not (off).
check_login_choice() {
  local args want got
  while read -r args want; do
    [ "$args" = - ] && args=""
    # shellcheck disable=SC2086 # the switch, or nothing
    install $args
    got=off
    [ "$(reg_value "$RUN_KEY" pelorin)" = "\"$EXE_WIN\"" ] && got=on
    [ "$got" = "$want" ] || fail "start at login is $got after an upgrade with '${args:-/S}', not $want"
  done <<'ROWS'
- off
/LOGIN on
- on
/NOLOGIN off
ROWS
  echo "start at login: /NOLOGIN kept by a plain upgrade, /LOGIN switches it on, kept as well"
}

# uninstall_waiting: the silent uninstaller as a script runs it to wait for it:
# a copy outside the program folder, told the folder by _?=. Done when it
# returns, with exit code 0.
uninstall_waiting() {
  local copy="$STANDIN/uninstall-run.exe" status=0
  cp "$APP_DIR/uninstall.exe" "$copy"
  wine "$copy" /S "_?=$APP_DIR_WIN" || status=$?
  rm -f "$copy"
  [ "$status" = 0 ] || fail "the uninstaller ended with status $status"
  [ ! -e "$APP_DIR" ] || fail "the uninstaller returned with $(find "$APP_DIR" -mindepth 1 -printf '%f ')left in the program folder"
}

# An uninstaller that finds nothing to remove says so in its exit code: the
# copy of one, kept before the uninstall, run again for the folder it emptied.
check_uninstall_failure() {
  local copy="$1" status=0
  wine "$copy" /S "_?=$APP_DIR_WIN" || status=$?
  [ "$status" != 0 ] || fail "an uninstall with nothing installed ended with status 0"
  echo "uninstall where nothing is installed: status $status"
}

# window_lines TITLE: the texts of the wizard window titled TITLE, one a line.
window_lines() { wine "$BUILD/window_text.exe" "$1" 2>/dev/null | tr -d '\r' || true; }

# older_installer OUT: this installer stamped 0.0.1 instead of its version.
older_installer() {
  local exe="$BUILD/ship/pelorin.exe"
  [ -f "$exe" ] || exe="$BUILD/pelorin.exe"
  makensis -V1 -DVERSION=0.0.1 -DEXE="$exe" -DICON="$WINE_TESTS_ROOT/src/shell/busy.ico" -DOUTFILE="$1" \
    -DNAMES="$BUILD/generated/win32/installer_names.nsh" "$WINE_TESTS_ROOT/packaging/windows/pelorin.nsi" >/dev/null ||
    fail "makensis did not build the 0.0.1 installer"
}

# check_wizard_texts OLDER: the wizards, as an operator sees them: an upgrade
# over OLDER (older_installer) names the version it replaces; the uninstaller
# says that the settings stay.
check_wizard_texts() {
  wine "$1" /S || fail "the 0.0.1 installer ended with status $?"
  [ "$(reg_value "$UNINSTALL_KEY" DisplayVersion)" = 0.0.1 ] || fail "the 0.0.1 installer left no 0.0.1 entry"

  local note="pelorin 0.0.1 is installed here; it will be replaced by $VERSION." wizard
  wine "$SETUP" >/dev/null 2>&1 &
  wizard=$!
  wait_until 60 'window_lines "pelorin Setup" | grep -qF "$note"' ||
    fail "the upgrade's first page says: $(window_lines "pelorin Setup" | tr '\n' '|')"
  kill "$wizard"
  wait "$wizard" 2>/dev/null || true
  echo "the upgrade's first page says \"$note\""

  local kept confirm
  kept="Your settings in $(winepath -w "$PROFILE" 2>/dev/null)\\pelorin are kept."
  wine "$APP_DIR/uninstall.exe" "_?=$APP_DIR_WIN" >/dev/null 2>&1 &
  confirm=$!
  wait_until 60 'window_lines "pelorin Uninstall" | grep -qF "$kept"' ||
    fail "the uninstaller's page says: $(window_lines "pelorin Uninstall" | tr '\n' '|')"
  kill "$confirm"
  wait "$confirm" 2>/dev/null || true
  echo "the uninstaller's first page says \"$kept\""
}
