#!/usr/bin/env bash
# The operator's words on a Chinese and on an English Windows: the Windows
# program under Wine with the machine away (nothing listens on 8081), once with
# a Chinese locale and once with an English one. /status, /settings asked as a
# page of that language, a failed call's 500, the tray's tooltip and
# pelorin.log must be valid UTF-8 without U+FFFD, and say why in the language's
# own words, chosen by the failure's kind (refused).
# Usage: wine_words.sh <build-windows folder> <output folder>
source "$(dirname "$0")/wine_lib.sh"
BUILD="$(realpath "$1")"
OUT="$2"
EXE="$BUILD/pelorin.exe"
TRAY_TITLE="$BUILD/tray_title.exe"
[ -f "$EXE" ] || fail "no Windows program at $EXE"
[ -f "$TRAY_TITLE" ] || fail "no $TRAY_TITLE"
mkdir -p "$OUT"
rm -f "$OUT"/words-*

if (exec 3<>/dev/tcp/127.0.0.1/8082) 2>/dev/null; then fail "something else already listens on port 8082"; fi
if (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; then fail "something listens on 8081: the machine must be away"; fi

# The locales, made in a folder of this test's own (LOCPATH), so that Wine
# takes its language from LANG as on such a system.
LOCALES="$(mktemp -d /tmp/pelorin-locales.XXXXXX)"
CLEANUP_EXTRA+=("$LOCALES")
for name in zh_CN en_US; do
  localedef -i "$name" -f UTF-8 "$LOCALES/$name.UTF-8" 2>/dev/null || [ -d "$LOCALES/$name.UTF-8" ] ||
    fail "can't make the locale $name.UTF-8"
done
export LOCPATH="$LOCALES"

start_display

# utf8_clean FILE WHAT: valid UTF-8, and no U+FFFD (a byte that was not).
utf8_clean() {
  iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 || fail "$2 is not valid UTF-8: $(head -c 300 "$1" | od -c | head -n 5)"
  ! LC_ALL=C grep -q $'\xef\xbf\xbd' "$1" || fail "$2 holds U+FFFD: $(LC_ALL=C grep -a $'\xef\xbf\xbd' "$1" | head -n 2)"
}
# has FILE TEXT WHAT
has() { LC_ALL=C grep -qF -- "$2" "$1" || fail "$3 lacks '$2': $(head -c 600 "$1")"; }

# words LOCALE ACCEPT-LANGUAGE TAG REFUSED(the kind's words) STATE-LINE TOOLTIP
words() {
  local locale="$1" accept="$2" tag="$3" refused="$4" line="$5" tip="$6"
  fresh_prefix
  LANG="$locale" LC_ALL="$locale" wine "$EXE" >"$OUT/words-$tag-stdout.txt" 2>&1 &
  [ "$(first_answer)" = 303 ] || fail "$tag: the program did not answer on 8082"
  local status="$OUT/words-$tag-status.json"
  wait_until 30 'curl -s --max-time 5 -H "Accept-Language: $accept" http://127.0.0.1:8082/status >"$status" &&
                 grep -q "\"state\":\"not connected\"" "$status"' ||
    fail "$tag: the link never said it is not connected ($(cat "$status"))"
  utf8_clean "$status" "$tag: /status"
  has "$status" '"kind":"refused"' "$tag: /status"
  has "$status" "$line" "$tag: /status's summary"
  has "$status" "$refused" "$tag: /status's summary"

  local page="$OUT/words-$tag-settings.html"
  curl -s --max-time 5 -H "Accept-Language: $accept" http://127.0.0.1:8082/settings >"$page"
  utf8_clean "$page" "$tag: /settings"
  has "$page" '<span>bot_host</span>' "$tag: /settings"
  has "$page" "$refused" "$tag: /settings"

  local head="$OUT/words-$tag-call.head" body="$OUT/words-$tag-call.txt" code
  code=$(curl -s --max-time 10 -D "$head" -o "$body" -w '%{http_code}' -H "Accept-Language: $accept" \
    'http://127.0.0.1:8082/api/v3/json/query/machine_info')
  [ "$code" = 500 ] || fail "$tag: a call to the machine that is away answered $code"
  grep -qi '^X-Failure-Kind: refused' "$head" || fail "$tag: the 500 has no kind: $(cat "$head")"
  utf8_clean "$body" "$tag: the 500's line"
  has "$body" "$refused" "$tag: the 500's line"

  local title="$OUT/words-$tag-tooltip.txt"
  wait_until 30 'LANG="$locale" LC_ALL="$locale" wine "$TRAY_TITLE" >"$title" 2>/dev/null && grep -qF -- "$tip" "$title"' ||
    fail "$tag: the tooltip reads '$(cat "$title")', not '$tip'"
  utf8_clean "$title" "$tag: the tooltip"

  local log
  log=$(find "$WINEPREFIX/drive_c/users" -path '*/pelorin/pelorin.log' | head -n 1)
  [ -n "$log" ] || fail "$tag: no pelorin.log"
  wait_until 30 'grep -q "Connection failed: " "$log"' || fail "$tag: no failed attempt in $log"
  cp "$log" "$OUT/words-$tag-pelorin.log"
  utf8_clean "$log" "$tag: pelorin.log"

  echo "$tag: $(tr '\n' ' ' <"$title"); $(head -c 200 "$body")"
  wineserver -k
  wineserver -w
  rm -rf "$WINEPREFIX"
}

words zh_CN.UTF-8 'zh-CN,zh;q=0.9' zh '连接被拒绝' '机器：未连接到 localhost:8081' $'pelorin\n未连接到 localhost:8081：连接被拒绝'
words en_US.UTF-8 'en-US,en;q=0.9' en 'it refuses the connection' 'machine: not connected to localhost:8081' \
  $'pelorin\nnot connected to localhost:8081: it refuses the connection'
echo "PASS: the operator's words in Chinese and English"
