#!/usr/bin/env bash
# scripts/setup installs packages and nothing else: with stand-ins for every command that
# stops, disables or kills a service first on PATH, it never calls one, whether every
# package is already there or some are missing. The package tools are stand-ins too, so
# nothing is really installed: dpkg-query reports what the case says, apt-get and sudo
# only record their calls.
set -euo pipefail
setup="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
log="$work/calls"
mkdir -p "$bin"

for tool in systemctl service pkill killall; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$log" >"$bin/$tool"
done
# apt-get and sudo record their calls; sudo then runs what it was given, as root would.
printf '#!/bin/sh\necho "apt-get $*" >>"%s.packages"\nexit 0\n' "$log" >"$bin/apt-get"
printf '#!/bin/sh\necho "sudo $*" >>"%s.packages"\nexec "$@"\n' "$log" >"$bin/sudo"
# dpkg-query: "installed" for every package except those named in $MISSING.
cat >"$bin/dpkg-query" <<'STANDIN'
#!/bin/sh
package=""
for argument in "$@"; do package="$argument"; done
case " $MISSING " in
  *" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf 'install ok installed'
STANDIN
chmod +x "$bin"/*

failed=0
# Case: missing packages ("" means everything is installed) | what apt-get must be asked.
while IFS='|' read -r missing expected; do
  rm -f "$log" "$log.packages"
  if ! MISSING="$missing" PATH="$bin:$PATH" "$setup" >"$work/out" 2>&1; then
    echo "FAIL [$missing]: setup failed:" >&2; cat "$work/out" >&2; failed=1; continue
  fi
  if [ -s "$log" ]; then
    echo "FAIL [$missing]: setup touched a service:" >&2; cat "$log" >&2; failed=1
  fi
  if [ -z "$expected" ]; then
    if [ -s "$log.packages" ]; then
      echo "FAIL [$missing]: nothing was missing, yet:" >&2; cat "$log.packages" >&2; failed=1
    fi
  elif ! grep -q -- "apt-get .*install .*$expected" "$log.packages" 2>/dev/null; then
    echo "FAIL [$missing]: apt-get was not asked for $expected:" >&2
    cat "$log.packages" >&2 2>/dev/null || true
    failed=1
  fi
done <<'CASES'
|
avahi-daemon|avahi-daemon
avahi-daemon avahi-utils|avahi-daemon avahi-utils
lintian|lintian
CASES
[ "$failed" -eq 0 ] && echo "setup stand-ins: ok"
exit "$failed"
