#!/usr/bin/env bash
# Checks a service unit with systemd-analyze verify, as systemd would load it from
# /etc/systemd/system: in a scratch root holding the system's own units (for its dependencies) and
# a stand-in for the program that ExecStart names. verify exits 0 after warnings about unknown
# keys or values it cannot parse, so anything it says fails the check.
# Usage: verify-service-unit.sh UNIT_FILE. Exits 77 (skipped) where systemd-analyze is missing.
set -euo pipefail
unit=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian's systemd package)"
  exit 77
fi
units=""
for dir in /lib/systemd/system /usr/lib/systemd/system; do
  [ -f "$dir/sysinit.target" ] && units=$dir && break
done
[ -n "$units" ] || { echo "no systemd system units on this machine"; exit 77; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
name=$(basename "$unit")
mkdir -p "$root/lib/systemd" "$root/etc/systemd/system"
cp -r "$units" "$root/lib/systemd/system"
cp "$unit" "$root/etc/systemd/system/$name"
program=$(sed -n 's/^ExecStart=[-@:+!]*\([^ ]*\).*/\1/p' "$unit")
[ -n "$program" ] || { echo "$name has no ExecStart"; exit 1; }
mkdir -p "$root$(dirname "$program")"
printf '#!/bin/sh\n' > "$root$program"
chmod 0755 "$root$program"

said=$(systemd-analyze verify --man=no --generators=no --root="$root" \
  "/etc/systemd/system/$name" 2>&1) || status=$?
if [ "${status:-0}" -ne 0 ] || [ -n "$said" ]; then
  echo "systemd-analyze verify $name (exit ${status:-0}):"
  echo "$said"
  exit 1
fi
echo "systemd-analyze verify $name: no complaint"
