#!/bin/sh
# Runs a command in private network and mount namespaces in which /run/pcscd
# is an empty folder of its own, so that the pcscd and virtual cards of one
# test meet neither the machine's smart-card service nor other tests'.
# Exits with 77 (skipped) when the namespaces cannot be made.
if ! unshare --mount --net true 2>/dev/null; then
  echo "isolated.sh: cannot make namespaces" >&2
  exit 77
fi
mkdir -p /run/pcscd || exit 77
exec unshare --mount --net --fork -- /bin/sh -c '
  set -e
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
  ip link set lo up
  exec "$@"' isolated "$@"
