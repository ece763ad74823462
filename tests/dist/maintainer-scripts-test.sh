#!/usr/bin/env bash
# The package's postinst and postrm never fail, whatever udevadm,
# systemd-sysusers and systemctl do, and call them only for the actions they
# are meant for.
#
#   maintainer-scripts-test.sh <dir with postinst and postrm>
#
# udevadm, systemd-sysusers and systemctl are stand-ins on PATH that log their arguments and
# fail. Whether systemctl is called depends on /run/systemd/system on this
# machine, so its calls are only checked to be daemon-reload ones.
set -uo pipefail
scripts=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in udevadm systemd-sysusers systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$stubs" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

failed=0
passed=0
expect() {  # script action want-udevadm(yes/no)
  local script=$1 action=$2 want=$3
  : >"$stubs/calls"
  if ! PATH="$stubs:$PATH" sh "$scripts/$script" "$action" >/dev/null 2>&1; then
    echo "FAIL: $script $action exited non-zero"; failed=$((failed + 1)); return
  fi
  local udev
  udev=$(grep -c '^udevadm ' "$stubs/calls")
  if [[ $want == yes && $udev -eq 0 || $want == no && $udev -ne 0 ]]; then
    echo "FAIL: $script $action: udevadm calls: $udev, wanted: $want"; failed=$((failed + 1)); return
  fi
  if grep '^systemctl ' "$stubs/calls" | grep -vq ' daemon-reload$'; then
    echo "FAIL: $script $action called systemctl for more than daemon-reload"; failed=$((failed + 1)); return
  fi
  echo "ok: $script $action"; passed=$((passed + 1))
}

expect postinst configure yes
expect postinst abort-upgrade no
expect postrm remove yes
expect postrm purge yes
expect postrm upgrade no
echo "$passed passed, $failed failed"
((failed == 0))
