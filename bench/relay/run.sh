#!/usr/bin/env bash
# The relay benchmark: the gateway's real client connection handler (zrb_bench_gateway: TLS
# admission by key, the multiplexed exchange "zrb", the extension handler's access decision and
# relay to a target) side by side with HAProxy (TCP mode, mutual TLS with the same certificates,
# same targets on 127.0.0.2), both on the same number of worker threads (--threads, default 1),
# measured by zrb_load_client. Prints every figure and the ratios against the targets:
#   bulk throughput of one extension vs one HAProxy connection      (>= 1.2x)
#     (and for every transfer the CPU time per GiB of the server and of the load client, which
#     noise moves far less than the rate)
#   64 extensions on one session vs 64 HAProxy connections
#   1-byte echo round trip on an open channel, p50/p99              (p99 <= 0.5x)
#     (and the server's CPU time per round trip, echo_rtt_server_cpu: its own work, apart from
#     the time the machine takes to wake it twice per round trip)
#   opening an extension + echo vs a new connection through HAProxy
#   mutual-TLS admissions per second                                (>= 1.2x)
#   the server's CPU time per admission (admission_cpu, <= 1.0x against Go; what counts when the
#   load client, not the server, limits the rate)
#   the same admissions with 50,000 users in the ACL vs with one (a second gateway; the cost must
#   not grow noticeably)
#   memory per idle extension (<= 4 KiB) and per idle TLS session
# and the same figures (RATIO go_*) against a relay on the reference yamux: the Go peer of
# tests/tools in server mode (GOMAXPROCS = --threads). Every server is pinned to --threads CPUs of
# its own (the last ones the script may use; run it under taskset to choose them). All relays run
# at once, idle but while measured, and each measurement goes through one relay after another
# (the echo round trips in alternating blocks), so that the changes of the machine's speed fall
# on all of them alike.
#
#   bench/relay/run.sh [--smoke] [--gateway PATH] [--client PATH] [--tests LIST]
#                      [--allowed-keys N] [--threads N] [--repeat N]
# Paths default to the RelWithDebInfo build in build/release. --smoke runs every measurement
# briefly and checks only that it works. --tests runs only some measurements (comma-separated:
# bulk,multi,rtt,open,admit,memory). --allowed-keys sets the size of the large allowed set
# (default 50000, 2000 with --smoke). --repeat runs the whole comparison N times and then prints
# the median of every figure and ratio (single runs on a shared machine vary widely).
# Everything runs on loopback and stops by itself.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
gateway="$root/build/release/bench/relay/zrb_bench_gateway"
client="$root/build/release/bench/relay/zrb_load_client"
smoke=0
test_list=bulk,multi,rtt,open,admit,memory
allowed_keys=
repeat=1
threads=1
usage() {
  echo "usage: $0 [--smoke] [--gateway PATH] [--client PATH] [--tests LIST] [--allowed-keys N]" \
       "[--threads N] [--repeat N]" >&2
  exit 2
}
arguments=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || [ "$1" = --smoke ] || usage
  case "$1" in
    --smoke) smoke=1; arguments+=("$1"); shift ;;
    --gateway) gateway=$2; arguments+=("$1" "$2"); shift 2 ;;
    --threads) threads=$2; arguments+=("$1" "$2"); shift 2 ;;
    --client) client=$2; arguments+=("$1" "$2"); shift 2 ;;
    --tests) test_list=$2; arguments+=("$1" "$2"); shift 2 ;;
    --allowed-keys) allowed_keys=$2; arguments+=("$1" "$2"); shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    *) usage ;;
  esac
done
if ! [[ "$repeat" =~ ^[1-9][0-9]?$ ]]; then
  echo "run.sh: --repeat must be 1 to 99" >&2
  exit 2
