#!/bin/sh
# Runs COMMAND with a /dev/shm of its own: a system-wide lock that the command wedges or leaves
# taken stays private to it, instead of hanging every other token program on the machine.
#   private_shm.sh COMMAND [ARGS...]
# Needs the right to make a mount namespace (root); without it the test is skipped (77).
if ! unshare -m true 2>/dev/null; then
  echo "private_shm.sh: cannot make a mount namespace here; skipped" >&2
  exit 77
fi
exec unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' private_shm "$@"
