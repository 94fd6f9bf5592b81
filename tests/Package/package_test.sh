#!/usr/bin/env bash
# The Debian package, end to end: builds it with the README's package command, exactly as
# written there, and finds it where the README's install command takes it from; checks it
# with lintian (no errors, no warnings) and every program in it with hardening-check, its
# AppStream metainfo with appstreamcli and its desktop entry; unpacks it into a scratch root
# (dpkg-deb -x) and runs the app from there: --version, --help, one bridge call, the user's
# switches, and a window under Xvfb whose picture shows the installed web application with
# its style sheet. Nothing in the package may name the source or build folder: the app finds
# its resources from where it is.
#
# The app runs in a network namespace of its own with nothing but loopback, so nothing it
# does can reach the machine's network. Needs root for that (exit 77 otherwise).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
# Unpacked by scripts/setup, with the man-db lintian reads manual pages with.
lintian=$source_dir/build/peers/bin/lintian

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

# The README's two lines: the package command, and where the install command finds the package.
command=$(grep -m1 -E '^    cmake --preset [a-z]+ && cmake --build --preset [a-z]+ --target package$' \
  "$source_dir/README.md" | sed 's/^ *//') || fail "the README has no package command"
deb=$(grep -m1 -E '^    sudo apt install \./build/[a-z]+/mox_[0-9.]+_[a-z0-9]+\.deb' "$source_dir/README.md" |
  sed 's/^ *sudo apt install \.\///; s/ .*//') || fail "the README has no install command"
echo "== building the package: $command" >&2
(cd "$source_dir" && bash -euo pipefail -c "$command" >"$work/build.log" 2>&1) ||
  { tail -n 40 "$work/build.log" >&2; fail "the README's package command failed"; }
build=$source_dir/$(dirname "$deb")
deb=$source_dir/$deb
version=$(sed -n 's/^project(Mox VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -f "$deb" ] || fail "no $deb, where the README's install command takes it from (version $version?)"
echo "   $deb ($(du -h "$deb" | cut -f1); installed $(dpkg-deb -f "$deb" Installed-Size) KiB)" >&2

echo "== lintian" >&2
"$lintian" --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian reports errors or warnings"; }
cat "$work/lintian" >&2

echo "== the package's files" >&2
root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/mox usr/bin/mox-live-activities usr/bin/mox-notifications usr/libexec/mox/Glimmer \
            usr/share/mox/www/index.html \
            usr/share/mox/Assets/MoxLaunchBackdrop.imageset/backdrop.svg \
            usr/share/mox/Assets/MoxLaunchWordmark.imageset/wordmark.svg \
            usr/share/applications/app.mox.Mox.desktop \
            usr/share/icons/hicolor/scalable/apps/app.mox.Mox.svg \
            usr/share/metainfo/app.mox.Mox.metainfo.xml \
            usr/lib/systemd/user/mox-kiosk.service usr/share/man/man1/mox.1.gz \
            usr/share/man/man1/mox-live-activities.1.gz usr/share/man/man1/mox-notifications.1.gz \
            usr/share/doc/mox/copyright \
            usr/share/locale/de/LC_MESSAGES/mox.mo usr/share/locale/ar/LC_MESSAGES/mox.mo; do
  [ -e "$root/$file" ] || fail "missing /$file"
done
grep -qx "MimeType=x-scheme-handler/mox;" "$root/usr/share/applications/app.mox.Mox.desktop" ||
  fail "the desktop entry does not handle mox: URLs"
grep -q "^Comment\[ar\]=" "$root/usr/share/applications/app.mox.Mox.desktop" ||
  fail "the desktop entry has no Arabic comment (its translations were not merged in)"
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

echo "== hardening-check" >&2
programs=$(find "$root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
# shellcheck disable=SC2086 # one program a word
"$here/hardening" $programs >&2 || fail "hardening-check (above)"
echo "   $(echo "$programs" | wc -l) programs: stack protector, fortify, RELRO, BIND_NOW, PIE" >&2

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
run "$root/usr/bin/mox" --help >"$work/help"
for expected in --kiosk mox-live-activities mox-notifications; do
  grep -q -- "$expected" "$work/help" || fail "mox --help does not name $expected"
done
# In the person's language, from the catalogs installed beside the program: a German
# session, in a German locale made here (LOCPATH; the machine's locales stay as they are).
# Not LANGUAGE over C.UTF-8: Debian 13's C library ignores LANGUAGE there, as in C.
mkdir -p "$work/locales"
localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1 ||
  [ -f "$work/locales/de_DE.UTF-8/LC_CTYPE" ] || fail "localedef could not make de_DE.UTF-8"
help_de=$(run env LANG=de_DE.UTF-8 LOCPATH="$work/locales" "$root/usr/bin/mox" --help | sed -n 1p)
[ "$help_de" = "Aufruf: mox [OPTION …] [URL …]" ] || fail "mox --help in German: $help_de"
# The user's switches, from /usr/bin: program | what they print, with nothing switched yet.
while IFS='|' read -r program expected; do
  [ "$(run "$root/usr/bin/$program" status)" = "$expected" ] ||
    fail "$program status: $(run "$root/usr/bin/$program" status 2>&1)"
done <<SWITCHES
mox-live-activities|Live Activities: on ($work/config/mox/live-activities.json)
mox-notifications|Notifications: on ($work/config/mox/notifications.json)
SWITCHES
answer=$(echo '{"id":1,"plugin":"MoxLiveActivity","method":"status"}' |
  run timeout 60 unshare --net "$root/usr/bin/mox" --bridge-stdio)
[[ "$answer" == '{"id":1,"ok":true,"data":{"status":"'* ]] || fail "bridge call: $answer"

echo "== the window, under Xvfb" >&2
shots=$work/shots
mkdir -p "$shots"
setsid env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 \
  MOX_SCREENSHOT_DIR="$shots" MOX_SCREENSHOT_INTERVAL=1 \
  unshare --net "$here/../Support/private-x11-sockets" dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x800x24" \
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
