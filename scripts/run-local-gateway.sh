#!/usr/bin/env bash
# Runs the built gateway for real on this machine and stops everything it started: a local
# configuration (gateway token, portal key, trusted roots, a small ACL) in a temporary working
# directory, the fake portal (tests/tools/jws/portal.mjs) and an echo target on 127.0.0.2,
# zrb-gatewayd on a free port, which fetches its ACL from the portal, and a client that reaches
# the target through the gateway with several extensions at once; then a short summary with the
# path and the first lines of the gateway's log, which is kept (in the build directory). Without
# node and its jose package the ACL goes to the gateway as an ACL file instead. Nothing leaves
# the machine. Usage: run-local-gateway.sh [build directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
# Absolute: the run goes on in a directory of its own.
build=$(cd "$build" && pwd)
daemon_program="$build/src/zrb-gatewayd"
client_program="$build/tests/tools/zrb-test-client"
for program in "$daemon_program" "$client_program"; do
  [ -x "$program" ] || { echo "run-local-gateway: $program is not built" >&2; exit 1; }
done
# The gateway's log (its standard error) outlives the run, replaced by the next one.
log="$build/local-gateway.log"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&-
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
umask 077

# ---- Local configuration.
token_password=$(openssl rand -hex 16)
storage_password=$(openssl rand -hex 16)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/O=Local gateway/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout gateway.key -out gateway.pem 2>/dev/null
openssl pkcs12 -export -inkey gateway.key -in gateway.pem -out gateway.p12 \
  -passout "pass:$token_password" -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=local portal" -addext "subjectAltName=IP:127.0.0.2" \
  -keyout portal-tls.key -out portal-tls.pem 2>/dev/null
cat gateway.pem portal-tls.pem > roots.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out portal-signing.key
openssl pkey -in portal-signing.key -pubout -out kvr.pub
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=local user" -keyout user.key -out user.pem 2>/dev/null
user_key=$(openssl x509 -in user.pem -noout -pubkey | openssl pkey -pubin -outform DER | base64 -w0)

# A free port whose successor (the portal-facing endpoint) is free too, below the ephemeral ports.
port=$(python3 - <<'PY'
import random, socket
def bindable(port):
    s = socket.socket(socket.AF_INET6)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("::", port)); return True
    except OSError:
        return False
    finally:
        s.close()
while True:
    p = random.randint(20000, 32000)
    if bindable(p) and bindable(p + 1):
        print(p); break
PY
)

# ---- Echo target on 127.0.0.2 (prints its port, then serves until stopped).
python3 -u - > target.port <<'PY' &
import socket, threading
server = socket.create_server(("127.0.0.2", 0))
print(server.getsockname()[1], flush=True)
def echo(connection):
    with connection:
        while data := connection.recv(65536):
            connection.sendall(data)
while True:
    threading.Thread(target=echo, args=(server.accept()[0],), daemon=True).start()
PY
pids+=($!)
for _ in $(seq 100); do [ -s target.port ] && break; sleep 0.05; done
target_port=$(head -1 target.port)
[ -n "$target_port" ] || { echo "run-local-gateway: the echo target did not start" >&2; exit 1; }

acls="{\"local\": {\"rules\": {\"echo\": {\"host\": \"127.0.0.2\", \"port\": [$target_port]}},
  \"access\": {\"$user_key\": [\"echo\"]}}}"

# ---- The fake portal on 127.0.0.2, answering every ACL request with that ACL.
portal_script="$root/tests/tools/jws/portal.mjs"
acl_argument=()
portal_url="https://127.0.0.3:9/"
if command -v node >/dev/null && [ -f "$root/tests/tools/jws/node_modules/jose/package.json" ]; then
  mkfifo portal.in
  node "$portal_script" serve --cert portal-tls.pem --key portal-tls.key \
    --signing-key portal-signing.key --gateway-key gateway.pem --address 127.0.0.2 \
    < portal.in > portal.out 2>&1 &
  pids+=($!)
  exec 3> portal.in
  echo "answer {\"acls\": $(echo "$acls" | tr -d '\n')}" >&3
  for _ in $(seq 200); do grep -q '^READY ' portal.out && break; sleep 0.05; done
  portal_port=$(awk '/^READY / {print $2; exit}' portal.out)
  [ -n "$portal_port" ] || { echo "run-local-gateway: the fake portal did not start" >&2; exit 1; }
  portal_url="https://127.0.0.2:$portal_port/"
else
  echo "{\"aclResponse\": {\"version\": 3, \"success\": true, \"message\": \"OK\", \"acls\": $acls}}" \
    > acl.json
  acl_argument=(acl.json)
fi

cat > zrb-server-config.json <<JSON
{"serverConfiguration": {
  "version": 2, "port": $port, "storagePath": "data",
  "privateKeyPassword": "$token_password", "privateKeyPath": "gateway.p12",
  "securityContextPassword": "$storage_password", "trustedRootCAsPath": "roots.pem",
  "KVRUrl": "$portal_url", "KVRPublicKeyPath": "kvr.pub",
  "ACLExpirationIntervalInSeconds": 3600, "ioStatusPrintIntervalInSeconds": 0}}
JSON

# ---- The gateway, with the echo target's loopback address reachable.
ZRB_GATEWAY_REACHABLE_LOOPBACK=127.0.0.2 "$daemon_program" -a zrb-server-config.json \
  "${acl_argument[@]}" > gateway.out 2> "$log" &
daemon=$!
pids+=($daemon)
# Running once it catches SIGUSR1 and SIGUSR2 (bits 10 and 12 of SigCgt): both endpoints listen.
running=no
for _ in $(seq 200); do
  mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$daemon/status" 2>/dev/null || true)
  if [ -n "$mask" ] && (( (16#$mask >> 9 & 1) && (16#$mask >> 11 & 1) )); then running=yes; break; fi
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.05
done
if [ "$running" != yes ]; then
  echo "run-local-gateway: zrb-gatewayd did not start:" >&2
  cat "$log" >&2
  exit 1
fi

# The ACL: from the file at once, or from the portal's answer to the first request.
if [ ${#acl_argument[@]} -eq 0 ]; then
  for _ in $(seq 200); do grep -q 'Retrieved new ACL object' "$log" && break; sleep 0.05; done
fi

# ---- A client through the gateway to the target.
result=$(timeout 60 "$client_program" --port "$port" --key user.key --cert user.pem \
  --ca gateway.pem --target "127.0.0.2:$target_port" --extensions 16 --bytes 1048576 || true)

kill -USR1 "$daemon"
status=0
wait "$daemon" || status=$?

granted=$(grep -c 'access granted' "$log" || true)
echo "zrb-gatewayd on 127.0.0.1:$port, echo target on 127.0.0.2:$target_port"
if [ ${#acl_argument[@]} -eq 0 ]; then
  echo "ACL: from the fake portal at $portal_url ($(grep -c '^ACL-REQUEST' portal.out || true) request(s))"
else
  echo "ACL: from the file acl.json (no node or jose for the fake portal)"
fi
echo "client: ${result:-no answer}"
echo "gateway: $granted extensions granted, exit status $status after SIGUSR1"
if [[ "$result" != OK* || "$status" != 0 ]]; then
  echo "run-local-gateway: FAILED; the gateway's log ($log):" >&2
  cat "$log" >&2
  exit 1
fi
echo "gateway's log, kept: $log ($(wc -l < "$log") lines)"
echo "its first lines (the daemon's standard error; a record may span several lines):"
head -n 20 "$log" | sed 's/^/  /'
