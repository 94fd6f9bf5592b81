#!/usr/bin/env bash
# A venue's own certificate authority, added to this machine's trust store the Debian way
# (the .crt in /usr/local/share/ca-certificates, then update-ca-certificates, which appends
# it to /etc/ssl/certs/ca-certificates.crt, the one file the TLS library reads), makes the
# app load its page from a server whose certificate that authority signed; with the store as
# it is, the same server gets the app's certificate page and not one request. openssl's
# check of the README says the same both times. The real app, on its own display and session
# bus, in mount and network namespaces of its own with nothing but loopback.
#
# The machine's own store is never written: Debian's update-ca-certificates runs on a copy
# of /etc/ssl/certs in the test's folder (its folders given on its command line, no hooks),
# and that copy is bind-mounted over /etc/ssl/certs inside the namespace only.
#   venue_authority_test.sh APP WEB_DIR
set -euo pipefail
app=$1
web=$2
certs=/etc/ssl/certs
store=$certs/ca-certificates.crt
case "${3:-}" in
  inside) ;;
  namespaces)
    # A /tmp of its own: no other test's X server shares its display's socket file.
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    ip link set lo up
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$app" "$web" inside ;;
  *)
    command -v openssl >/dev/null || { echo "SKIP: needs openssl (scripts/setup)" >&2; exit 77; }
    if [ ! -f "$store" ] || ! command -v update-ca-certificates >/dev/null; then
      echo "SKIP: no system trust store at $store (Debian's ca-certificates)" >&2
      exit 77
    fi
    if ! unshare --net --mount true 2>/dev/null; then
      echo "SKIP: needs root for mount and network namespaces of its own" >&2
      exit 77
    fi
    exec unshare --net --mount --propagation private "$0" "$app" "$web" namespaces ;;
esac

work=$(mktemp -d)
server="" running=""
stop() {  # PID: ends it and waits for it (bounded by the process ending on TERM)
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$running"
  stop "$server"
  umount "$certs" 2>/dev/null || true
  # The app's web processes end a moment after it and may still write under $HOME.
  for _ in $(seq 1 100); do rm -rf "$work" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_CONFIG_HOME=$work/config HOME=$work/home GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 \
  MESA_SHADER_CACHE_DISABLE=true
mkdir -p "$XDG_CONFIG_HOME" "$HOME"

# The venue's authority, and the server's certificate it signed for the names the app uses.
cd "$work"
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Test venue authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout authority.key -out authority.crt 2>/dev/null
openssl req -new "${key[@]}" -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
openssl x509 -req -in server.csr -CA authority.crt -CAkey authority.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt 2>/dev/null
# The Debian way, on copies: the authority as a .crt among the local ones, and the store
# remade from them.
mkdir local no-hooks
cp authority.crt local/venue-authority.crt
cp -a "$certs" store
update-ca-certificates --localcertsdir "$work/local" --etccertsdir "$work/store" \
  --hooksdir "$work/no-hooks" >update.log 2>&1 || { cat update.log >&2; fail "update-ca-certificates failed"; }
grep -q "^1 added, 0 removed" update.log || { cat update.log >&2; fail "update-ca-certificates added no authority"; }
grep -qF "$(sed -n 2p authority.crt)" store/ca-certificates.crt || fail "the remade store lacks the authority"

# The web application over https; every request it answers is written to requests.log.
python3 - "$web" server.crt server.key requests.log port <<'PY' 2>server.log &
import functools, http.server, ssl, sys
root, certificate, key, log, port = sys.argv[1:6]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, form, *args):
        with open(log, "a") as out:
            out.write((form % args) + "\n")
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                        functools.partial(Handler, directory=root))
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
with open(port + ".new", "w") as out:
    out.write(str(httpd.server_address[1]))
import os
os.rename(port + ".new", port)
httpd.serve_forever()
PY
server=$!
for _ in $(seq 1 100); do [ -s port ] && break; kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
[ -s port ] || { cat server.log >&2; fail "the https server did not start"; }
url="https://localhost:$(cat port)/"
touch requests.log

# Runs the app on $url until `until` holds (bounded), then ends it. Its stderr: app.log.
run_app() {
  local until=$1
  : >app.log
  : >requests.log
  "$app" --server-url="$url" --web-dir="$web" 2>app.log &
  running=$!
  local held=no
  for _ in $(seq 1 600); do
    if "$until"; then held=yes; break; fi
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
  done
  stop "$running"
  running=""
  [ "$held" = yes ]
}
page_requested() { grep -q '"GET / HTTP/1.1" 200' requests.log; }
certificate_refused() { grep -q "certificate is refused (unknown authority)" app.log; }
# The README's check: openssl's verdict on the server for the name the app uses.
verdict() {
  timeout 30 openssl s_client -connect "localhost:$(cat port)" -servername localhost \
    -verify_hostname localhost -verify_return_error </dev/null >openssl.log 2>&1 || true
  grep -m1 -o "Verify return code: .*" openssl.log || true
}

failed=0
# The store as it is: the certificate page, and the page never asked for.
if ! run_app certificate_refused; then
  echo "FAIL [plain store]: the app never reported the refused certificate" >&2; cat app.log >&2; failed=1
elif [ -s requests.log ]; then
  echo "FAIL [plain store]: requests reached the server:" >&2; cat requests.log >&2; failed=1
else
  echo "ok [plain store]: $(grep -o 'the page .*certificate is refused ([^)]*)' app.log)"
fi
check=$(verdict)
case "$check" in
  "Verify return code: 20 "*) echo "ok [plain store]: openssl: $check" ;;
  *) echo "FAIL [plain store]: openssl: ${check:-no verdict}" >&2; failed=1 ;;
esac

# The authority added: the page loads, and nothing is refused.
mount --bind store "$certs"
if ! run_app page_requested; then
  echo "FAIL [authority added]: the page was never requested" >&2; cat app.log >&2; failed=1
elif grep -q "certificate" app.log; then
  echo "FAIL [authority added]: the app refused a certificate:" >&2; cat app.log >&2; failed=1
else
  echo "ok [authority added]: $(grep -c . requests.log) requests answered, the first: $(head -1 requests.log)"
fi
check=$(verdict)
case "$check" in
  "Verify return code: 0 (ok)") echo "ok [authority added]: openssl: $check" ;;
  *) echo "FAIL [authority added]: openssl: ${check:-no verdict}" >&2; failed=1 ;;
esac
umount "$certs"
exit "$failed"
