#!/usr/bin/env bash
# The token rule as udev applies it, on the software token's emulated USB disks: the token's SCSI
# generic node gets the uaccess tag, group plugdev and mode 0660; another vendor's disk gets none
# of them. udev runs in simulation (udevadm test) in a private mount namespace, with the rule in a
# private /run/udev, so the machine's udev state is not touched.
#   udev_rule_test.sh SOFTTOKEN RULE_FILE
set -euo pipefail
softtoken=$1
rule=$2
if [ "$(id -u)" -ne 0 ] || ! command -v udevadm >/dev/null; then
  echo "needs root and udevadm"; exit 77
fi
work=$(mktemp -d /tmp/vel-udev-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$softtoken" init --store "$work/store" --serial UDEV-1 >/dev/null

cat >"$work/inside.sh" <<'INSIDE'
set -eu
for sg in /sys/class/scsi_generic/*; do
  vendor=$(cat "$sg/device/vendor")
  echo "=== ${vendor%% *}"
  udevadm test --action=add "$sg" 2>&1 | grep -E 'vel-token.rules:[0-9]|^TAGS=' || true
done
INSIDE
out=$(unshare -m sh -c '
  mount -t tmpfs tmpfs /run/udev && mkdir /run/udev/rules.d && cp "$1" /run/udev/rules.d/ &&
  mkdir -p /dev/char && mount -t tmpfs tmpfs /dev/char &&
  exec "$2" run --store "$3" --decoy OTHERCO -- sh "$4"' sh "$rule" "$softtoken" "$work/store" "$work/inside.sh")
echo "$out"
token=$(sed -n '/^=== XOLP/,/^===/p' <<<"$out")
decoy=$(sed -n '/^=== OTHERCO/,/^===/p' <<<"$out")
grep -q 'vel-token.rules:[0-9]* GROUP 46' <<<"$token" || { echo "token node: no plugdev group"; exit 1; }
grep -q 'vel-token.rules:[0-9]* MODE 0660' <<<"$token" || { echo "token node: no mode 0660"; exit 1; }
grep -q '^TAGS=.*:uaccess:' <<<"$token" || { echo "token node: no uaccess tag"; exit 1; }
[ -n "$decoy" ] || { echo "no decoy disk seen"; exit 1; }
if grep -q 'vel-token\|uaccess' <<<"$decoy"; then echo "the rule matched another vendor's disk"; exit 1; fi
echo "udev rule test: ok"
