#!/usr/bin/env bash
# Signed-request round trips per second to a local HTTPS server (Python's http.server wrapped in
# ssl, tests/tools/https-server, on 127.0.0.2): our client tasks, which sign every request and
# verify every answer, against curl doing the same POSTs (same body size, nothing signed) in one
# run, both over one kept-alive connection and over a new connection per request. Prints each
# rate and the ratios.
#
#   bench/http/run.sh [--smoke] [--client PATH] [--count N]
# The client defaults to the RelWithDebInfo build. Everything runs on loopback and stops by itself.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
client="$root/build/release/bench/http/zrb_http_client"
count=500
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) count=5; shift ;;
    --client) client=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    *) echo "usage: $0 [--smoke] [--client PATH] [--count N]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=bench -addext subjectAltName=IP:127.0.0.2 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkfifo "$work/stdin"
python3 "$root/tests/tools/https-server/server.py" --cert "$work/cert.pem" \
  --key "$work/key.pem" --address 127.0.0.2 < "$work/stdin" > "$work/ready" &
server_pid=$!
exec 3> "$work/stdin"  # the server runs while this stays open
for _ in $(seq 1 300); do
  grep -q READY "$work/ready" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/READY/ {print $2}' "$work/ready")
[ -n "$port" ] || { echo "run.sh: the HTTPS server did not start" >&2; exit 1; }
url="https://127.0.0.2:$port/echo"

ours_kept=$(timeout 600 "$client" "$url" "$work/cert.pem" "$count" kept)
ours_fresh=$(timeout 600 "$client" "$url" "$work/cert.pem" "$count" fresh)
echo "zrb client, one kept-alive connection: $ours_kept"
echo "zrb client, new connection per request: $ours_fresh"

# curl: the same number of POSTs with a body of the same size, in one run.
head -c 400 /dev/zero | tr '\0' 'x' > "$work/body"
urls=()
for _ in $(seq 1 "$count"); do urls+=("$url"); done
curl_rate() {
  local start end
  start=$(date +%s.%N)
  timeout 600 curl -s --cacert "$work/cert.pem" -H 'Content-Type: application/json' "$@" \
    --data-binary @"$work/body" "${urls[@]}" > /dev/null
  end=$(date +%s.%N)
  awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }'
}
kept=$(curl_rate)
fresh=$(curl_rate -H 'Connection: close')
ours_kept_rate=$(awk '{print $6}' <<< "$ours_kept")
ours_fresh_rate=$(awk '{print $6}' <<< "$ours_fresh")
printf 'curl, one kept-alive connection: per_second %.1f\n' "$kept"
printf 'curl, new connection per request: per_second %.1f\n' "$fresh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'ratio zrb/curl, kept-alive: %s\n' "$(ratio "$ours_kept_rate" "$kept")"
printf 'ratio zrb/curl, new connections: %s\n' "$(ratio "$ours_fresh_rate" "$fresh")"
