#!/usr/bin/env bash
# The Debian package, end to end: builds it from a release build of the programs (preset
# "package"), checks it with lintian (no errors), its AppStream metainfo with appstreamcli
# and its desktop entry, unpacks it into a scratch root (dpkg-deb -x) and runs the app from
# there: --version, --help, one bridge call, and a window under Xvfb whose picture shows
# the installed web application with its style sheet. Nothing in the package may name the
# source or build folder: the app finds its resources from where it is.
#
# The app runs in a network namespace of its own with nothing but loopback, so nothing it
# does can reach the machine's network. Needs root for that (exit 77 otherwise).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
build=$source_dir/build/package
python=/usr/bin/python3

if ! unshare --net true 2>/dev/null; then
  echo "SKIP: needs root for a network namespace of its own" >&2
  exit 77
fi

work=$(mktemp -d)
app_group=""
cleanup() {
  if [ -n "$app_group" ]; then kill -- -"$app_group" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== building the package" >&2
(cd "$source_dir" && cmake --preset package >/dev/null &&
  cmake --build --preset package --target package -j "$(nproc)" >"$work/build.log" 2>&1) ||
  { tail -n 40 "$work/build.log" >&2; fail "the package did not build"; }
version=$(sed -n 's/^project(Mox VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
deb=$(ls "$build"/mox_"$version"_*.deb)
echo "   $deb ($(du -h "$deb" | cut -f1))" >&2

echo "== lintian" >&2
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian reports errors"; }
cat "$work/lintian" >&2

echo "== the package's files" >&2
root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/mox usr/libexec/mox/Glimmer usr/libexec/mox/mox-live-activities \
            usr/share/mox/www/index.html \
            usr/share/mox/Assets/MoxLaunchBackdrop.imageset/backdrop.svg \
            usr/share/mox/Assets/MoxLaunchWordmark.imageset/wordmark.svg \
            usr/share/applications/app.mox.Mox.desktop \
            usr/share/icons/hicolor/scalable/apps/app.mox.Mox.svg \
            usr/share/metainfo/app.mox.Mox.metainfo.xml \
            usr/lib/systemd/user/mox-kiosk.service usr/share/man/man1/mox.1.gz \
            usr/share/doc/mox/copyright; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
grep -qx "MimeType=x-scheme-handler/mox;" "$root/usr/share/applications/app.mox.Mox.desktop" ||
  fail "the desktop entry does not handle mox: URLs"
grep -qx "Restart=on-failure" "$root/usr/lib/systemd/user/mox-kiosk.service" ||
  fail "the kiosk unit is not restarted on failure"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-4-1 libwebkitgtk-6.0-4 libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
if grep -rl -e "$source_dir" -e "$build" "$root" >"$work/paths"; then
  cat "$work/paths" >&2
  fail "these files name the source or build folder"
fi

echo "== metainfo and desktop entry" >&2
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/app.mox.Mox.metainfo.xml" >&2 ||
  fail "appstreamcli rejects the metainfo"
desktop-file-validate "$root/usr/share/applications/app.mox.Mox.desktop" ||
  fail "the desktop entry is not valid"

# The installed app, as a user with empty folders of their own.
mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
run() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 "$@"
}

echo "== --version, --help, a bridge call" >&2
[ "$(run "$root/usr/bin/mox" --version)" = "mox $version" ] || fail "mox --version"
run "$root/usr/bin/mox" --help | grep -q -- "--kiosk" || fail "mox --help"
answer=$(echo '{"id":1,"plugin":"MoxLiveActivity","method":"status"}' |
  run timeout 60 unshare --net "$root/usr/bin/mox" --bridge-stdio)
[[ "$answer" == '{"id":1,"ok":true,"data":{"status":"'* ]] || fail "bridge call: $answer"

echo "== the window, under Xvfb" >&2
shots=$work/shots
mkdir -p "$shots"
setsid env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 \
  MOX_SCREENSHOT_DIR="$shots" MOX_SCREENSHOT_INTERVAL=1 \
  unshare --net dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  "$root/usr/bin/mox" --new-instance >"$work/app.log" 2>&1 &
app_group=$!
# The page's background (--bg of the installed app.css) and its buttons' colour (--accent)
# show the web application and its style sheet came from the package: a missing folder
# would show a plain "Not Found" page.
background=f4f6fa
accent=0eb7ff
shows_app() {
  [ -s "$shots/window-1.png" ] || return 1
  cp "$shots/window-1.png" "$work/window.png"
  shares=$("$python" "$here/picture.py" share "$work/window.png" "$background" 2>/dev/null || echo 0)
  shares="$shares $("$python" "$here/picture.py" share "$work/window.png" "$accent" 2>/dev/null || echo 0)"
  "$python" -c "import sys; b, a = map(float, sys.argv[1:]); sys.exit(0 if b > 0.1 and a > 0.005 else 1)" $shares
}
shares="none yet"
for _ in $(seq 1 120); do
  shows_app && break
  kill -0 "$app_group" 2>/dev/null || { cat "$work/app.log" >&2; fail "the app ended"; }
  sleep 1
done
mkdir -p "$build/test-pictures"
[ -s "$work/window.png" ] && cp "$work/window.png" "$build/test-pictures/installed-app-window.png"
shows_app || { cat "$work/app.log" >&2; fail "the window never showed the web application (background, accent shares: $shares; picture in $build/test-pictures)"; }
echo "   window picture: $build/test-pictures/installed-app-window.png" \
     "($("$python" "$here/picture.py" size "$work/window.png"); background, accent shares $shares)" >&2
echo "package: ok"