fi
if [ "$repeat" -gt 1 ]; then
  # Every run prints its own figures; the medians follow, figure by figure.
  all=$(mktemp)
  trap 'rm -f "$all"' EXIT
  for run in $(seq 1 "$repeat"); do
    echo "=== run $run of $repeat"
    bash "$0" "${arguments[@]}" | tee -a "$all"
  done
  echo "=== medians of $repeat runs"
  awk '
    $1 == "RESULT" || $1 == "RATIO" {
      key = $1 " " $2
      if (!(key in count)) order[++keys] = key
      values[key, ++count[key]] = $3
      if ($1 == "RESULT") unit[key] = $4
    }
    END {
      for (k = 1; k <= keys; k++) {
        key = order[k]; n = count[key]
        for (i = 1; i <= n; i++) sorted[i] = values[key, i] + 0
        for (i = 2; i <= n; i++) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
          t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
        median = n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
        printf "MEDIAN %s %.3f %s (of", key, median, unit[key]
        for (i = 1; i <= n; i++) printf " %s", values[key, i]
        printf ")\n"
      }
    }' "$all"
  exit 0
fi
if ! [[ "$threads" =~ ^[1-9][0-9]?$ ]] || [ "$threads" -gt 64 ]; then
  echo "run.sh: --threads must be 1 to 64" >&2
  exit 2
fi
if [ -z "$allowed_keys" ]; then
  if [ $smoke -eq 1 ]; then allowed_keys=2000; else allowed_keys=50000; fi
fi
if ! [[ "$allowed_keys" =~ ^[1-9][0-9]{0,6}$ ]] || [ "$allowed_keys" -gt 1000000 ]; then
  echo "run.sh: --allowed-keys must be 1 to 1000000" >&2
  exit 2
fi
for program in "$gateway" "$client"; do
  [ -x "$program" ] || { echo "run.sh: $program is not built" >&2; exit 1; }
done

if [ $smoke -eq 1 ]; then
  iterations=200
  sizes=(--bytes 8388608 --iterations "$iterations" --seconds 0.5 --idle 40)
else
  iterations=20000
  sizes=(--bytes 2147483648 --iterations "$iterations" --seconds 5 --idle 3000)
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

for name in server client; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/$name.key" \
    -out "$work/$name.crt" -days 2 -subj "/CN=$name" -addext "subjectAltName=IP:127.0.0.1" \
    2>/dev/null
done
cat "$work/server.crt" "$work/server.key" > "$work/server.pem"

# Waits (up to $3 tenths of a second, default 100) for a line starting with $2 in file $1 and
# prints it.
await_line() {
  for _ in $(seq 1 "${3:-100}"); do
    if line=$(grep -m1 "^$2" "$1" 2>/dev/null); then echo "$line"; return 0; fi
    sleep 0.1
  done
  echo "run.sh: no '$2' in $1" >&2
  cat "$1" >&2
  return 1
}

