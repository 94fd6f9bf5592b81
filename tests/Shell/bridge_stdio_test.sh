#!/usr/bin/env bash
# The scriptable bridge through a real process: one JSON call per line in, one answer per
# line out, plug-in events as lines of their own; answers may come in any order, every call gets exactly one, and the program
# ends once the input has ended and every call is answered.
set -euo pipefail
host="$1"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

timeout 30 "$host" --bridge-stdio >"$out" 2>"$err" <<'INPUT'
{"id":1,"plugin":"Test","method":"later","options":{"ms":200}}
{"id":2,"plugin":"Test","method":"echo","options":{"text":"h\u00e9","flag":true,"number":7}}

{"id":3,"plugin":"Test","method":"fail","options":{"message":"Invalid room address."}}
{"id":4,"plugin":"Nope","method":"echo"}
this is not json
{"id":"5","plugin":"Test","method":"drop"}
{"id":6,"plugin":"Test","method":"twice"}
{"id":7,"plugin":"Test","method":"notify","options":{"event":"tick","count":2}}
INPUT

expected=$(cat <<'EXPECTED'
{"id":1,"ok":true,"data":{"later":true}}
{"id":2,"ok":true,"data":{"text":"hé","flag":true,"number":7}}
{"id":3,"ok":false,"error":"Invalid room address.","code":"invalid-address"}
{"id":4,"ok":false,"error":"No plug-in named \"Nope\" is registered.","code":"unknown-plugin"}
{"id":"5","ok":false,"error":"Test.drop ended without an answer.","code":"no-answer"}
{"id":6,"ok":true}
{"event":"early","plugin":"Test","data":{"early":true}}
{"event":"tick","plugin":"Test","data":{"n":1}}
{"event":"tick","plugin":"Test","data":{"n":2}}
{"id":7,"ok":true}
{"id":null,"ok":false,"error":"Malformed bridge message: not JSON (syntax error).","code":"error"}
EXPECTED
)
if [ "$(sort "$out")" != "$(sort <<<"$expected")" ]; then
  echo "unexpected answers:" >&2; cat "$out" >&2
  echo "expected (any order):" >&2; echo "$expected" >&2
  exit 1
fi
# The answer that waited 200 ms comes last; the duplicate answer is reported on stderr.
[ "$(tail -n 1 "$out")" = '{"id":1,"ok":true,"data":{"later":true}}' ] || { echo "order" >&2; exit 1; }
# A method's events come in the order sent, before its answer.
[ "$(grep -E '"n":1|"n":2|"id":7' "$out" | tr -d '\n')" = \
  '{"event":"tick","plugin":"Test","data":{"n":1}}{"event":"tick","plugin":"Test","data":{"n":2}}{"id":7,"ok":true}' ] \
  || { echo "event order" >&2; cat "$out" >&2; exit 1; }
grep -q "Test.twice (call 6) was answered more than once" "$err" || { cat "$err" >&2; exit 1; }
echo "bridge stdio: ok"
