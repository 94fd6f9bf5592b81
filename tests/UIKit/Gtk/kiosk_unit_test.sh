#!/usr/bin/env bash
# The kiosk's systemd user unit under a real user manager (systemd --user) that the test
# starts in mount and network namespaces of its own: /run is a private tmpfs there (so the
# manager finds itself "booted with systemd" and nothing of the machine's /run changes), the
# display is an Xvfb and the session bus a dbus-daemon of the test, the unit files are the
# package's with the program's path put in.
#   - enabled, then a "login" (the kiosk session's target, as mox-kiosk-session starts it):
#     the kiosk runs, and the unit is active only once the app said it is ready;
#   - a main loop that stops (SIGSTOP) starves the watchdog: the manager restarts the app;
#   - a configuration the app refuses (exit status 2) is not retried.
#   kiosk_unit_test.sh APP UNIT_DIR WEB_DIR
set -euo pipefail
app=$1
units=$2
web=$3
if [ "${4:-}" != inside ]; then
  if ! unshare --mount --net true 2>/dev/null; then
    echo "SKIP: needs root for mount and network namespaces" >&2
    exit 77
  fi
  exec unshare --mount --net --propagation private "$0" "$app" "$units" "$web" inside
fi
[ -x /lib/systemd/systemd ] || { echo "SKIP: no systemd" >&2; exit 77; }

# A /tmp of its own: the display :77 and its socket file are this test's, whatever other
# tests' X servers run.
mount -t tmpfs -o mode=1777 tmpfs /tmp
work=$(mktemp -d)
manager="" xvfb="" bus=""
cleanup() {
  # The manager first, while the bus and the display its units may still talk to run; it
  # ends once its units stopped. One that does not within a minute (a unit of the
  # machine's stuck in its stop) is ended with what it still runs, and that is said.
  if [ -n "$manager" ]; then
    kill "$manager" 2>/dev/null || true
    for _ in $(seq 1 600); do kill -0 "$manager" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$manager" 2>/dev/null; then
      echo "kiosk unit test: the user manager did not end; killed with its units" >&2
      # shellcheck disable=SC2046  # process ids are words
      kill -KILL $(ps -o pid= --ppid "$manager") "$manager" 2>/dev/null || true
    fi
  fi
  for pid in $xvfb $bus; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The app's web processes end a moment after it and may still write under $HOME: the
  # folder is gone once none does (bounded).
  for _ in $(seq 1 100); do rm -rf "$work" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/kiosk.log" ] && tail -n 20 "$work/kiosk.log" >&2
  systemctl --user status --no-pager mox-kiosk.service >&2 2>/dev/null || true
  tail -n 20 "$work/manager.log" >&2 || true
  exit 1
}
# Waits for a state (a condition evaluated anew each time, a tenth of a second apart), for
# at most 60 s of the clock: on a loaded machine each look at the unit takes a while, and
# a state that never comes must be reported well before the test's own time runs out.
wait_for() {
  local what=$1 condition=$2 deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do eval "$condition" && return 0; sleep 0.1; done
  eval "$condition" && return 0
  fail "never: $what"
}

mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system
ip link set lo up
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/systemd/user" "$XDG_CONFIG_HOME/mox"

Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile >/dev/null 2>&1 &
bus=$!
wait_for "the X server" 'test -S /tmp/.X11-unix/X77'
wait_for "the session bus" 'test -S "$work/bus"'

# The package's units, with this build's program.
sed "s|^ExecStart=mox |ExecStart=$app --web-dir=$web |" "$units/mox-kiosk.service" \
  >"$XDG_CONFIG_HOME/systemd/user/mox-kiosk.service"
cp "$units/mox-kiosk-session.target" "$XDG_CONFIG_HOME/systemd/user/"
# The machine's own ssh agent joins any graphical session, and its stop calls back into a
# manager that is ending: the manager then waits out the stop's time-out (a minute and
# a half, twice). It has no part in the kiosk.
ln -s /dev/null "$XDG_CONFIG_HOME/systemd/user/ssh-agent.service"
# A short watchdog, so that the test waits seconds, not half a minute; its output to a file.
mkdir -p "$XDG_CONFIG_HOME/systemd/user/mox-kiosk.service.d"
cat >"$XDG_CONFIG_HOME/systemd/user/mox-kiosk.service.d/test.conf" <<CONF
[Service]
WatchdogSec=4
StandardOutput=append:$work/kiosk.log
StandardError=append:$work/kiosk.log
Environment=GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
CONF

/lib/systemd/systemd --user >"$work/manager.log" 2>&1 &
manager=$!
wait_for "the user manager" 'systemctl --user show-environment >/dev/null 2>&1'
systemctl --user set-environment DISPLAY=:77 "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus"

unit() { systemctl --user show -P "$1" mox-kiosk.service; }

# Enabled, then a new login: the kiosk runs.
systemctl --user enable mox-kiosk.service 2>/dev/null
[ "$(unit ActiveState)" = inactive ] || fail "active before the session"
systemctl --user start mox-kiosk-session.target
wait_for "the kiosk active" 'test "$(unit ActiveState)" = active'
first=$(unit MainPID)
[ "$first" -gt 0 ] || fail "no main process"
[ "$(unit Type)" = notify ] || fail "not Type=notify"
grep -q "^mox: kiosk" "$work/kiosk.log" && fail "the kiosk complained"

# A frozen main loop: the watchdog starves, and the app is started again.
kill -STOP "$first"
wait_for "a restart after the watchdog" 'pid=$(unit MainPID); test "$pid" != "$first" -a "$pid" != 0'
wait_for "the kiosk active again" 'test "$(unit ActiveState)" = active'
[ "$(unit NRestarts)" -ge 1 ] || fail "no restart counted"

# A configuration the app refuses stops the unit at once, with the reason in its output.
printf '[Mox]\nkiosk=maybe\n' >"$XDG_CONFIG_HOME/mox/mox.conf"
systemctl --user restart mox-kiosk.service 2>/dev/null || true
wait_for "the unit failed" 'test "$(unit ActiveState)" = failed'
[ "$(unit ExecMainStatus)" = 2 ] || fail "exit status $(unit ExecMainStatus)"
# A start by hand counts afresh: no automatic restart followed the refusal.
[ "$(unit NRestarts)" = 0 ] || fail "a refused configuration was retried $(unit NRestarts) times"
grep -q 'mox: .*mox.conf: key "kiosk" has the value "maybe"' "$work/kiosk.log" ||
  fail "the reason is not in the unit's output"

systemctl --user stop mox-kiosk-session.target || true
echo "kiosk unit: ok"