# Every server runs on the last --threads CPUs this script may use, one server measured at a
# time; the load client and the targets run on the others, so that no server shares its CPUs.
# Run the script under taskset to give it fewer CPUs (several benchmarks side by side).
pin=()
load=()
if command -v taskset > /dev/null; then
  read -r -a allowed < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
  if [ "${#allowed[@]}" -gt "$threads" ]; then
    pin=(taskset -c "$(IFS=,; echo "${allowed[*]: -$threads}")")
    load=(taskset -c "$(IFS=,; echo "${allowed[*]:0:${#allowed[@]}-$threads}")")
  fi
fi

# Prints the gateway's figures over another relay's, one RATIO line each:
#   print_ratios <prefix of the ratio names> <the other's name> <its results> <heading>
print_ratios() {
  echo "== ratios ($4)"
  awk -v prefix="$1" -v name="$2" '
    FNR == NR { split($2, n, "."); peer[n[2]] = $3; unit[n[2]] = $4; next }
    { split($2, n, "."); other[n[2]] = $3 }
    END {
      split("bulk_download_1 bulk_upload_1 bulk_download_64 echo_rtt_p50 echo_rtt_p99 echo_rtt_server_cpu " \
            "open_and_echo_p50 open_and_echo_p99 admissions admission_cpu memory_per_idle_session " \
            "memory_per_idle_channel", names, " ")
      for (i = 1; i in names; i++) {
        k = names[i]
        if (!(k in peer) || !(k in other) || other[k] == 0) continue
        printf "RATIO %s%s %.2f (gateway %s %s, %s %s %s)\n", prefix, k, peer[k] / other[k], peer[k], unit[k], name, other[k], unit[k]
      }
    }' "$work/peer.results" "$3"
}

# The targets, in a process of their own.
"${load[@]}" "$client" targets --address 127.0.0.2 > "$work/targets.out" &
pids+=($!)
read -r _ echo_port source_port sink_port < <(await_line "$work/targets.out" TARGETS)
targets="$echo_port,$source_port,$sink_port"

# Starts a gateway on --threads worker threads, its output in $work/$1.out and .err, the rest of
# the arguments added to its command line; sets gateway_pid and gateway_port. It prints LISTEN
# once it accepts, which may take a minute with a large ACL.
start_gateway() {
  local name=$1
  shift
  "${pin[@]}" "$gateway" --key "$work/server.key" --cert "$work/server.crt" \
    --allowed-keys "$work/client.crt" --threads "$threads" --port 0 "$@" \
    > "$work/$name.out" 2> "$work/$name.err" &
  gateway_pid=$!
  pids+=($gateway_pid)
  read -r _ _ gateway_port < <(await_line "$work/$name.out" LISTEN 600)
}

# Every relay runs from here to the end, idle but while it is measured; each measurement is
# taken through one relay after the other, so that the machine's changes of speed, which on a
# shared machine come and go within minutes, fall on all of them alike. Each relay is listed as
# NAME=KIND:PORT:PID; the load client names the multiplexed kind "peer" in its figures.
relays=()

# The gateway.
start_gateway peer
relays+=("peer=peer:$gateway_port:$gateway_pid")
echo "== gateway (127.0.0.1:$gateway_port, $threads threads)"

# The reference yamux relay: the Go peer in server mode (hashicorp/yamux over crypto/tls)
# relaying to the same targets, GOMAXPROCS=--threads, pinned like the others. The tools users
# would pick instead of the gateway are often written in Go.
go_peer="$root/build/release/tests/tools/go/yamux-peer"
if [ -x "$go_peer" ]; then
  mkfifo "$work/go.in"
  GOMAXPROCS=$threads "${pin[@]}" "$go_peer" server -relay -listen 127.0.0.1:0 \
    -cert "$work/server.crt" -key "$work/server.key" -client-pin "$work/client.crt" \
    -timeout 24h < "$work/go.in" > "$work/go.out" 2> "$work/go.err" &
  go_pid=$!
  pids+=($go_pid)
  exec 7> "$work/go.in"  # it runs while its standard input is open
  read -r _ go_address < <(await_line "$work/go.out" LISTEN)
  go_port=${go_address##*:}
  relays+=("go=peer:$go_port:$go_pid")
  echo "== Go yamux relay (127.0.0.1:$go_port, GOMAXPROCS $threads)"
else
  echo "run.sh: the Go yamux peer is not built; its side is skipped" >&2
fi

if command -v haproxy > /dev/null; then
  # Three consecutive free ports for HAProxy's frontends (echo, source, sink).
  base=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    base = random.randint(20000, 60000)
    try:
        sockets = []
        for port in range(base, base + 3):
            s = socket.socket(); s.bind(("127.0.0.1", port)); sockets.append(s)
        print(base); break
    except OSError:
        pass
    finally:
        for s in sockets: s.close()
PY
  )
  # Without a "default" name server section HAProxy makes one from /etc/resolv.conf and connects a
  # socket to that server at start; nothing here resolves names and nothing may leave the machine,
  # so the section is given, empty (HAProxy warns that it has no name servers).
  cat > "$work/haproxy.cfg" <<CFG
global
  nbthread $threads
  maxconn 9000
  ssl-default-bind-options ssl-min-ver TLSv1.2
defaults
  mode tcp
  timeout connect 5s
  timeout client 120s
  timeout server 120s
frontend echo
  bind 127.0.0.1:$base ssl crt $work/server.pem ca-file $work/client.crt verify required
  default_backend echo
backend echo
  server target 127.0.0.2:$echo_port
frontend source
  bind 127.0.0.1:$((base + 1)) ssl crt $work/server.pem ca-file $work/client.crt verify required
  default_backend source
backend source
  server target 127.0.0.2:$source_port
frontend sink
  bind 127.0.0.1:$((base + 2)) ssl crt $work/server.pem ca-file $work/client.crt verify required
  default_backend sink
backend sink
  server target 127.0.0.2:$sink_port
resolvers default
CFG
  "${pin[@]}" haproxy -f "$work/haproxy.cfg" -db > "$work/haproxy.out" 2>&1 &
  haproxy_pid=$!
  pids+=($haproxy_pid)
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$base) 2>/dev/null && break
    sleep 0.1
  done
  relays+=("haproxy=haproxy:$base:$haproxy_pid")
  echo "== HAProxy (127.0.0.1:$base, nbthread $threads)"
else
  echo "run.sh: haproxy is not installed; its side is skipped" >&2
fi

connection=(--cert "$work/client.crt" --key "$work/client.key" --ca "$work/server.crt"
            --targets "$targets")
for relay in "${relays[@]}"; do : > "$work/${relay%%=*}.results"; done

# Each measurement but the echo, through every relay in turn; the relay that goes first moves
# with every measurement.
turn=0
IFS=, read -r -a measurements <<< "$test_list"
for test in "${measurements[@]}"; do
  [ "$test" = rtt ] && continue
  echo "== $test"
  for k in "${!relays[@]}"; do
    relay=${relays[$(( (turn + k) % ${#relays[@]} ))]}
    name=${relay%%=*}
    IFS=: read -r kind port pid <<< "${relay#*=}"
    "${load[@]}" "$client" measure --relay "$kind" --port "$port" --server-pid "$pid" \
      "${connection[@]}" "${sizes[@]}" --tests "$test" \
      | sed "s/^RESULT $kind\./RESULT $name./" | tee -a "$work/$name.results"
  done
  turn=$((turn + 1))
done

# The echo round trips, through every relay in turn in blocks (see zrb_load_client echo).
if [[ ",$test_list," == *,rtt,* ]]; then
  echo "== rtt"
  "${load[@]}" "$client" echo --relays "$(IFS=,; echo "${relays[*]}")" "${connection[@]}" \
    --iterations "$iterations" | tee "$work/echo.results"
  for relay in "${relays[@]}"; do
    name=${relay%%=*}
    grep "^RESULT $name\." "$work/echo.results" >> "$work/$name.results" || true
  done
fi

# Admissions again against a gateway whose ACL also lists many users whose keys no client has:
# admission cost must stay flat. The relays above are stopped before, so that only one server
# runs; the second gateway prints LISTEN only once its ACL exists, so building it is not
# measured.
if [[ ",$test_list," == *,admit,* ]]; then
  for relay in "${relays[@]}"; do
    pid=${relay##*:}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  start_gateway peer_keys --extra-allowed-keys "$allowed_keys"
  echo "== gateway with $allowed_keys more users (127.0.0.1:$gateway_port, $threads threads)"
  "${load[@]}" "$client" measure --relay peer --port "$gateway_port" --server-pid "$gateway_pid" \
    "${connection[@]}" "${sizes[@]}" --tests admit \
    | sed -e "s/^RESULT peer\.admissions /RESULT peer.admissions_${allowed_keys}_keys /" \
          -e "s/^RESULT peer\.admission_cpu /RESULT peer.admission_cpu_${allowed_keys}_keys /" \
    | tee "$work/peer_keys.results"
  awk -v keys="$allowed_keys" '
    $1 == "RESULT" && $2 == "peer.admissions" { one = $3 }
    $1 == "RESULT" && $2 == "peer.admissions_" keys "_keys" { many = $3 }
    END {
      if (one == "" || many == "") { print "run.sh: an admissions figure is missing" > "/dev/stderr"; exit 1 }
      if (one > 0) printf "RATIO admissions_%s_vs_1 %.2f (%s keys %s 1/s, 1 key %s 1/s)\n", keys, many / one, keys, many, one
    }' "$work/peer.results" "$work/peer_keys.results"
fi

# Every relay listed has a results file.
[ -e "$work/go.results" ] && print_ratios go_ go "$work/go.results" "gateway / Go"
[ -e "$work/haproxy.results" ] && print_ratios "" haproxy "$work/haproxy.results" "gateway / HAProxy"
exit 0
