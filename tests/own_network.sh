#!/usr/bin/env bash
# Runs a test in a network namespace of its own with only loopback up, so that
# its fixed port (8082) is its own, whatever else runs on this PC (another run
# of the suite, the operator's own copy), and nothing it sends can leave.
# Without the rights to make one (not root), the test runs where it is.
set -euo pipefail
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
echo "own_network.sh: no network namespace of its own; running in this one" >&2
exec "$@"
