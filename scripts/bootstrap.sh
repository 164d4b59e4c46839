#!/usr/bin/env bash
# Installs the Debian packages the tree needs. Does nothing when all are present.
#   bootstrap.sh            what building and running the programs needs (scripts/build.sh)
#   bootstrap.sh --test     that, plus the test and benchmark peers (scripts/test.sh)
#   ... --dry-run           only prints the packages it would ask apt-get for
# A peer whose package brings a service (haproxy, tinyproxy, ...) is installed without the
# service being started, and the service is disabled, so that a proxy daemon never runs on the
# machine unasked.
set -euo pipefail

with_test=no
dry_run=no
for argument in "$@"; do
  case "$argument" in
    --test) with_test=yes ;;
    --dry-run) dry_run=yes ;;
    *) echo "bootstrap: unknown argument $argument (known: --test, --dry-run)" >&2; exit 2 ;;
  esac
done

# Building the tree as scripts/build.sh does (programs, tests, benchmarks) and running the
# programs and the local demonstration (scripts/run-local-gateway.sh: openssl makes its keys,
# python3 its echo target).
build_packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-program-options1.81-dev
  libboost-regex1.81-dev libboost-system1.81-dev
  libssl-dev openssl
  # The platform layer's asynchronous host name resolver.
  libc-ares-dev
  # For -DZRB_MIMALLOC=ON (off by default).
  libmimalloc-dev
  # The test and benchmark programs are part of the build; the demonstration's client is one.
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
)

# The test command's own builds and the peers that the tests and benchmarks talk to.
test_packages=(
  # The ThreadSanitizer and AddressSanitizer builds.
  clang libclang-rt-14-dev
  # The TLS tests talk to an independent yamux peer; the relay benchmark compares with HAProxy.
  golang-go golang-github-hashicorp-yamux-dev haproxy
  # The HTTP tests: a real CONNECT proxy with Basic authentication, curl as an independent client,
  # Python's http.server wrapped in ssl as an independent HTTPS server.
  tinyproxy curl
  # A TLS-terminating front for that proxy, so that proxies spoken to over TLS are tested too.
  stunnel4
  # systemd-analyze, which checks the shipped service unit.
  systemd
)

packages=("${build_packages[@]}")
[ "$with_test" = yes ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine image may carry its own Node.js build; only a missing one is installed. The tests'
# JWS peer and fake portal run on it.
if [ "$with_test" = yes ] && ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ "$dry_run" = yes ]; then
  echo "bootstrap: would install: ${missing[*]:-nothing}"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# The peers whose packages bring a service of their own.
service_peers=(haproxy tinyproxy stunnel4)

# Disables the services of those peers among the given (newly installed) packages: their systemd
# units (not the templates, which start nothing by themselves) and their System V scripts.
disable_services() {
  local package path name
  for package in "$@"; do
    [[ " ${service_peers[*]} " == *" $package "* ]] || continue
    while IFS= read -r path; do
      name=${path##*/}
      case "$path" in
        /lib/systemd/system/*.service | /usr/lib/systemd/system/*.service)
          [[ "$name" == *@.service ]] && continue
          if command -v deb-systemd-helper >/dev/null 2>&1; then
            "${sudo_cmd[@]}" deb-systemd-helper disable "$name" >/dev/null 2>&1 || true
          fi
          if [ -d /run/systemd/system ]; then
            "${sudo_cmd[@]}" systemctl stop "$name" >/dev/null 2>&1 || true
          fi
          echo "bootstrap: $name (from $package) disabled"
          ;;
        /etc/init.d/*)
          if command -v update-rc.d >/dev/null 2>&1; then
            "${sudo_cmd[@]}" update-rc.d "$name" disable >/dev/null 2>&1 || true
          fi
          echo "bootstrap: /etc/init.d/$name (from $package) disabled"
          ;;
      esac
    done < <(dpkg-query -L "$package" 2>/dev/null || true)
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # A package's maintainer scripts start no service while this policy is in place (Debian's
  # invoke-rc.d and deb-systemd-invoke ask it); one the machine already has is left alone.
  policy=/usr/sbin/policy-rc.d
  placed_policy=no
  if [ ! -e "$policy" ]; then
    "${sudo_cmd[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 0755 $policy"
    placed_policy=yes
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  # Through env, so that the variable also reaches apt-get under sudo (which drops it).
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ "$placed_policy" = yes ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    trap - EXIT
  fi
  disable_services "${missing[@]}"
fi

# The JWS interoperability test runs against a pinned npm package.
if [ "$with_test" = yes ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  jws_dir="$here/tests/tools/jws"
  if [ -f "$jws_dir/package-lock.json" ] && [ ! -d "$jws_dir/node_modules/jose" ]; then
    (cd "$jws_dir" && npm ci --no-audit --no-fund --silent)
  fi
fi
