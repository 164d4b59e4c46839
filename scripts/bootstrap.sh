#!/usr/bin/env bash
# Installs the Debian packages the tree builds and tests with. Does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-program-options1.81-dev
  libboost-regex1.81-dev libboost-system1.81-dev
  libssl-dev openssl
  # The platform layer's asynchronous host name resolver.
  libc-ares-dev
  # The programs' allocator (ZRB_MIMALLOC, on by default).
  libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The TLS tests talk to an independent yamux peer; the relay benchmark compares with HAProxy.
  golang-go golang-github-hashicorp-yamux-dev haproxy
  # The HTTP tests: a real CONNECT proxy with Basic authentication, curl as an independent client,
  # Python's http.server wrapped in ssl as an independent HTTPS server.
  tinyproxy curl python3
  # A TLS-terminating front for that proxy, so that proxies spoken to over TLS are tested too.
  stunnel4
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine image may carry its own Node.js build; only a missing one is installed.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Through env, so that the variable also reaches apt-get under sudo (which drops it).
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The JWS interoperability test runs against a pinned npm package.
here=$(cd "$(dirname "$0")/.." && pwd)
jws_dir="$here/tests/tools/jws"
if [ -f "$jws_dir/package-lock.json" ] && [ ! -d "$jws_dir/node_modules/jose" ]; then
  (cd "$jws_dir" && npm ci --no-audit --no-fund --silent)
fi
