#!/usr/bin/env bash
# scripts/setup installs packages and nothing else, and none that comes with a service: with
# stand-ins for every command that starts, stops, enables, disables or kills a service first
# on PATH, it never calls one; it never asks apt-get to install a package that would start
# or enable one (the peers it unpacks instead); it unpacks them only when they are not
# there yet, and `scripts/setup run` asks only for what building and running the app needs.
# The package tools are stand-ins too, so nothing is really installed: dpkg-query reports
# what the case says, apt-get, dpkg and sudo only record their calls. setup runs from a copy
# in a scratch project, so its build folder is a scratch one as well.
#
# Also: each release (Debian 12, 13) gets its own names where they differ, another system none.
#
# The same in a fresh Debian 12 with the real package tools: scripts/chroot setup (by hand).
set -euo pipefail
setup="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
project="$work/project"
log="$work/calls"
mkdir -p "$bin" "$project/scripts"
cp "$setup" "$project/scripts/setup"

for tool in systemctl service invoke-rc.d deb-systemd-invoke update-rc.d pkill killall; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$log" >"$bin/$tool"
done
# apt-get, dpkg and sudo record their calls; sudo then runs what it was given, as root would.
printf '#!/bin/sh\necho "apt-get $*" >>"%s.packages"\nexit 0\n' "$log" >"$bin/apt-get"
printf '#!/bin/sh\necho "dpkg $*" >>"%s.packages"\nexit 0\n' "$log" >"$bin/dpkg"
printf '#!/bin/sh\necho "sudo $*" >>"%s.packages"\nexec "$@"\n' "$log" >"$bin/sudo"
# apt-cache: what a release says lintian and man-db depend on, each other included.
printf '#!/bin/sh\nprintf "Package: lintian\\nDepends: libfoo-perl, gpg, man-db (>= 2.9), perl, gpgv\\n\\nPackage: man-db\\nDepends: groff-base, perl\\n"\n' >"$bin/apt-cache"
# dpkg-query: "installed" for every package except those named in $MISSING ("*": none is).
cat >"$bin/dpkg-query" <<'STANDIN'
#!/bin/sh
package=""
for argument in "$@"; do package="$argument"; done
case " $MISSING " in
  " * "|*" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf 'install ok installed'
