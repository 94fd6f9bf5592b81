#!/usr/bin/env bash
# A second start of the app while one runs hands its activation to the running one; the
# options the running one was not started with are named on standard error (they do not
# apply there), and a start with the same options says nothing. The real app, on its own
# display and session bus, in a network namespace of its own with nothing but loopback.
#   second_instance_test.sh APP WEB_DIR
set -euo pipefail
app=$1
web=$2
if [ "${3:-}" != inside ]; then
  if ! unshare --net true 2>/dev/null; then
    echo "SKIP: needs root for a network namespace of its own" >&2
    exit 77
  fi
  exec unshare --net dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$app" "$web" inside
fi

work=$(mktemp -d)
primary=""
cleanup() {
  if [ -n "$primary" ]; then kill "$primary" 2>/dev/null || true; wait "$primary" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME=$work/config HOME=$work/home GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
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
[ "$failed" -eq 0 ] && echo "second instance: ok"
exit "$failed"
