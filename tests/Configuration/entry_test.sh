#!/usr/bin/env bash
# The app's entry, through the real program: --version and --help answer and end; a bad
# configuration file stops the start with the file, the key and what is allowed, and so do
# a misspelt option and a server URL open to interception, before any window;
# --check-config prints the effective settings and their sources; a good file starts the app (in
# bridge mode, without a display, in a network namespace of its own: needs root, skipped
# otherwise).
set -euo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME/mox" "$HOME"
unset MOX_WEB_DIR MOX_SERVER_URL MOX_ALLOW_INSECURE_SERVER MOX_CONSOLE MOX_KIOSK MOX_IDLE_RESET_MINUTES \
  MOX_BROWSER_HOSTS MOX_MDNS_INTERFACES MOX_SCREENSHOT_DIR MOX_SCREENSHOT_INTERVAL

[[ "$("$app" --version)" =~ ^mox\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version"
"$app" --help | grep -q "key idle-reset-minutes, variable MOX_IDLE_RESET_MINUTES" || fail "--help"

config=$XDG_CONFIG_HOME/mox/mox.conf
printf '[Mox]\nidle-reset-minutes=10m\n' >"$config"
status=0
"$app" --bridge-stdio </dev/null 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "a bad file: exit status $status"
grep -qF "mox: $config: key \"idle-reset-minutes\" has the value \"10m\"; allowed: a whole number of minutes from 0 (never) to 1440" "$work/err" ||
  { cat "$work/err" >&2; fail "a bad file: message"; }

rm "$config"
# A misspelt option, or a switch in a word the app does not know, stops the start: an
# ordinary window must not open instead of the kiosk.
for bad in "--kisok|unknown option --kisok; did you mean --kiosk?" \
           "--idle-reset-minute=5|unknown option --idle-reset-minute; did you mean --idle-reset-minutes?"; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$app" "${bad%%|*}" </dev/null 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "${bad%%|*}: exit status $status"
  grep -qxF "mox: ${bad#*|}" "$work/err" || { cat "$work/err" >&2; fail "${bad%%|*}: message"; }
done
status=0
MOX_KIOSK=maybe env -u DISPLAY "$app" --check-config </dev/null >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "MOX_KIOSK=maybe: exit status $status"

# --check-config reads every source, names where each setting came from and starts nothing
# (no display is needed); a file with a byte-order mark is read as any other.
printf '\xEF\xBB\xBF[Mox]\nkiosk=yes\nidle-reset-minutes=10\n' >"$config"
MOX_CONSOLE=off env -u DISPLAY -u WAYLAND_DISPLAY "$app" --check-config --idle-reset-minutes=3 \
  >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; fail "--check-config: exit status"; }
grep -qE "^  kiosk=true +\($config\)$" "$work/out" || { cat "$work/out" >&2; fail "--check-config: kiosk"; }
grep -qE "^  idle-reset-minutes=3 +\(command line\)$" "$work/out" || fail "--check-config: the command line"
grep -qE "^  console=false +\(MOX_CONSOLE\)$" "$work/out" || fail "--check-config: the environment"
grep -qE "^  browser-hosts= +\(default\)$" "$work/out" || fail "--check-config: a default"
printf '[Mox]\nserver-url=http://venue.lan/\n' >"$config"
status=0
"$app" --check-config >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "--check-config of a bad file: exit status $status"
grep -qF "mox: $config: key \"server-url\": the server URL \"http://venue.lan/\" is refused" "$work/err" ||
  { cat "$work/err" >&2; fail "--check-config of a bad file: message"; }

# A server URL the plug-ins would be open to interception on stops the start, before any
# display is looked for.
rm "$config"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$app" --server-url=http://venue.example/app/ </dev/null \
  2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "a plain http server: exit status $status"
grep -qF 'mox: the server URL "http://venue.example/app/" is refused: it is plain http' "$work/err" ||
  { cat "$work/err" >&2; fail "a plain http server: message"; }

unshare --net true 2>/dev/null || { echo "SKIP: needs root for a network namespace" >&2; exit 77; }
printf '[Mox]\nweb-dir=%s\nconsole=true\n' "$work" >"$config"
mkdir -p "$work/www"
answer=$(echo '{"id":1,"plugin":"MoxLiveActivity","method":"status"}' |
  timeout 60 unshare --net "$app" --bridge-stdio --web-dir="$work/www" 2>"$work/err") ||
  { cat "$work/err" >&2; fail "a good file: the app failed"; }
[[ "$answer" == '{"id":1,"ok":true,"data":{"status":"'* ]] || fail "a good file: $answer"
echo "entry: ok"
