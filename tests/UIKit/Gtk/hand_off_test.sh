#!/usr/bin/env bash
# A later start that finds the app's name on the session bus ends with success only when
# the instance holding it answered that it took the start's request; one that refuses, or
# ends under the call, leaves the start failing with a sentence on standard error, so that
# a service manager restarting on failure starts the app again. The holder is a stand-in
# on a session bus of the test's own; a network namespace with nothing but loopback in
# case the start became the app itself.
#   hand_off_test.sh APP STAND_IN WEB_DIR
set -euo pipefail
app=$1
stand_in=$2
web=$3
case "${4:-}" in
  inside) ;;
  *)
    if ! unshare --net true 2>/dev/null; then
      echo "SKIP: needs root for a network namespace of its own" >&2
      exit 77
    fi
    exec unshare --net dbus-run-session -- "$0" "$app" "$stand_in" "$web" inside ;;
esac

work=$(mktemp -d)
holder=""
stop_holder() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; fi
  holder=""
}
trap 'stop_holder; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
unset DISPLAY WAYLAND_DISPLAY

failed=0
# Case: how the holder answers | the start's URL | the start's exit status (0 or
# "failure") | what the holder was asked | what standard error must say ("" for nothing).
while IFS='|' read -r mode url status asked said; do
  "$stand_in" app.mox.Mox /app/mox/Mox "$mode" >"$work/holder.log" &
  holder=$!
  for _ in $(seq 1 300); do
    grep -qx ready "$work/holder.log" && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$work/holder.log" || { echo "FAIL [$mode $url]: the stand-in never held the name" >&2; exit 1; }
  result=0
  # shellcheck disable=SC2086  # the URL is one word or none
  timeout 60 "$app" --web-dir="$web" $url 2>"$work/start.log" || result=$?
  stop_holder
  case_name="[$mode${url:+ $url}]"
  if [ "$status" = 0 ] && [ "$result" -ne 0 ]; then
    echo "FAIL $case_name: the start failed ($result)" >&2; cat "$work/start.log" >&2; failed=1
  elif [ "$status" = failure ] && { [ "$result" -eq 0 ] || [ "$result" -eq 124 ]; }; then
    echo "FAIL $case_name: the start ended with $result, not a failure of its own" >&2
    cat "$work/start.log" >&2; failed=1
  fi
  grep -qxF -- "$asked" "$work/holder.log" ||
    { echo "FAIL $case_name: the holder was not asked \"$asked\":" >&2; cat "$work/holder.log" >&2; failed=1; }
  if [ -n "$said" ] && ! grep -qF -- "$said" "$work/start.log"; then
    echo "FAIL $case_name: expected \"$said\" on stderr, got:" >&2; cat "$work/start.log" >&2; failed=1
  fi
done <<'CASES'
take||0|Activate|
take|mox://room/1|0|Open ['mox://room/1']|
refuse||failure|Activate|mox: the running Mox did not take this start (GDBus.Error:org.freedesktop.DBus.Error.Failed: the stand-in refuses)
vanish|mox://room/1|failure|Open ['mox://room/1']|mox: the running Mox did not take this start
CASES
[ "$failed" -eq 0 ] && echo "hand-off: ok"
exit "$failed"
