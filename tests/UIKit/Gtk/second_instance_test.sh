#!/usr/bin/env bash
# A second start of the app while one runs hands its activation to the running one; the
# options the running one was not started with are named on standard error (they do not
# apply there), and a start with the same options says nothing. A running kiosk gets no
# second window: the second start says so and ends. The real app, on its own
# display and session bus, in a network namespace of its own with nothing but loopback.
#   second_instance_test.sh APP WEB_DIR
set -euo pipefail
app=$1
web=$2
case "${3:-}" in
  inside) ;;
  namespaces)
    # A /tmp of its own: no other test's X server (some in namespaces whose display locks
    # this one cannot judge) shares its display's socket file.
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$app" "$web" inside ;;
  *)
    if ! unshare --net --mount true 2>/dev/null; then
      echo "SKIP: needs root for network and mount namespaces of its own" >&2
      exit 77
    fi
    exec unshare --net --mount --propagation private "$0" "$app" "$web" namespaces ;;
esac

work=$(mktemp -d)
primary=""
cleanup() {
  if [ -n "$primary" ]; then kill "$primary" 2>/dev/null || true; wait "$primary" 2>/dev/null || true; fi
  # The app's web processes end a moment after it and may still write under $HOME: the
  # folder is gone once none does (bounded).
  for _ in $(seq 1 100); do rm -rf "$work" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME=$work/config HOME=$work/home GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 \
  MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$XDG_CONFIG_HOME" "$HOME"

"$app" --web-dir="$web" 2>"$work/primary.log" &
primary=$!
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner app.mox.Mox 2>/dev/null | grep -q true
}
for _ in $(seq 1 600); do
  owned && break
  kill -0 "$primary" 2>/dev/null || { cat "$work/primary.log" >&2; fail "the first app ended"; }
  sleep 0.1
done
owned || fail "the first app never registered"

failed=0
# Case: the second start's options | what stderr must say ("" for nothing).
while IFS='|' read -r options expected; do
  # shellcheck disable=SC2086  # options are words
  timeout 60 "$app" --web-dir="$web" $options 2>"$work/second.log" ||
    { echo "FAIL [$options]: the second start failed" >&2; cat "$work/second.log" >&2; failed=1; continue; }
  if [ -z "$expected" ]; then
    if grep -q "not applied" "$work/second.log"; then
      echo "FAIL [$options]: complained:" >&2; cat "$work/second.log" >&2; failed=1
    fi
  elif ! grep -qF -- "$expected" "$work/second.log"; then
    echo "FAIL [$options]: expected \"$expected\" on stderr, got:" >&2
    cat "$work/second.log" >&2; failed=1
  fi
done <<'CASES'
|
--kiosk --idle-reset-minutes=5|mox: already running, with its own settings; not applied there: --kiosk --idle-reset-minutes=5
--console|not applied there: --console
CASES
kill -0 "$primary" 2>/dev/null || fail "the first app ended"
kill "$primary"
wait "$primary" 2>/dev/null || true
primary=""

# A running kiosk: a second start adds no window, whatever its options; it brings the
# kiosk's window forward (URLs go to its scene) and says so.
# The app's windows are named "Mox", or "Mox — " and their page's title.
shown_mox_windows() {
  local count=0 id
  for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Mox[^"]*":.*/\1/p'); do
    xwininfo -id "$id" | grep -q "Map State: IsViewable" && count=$((count + 1))
  done
  echo "$count"
}
"$app" --web-dir="$web" --kiosk 2>"$work/primary.log" &
primary=$!
for _ in $(seq 1 600); do
  owned && [ "$(shown_mox_windows)" -ge 1 ] && break
  kill -0 "$primary" 2>/dev/null || { cat "$work/primary.log" >&2; fail "the kiosk ended"; }
  sleep 0.1
done
[ "$(shown_mox_windows)" -eq 1 ] || fail "the kiosk shows $(shown_mox_windows) windows"
for options in "--kiosk" "" "mox://room/1"; do
  # shellcheck disable=SC2086  # options are words
  timeout 60 "$app" --web-dir="$web" $options 2>"$work/second.log" ||
    { cat "$work/second.log" >&2; fail "[$options]: the second start failed"; }
  grep -qF "mox: Mox already runs as a kiosk on this display: its window was brought to the front" \
    "$work/second.log" || { cat "$work/second.log" >&2; fail "[$options]: no clear message"; }
done
grep -qF "and the URLs were handed to it" "$work/second.log" || fail "the URL was not named"
# The activations have been handled once the kiosk's main loop answers a later call (the
# bus keeps their order, and both are handled on that loop).
gdbus call --session --dest app.mox.Mox --object-path /app/mox/Mox \
  --method org.gtk.Actions.List >/dev/null
[ "$(shown_mox_windows)" -eq 1 ] || fail "after second starts, the kiosk shows $(shown_mox_windows) windows"
kill -0 "$primary" 2>/dev/null || fail "the kiosk ended"
[ "$failed" -eq 0 ] && echo "second instance: ok"
exit "$failed"