STANDIN
chmod +x "$bin"/*

peers="$project/build/peers"
unpacked() {
  for program in root/usr/sbin/avahi-daemon root/usr/bin/avahi-browse root/usr/bin/avahi-publish \
                 root/usr/bin/playerctl root/usr/bin/hardening-check root/usr/bin/dunst bin/lintian bin/man bin/lexgrog; do
    mkdir -p "$peers/$(dirname "$program")"
    printf '#!/bin/sh\n' >"$peers/$program"
    chmod +x "$peers/$program"
  done
}

for release in bookworm:12 trixie:13 jammy:22.04; do
  printf 'PRETTY_NAME="The system %s"\nID=%s\nVERSION_CODENAME=%s\n' "${release#*:}" \
    "$([ "${release%:*}" = jammy ] && echo ubuntu || echo debian)" "${release%:*}" >"$work/${release%:*}"
done

failed=0
fail() { echo "FAIL [$case]: $*" >&2; cat "$log.packages" >&2 2>/dev/null || true; failed=1; }
# Case: mode | missing packages | peers unpacked already | apt-get must install exactly
# these (in any order; "-": no install) | must it download the peers.
while IFS='|' read -r mode missing have_peers expected download; do
  case="$mode: missing '$missing', peers $have_peers"
  rm -rf "$log" "$log.packages" "$project/build"
  [ "$have_peers" = yes ] && unpacked
  if ! MOX_OS_RELEASE="$work/bookworm" MISSING="$missing" PATH="$bin:$PATH" "$project/scripts/setup" $mode >"$work/out" 2>&1; then
    fail "setup failed: $(cat "$work/out")"; continue
  fi
  if [ -s "$log" ]; then
    fail "setup touched a service: $(cat "$log")"
  fi
  installs=$(grep -- "^apt-get .* install " "$log.packages" 2>/dev/null | sed 's/.*--no-install-recommends //' || true)
  if [ "$expected" = "-" ]; then
    [ -z "$installs" ] || fail "installed though nothing was missing"
  elif [ "$expected" != "*" ] &&
       [ "$(tr ' ' '\n' <<<"$installs" | sort | xargs)" != "$(tr ' ' '\n' <<<"$expected" | sort | xargs)" ]; then
    fail "apt-get was asked to install '$installs', not '$expected'"
  fi
  satisfies=$(grep -- "^apt-get .* satisfy " "$log.packages" 2>/dev/null | sed 's/.*--no-install-recommends //' || true)
  for service_package in avahi-daemon avahi-utils playerctl devscripts dunst dbus lintian man-db gpg,; do
    [[ " $installs " != *" $service_package "* ]] || fail "apt-get was asked to install $service_package"
    [[ "$satisfies" != *"$service_package"* ]] || fail "apt-get was asked to satisfy $service_package"
  done
  if [ "$download" = yes ]; then
    grep -q -- "^apt-get download .*avahi-daemon avahi-utils playerctl devscripts dunst lintian man-db" "$log.packages" \
      2>/dev/null || fail "the peers were not downloaded"
    grep -q -- "^dpkg -x " "$log.packages" 2>/dev/null || fail "the peers were not unpacked"
    [ "$satisfies" = "gpgv, groff-base, libfoo-perl, perl" ] ||
      fail "the unpacked lintian's dependencies were not installed as its release names them: '$satisfies'"
  elif grep -q -- "^apt-get download\|^apt-get .* satisfy\|^dpkg " "$log.packages" 2>/dev/null; then
    fail "the peers were fetched again"
  fi
  if [ "$expected" != "-" ] && ! grep -q "^  for .*: " "$work/out"; then
    fail "setup did not say what it installs and why: $(cat "$work/out")"
  fi
done <<'CASES'
||yes|-|no
|appstream|yes|appstream|no
|appstream xvfb libavahi-core7|yes|appstream xvfb libavahi-core7|no
||no|-|yes
|*|no|*|yes
run|*|no|*|no
run|appstream xvfb cmake|no|xvfb cmake|no
run||no|-|no
CASES

# Each release gets its own names where the two differ, and says which it found; another
# system gets nothing. Case: release | must be asked for | must not be.
while IFS='|' read -r release wanted unwanted; do
  case="release $release"
  rm -rf "$log" "$log.packages" "$project/build"
  MOX_OS_RELEASE="$work/$release" MISSING="*" PATH="$bin:$PATH" "$project/scripts/setup" >"$work/out" 2>&1 &&
    status=0 || status=$?
  installs=" $(grep -- "^apt-get .* install " "$log.packages" 2>/dev/null | sed 's/.*--no-install-recommends //' || true) "
  if [ "$wanted" = "-" ]; then
    [ "$status" = 2 ] && [ "$installs" = "  " ] || fail "set up an unknown system (exit $status): $installs"
    grep -q "The system" "$work/out" || fail "did not say which system it found: $(cat "$work/out")"
    continue
  fi
  [ "$status" = 0 ] || fail "setup failed: $(cat "$work/out")"
  grep -q "for The system" "$work/out" || fail "did not say which release it found: $(cat "$work/out")"
  for name in $wanted; do [[ "$installs" == *" $name "* ]] || fail "$name not asked for"; done
  for name in $unwanted; do [[ "$installs" != *" $name "* ]] || fail "$name asked for"; done
done <<'CASES'
bookworm|libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libclang-rt-14-dev libgdbm6|libboost1.83-dev libgdbm6t64
trixie|libboost1.83-dev libboost-json1.83-dev libboost-url1.83-dev libclang-rt-19-dev libgdbm6t64|libboost1.81-dev libclang-rt-14-dev libgdbm6
jammy|-|-
CASES
[ "$failed" -eq 0 ] && echo "setup stand-ins: ok"
exit "$failed"
