#!/usr/bin/env bash
# The halvern-sync package's postinst, prerm and postrm call udevadm, systemd-sysusers,
# systemctl, deb-systemd-helper and deb-systemd-invoke for exactly the actions
# they are meant for, and never fail, whatever those tools do.
#
#   maintainer-scripts-test.sh <dir with halvern-sync.postinst, .prerm and .postrm>
#
# The tools are stand-ins on PATH that log their arguments and exit with the
# status the case asks for (0: they work, 1: every one of them fails), or are
# not there at all (missing: PATH holds an empty folder only). Each
# case runs with systemd running or not: in a mount namespace of its own
# (unshare), /run is an empty tmpfs, with or without /run/systemd/system.
# Where no mount namespace can be had, only the cases matching this machine
# run, and the others are reported as skipped.
set -uo pipefail
scripts=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
mkdir "$stubs/none"
for tool in udevadm systemd-sysusers systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit "$(cat "%s/status")"\n' "$tool" "$stubs" "$stubs" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

host_systemd=no
[[ -d /run/systemd/system ]] && host_systemd=yes
can_fake_run=no
unshare -rm true 2>/dev/null && can_fake_run=yes

failed=0
passed=0
skipped=0

# Runs one maintainer script with /run/systemd/system present (yes) or not.
run_script() {  # systemd tool-path script args...
  local systemd=$1 tool_path=$2
  shift 2
  if [[ $can_fake_run == no ]]; then
    PATH="$tool_path" /bin/sh "$scripts/halvern-sync.$1" "${@:2}"
    return
  fi
  local make_run=""
  [[ $systemd == yes ]] && make_run="mkdir -p /run/systemd/system &&"
  # shellcheck disable=SC2016
  unshare -rm /bin/sh -c "mount -t tmpfs tmpfs /run && $make_run"' PATH="$0" exec /bin/sh "$@"' \
    "$tool_path" "$scripts/halvern-sync.$1" "${@:2}"
}

# One case: systemd running (yes/no), the stand-ins' exit status, the script
# and its arguments, then the calls expected, one per line, in order.
expect() {  # systemd status "script args" expected-calls
  local systemd=$1 status=$2 command=$3 want=$4
  local name="$command (systemd: $systemd, tools exit $status)"
  if [[ $can_fake_run == no && $systemd != "$host_systemd" ]]; then
    echo "skip: $name: no mount namespace here to fake /run/systemd/system"
    skipped=$((skipped + 1)); return
  fi
  local tool_path="$stubs:$PATH"
  [[ $status == missing ]] && tool_path="$stubs/none"
  echo "$status" >"$stubs/status"
  : >"$stubs/calls"
  local -a words
  read -r -a words <<<"$command"
  if ! run_script "$systemd" "$tool_path" "${words[@]}" >"$stubs/output" 2>&1; then
    echo "FAIL: $name exited non-zero:"; sed 's/^/  | /' "$stubs/output"
    failed=$((failed + 1)); return
  fi
  if [[ -s "$stubs/output" ]]; then
    echo "FAIL: $name printed something:"; sed 's/^/  | /' "$stubs/output"
    failed=$((failed + 1)); return
  fi
  local got
  got=$(cat "$stubs/calls")
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: $name"
    echo "  called:"; sed 's/^/    /' <<<"$got"
    echo "  wanted:"; sed 's/^/    /' <<<"$want"
    failed=$((failed + 1)); return
  fi
  echo "ok: $name"; passed=$((passed + 1))
}

unit=halvern-sync.service
sysusers="systemd-sysusers halvern.conf"
udev_reload="udevadm control --reload-rules"
udev_trigger="udevadm trigger --subsystem-match=hidraw --action=change"
was_enabled="deb-systemd-helper --quiet was-enabled $unit"
enable="deb-systemd-helper enable $unit"
update_state="deb-systemd-helper update-state $unit"
reload="systemctl --system daemon-reload"
lines() { printf '%s\n' "$@" | sed '/^$/d'; }

# Installation: group, udev rule, then the service enabled and (re)started:
# a first installation over halvern 1.0.0.1, which held the unit, finds it
# running on the executable just replaced.
expect yes 0 "postinst configure" "$(lines "$sysusers" "$udev_reload" "$udev_trigger" "$was_enabled" "$enable" "$reload" "deb-systemd-invoke restart $unit")"
# Every tool failing: the udev trigger is skipped after a failed reload, and
# a service whose state cannot be read is not enabled, only recorded.
expect yes 1 "postinst configure" "$(lines "$sysusers" "$udev_reload" "$was_enabled" "$update_state" "$reload" "deb-systemd-invoke restart $unit")"
# No systemd running (a container, a chroot): enabled for the next boot, not started.
expect no 0 "postinst configure" "$(lines "$sysusers" "$udev_reload" "$udev_trigger" "$was_enabled" "$enable")"
expect no 1 "postinst configure" "$(lines "$sysusers" "$udev_reload" "$was_enabled" "$update_state")"
expect yes missing "postinst configure" ""
# Upgrade from 1.0.0: restarted on the new executable.
expect yes 0 "postinst configure 1.0.0" "$(lines "$sysusers" "$udev_reload" "$udev_trigger" "$was_enabled" "$enable" "$reload" "deb-systemd-invoke restart $unit")"
expect yes 1 "postinst configure 1.0.0" "$(lines "$sysusers" "$udev_reload" "$was_enabled" "$update_state" "$reload" "deb-systemd-invoke restart $unit")"
# A failed upgrade rolled back: the old version's service back, no udev work.
expect yes 0 "postinst abort-upgrade 1.0.0" "$(lines "$was_enabled" "$enable" "$reload" "deb-systemd-invoke restart $unit")"
expect no 1 "postinst abort-upgrade 1.0.0" "$(lines "$was_enabled" "$update_state")"
expect yes 0 "postinst abort-remove" "$(lines "$was_enabled" "$enable" "$reload" "deb-systemd-invoke restart $unit")"
expect yes 0 "postinst triggered foo" ""

# Removal stops the service; an upgrade leaves it to postinst's restart.
expect yes 0 "prerm remove" "deb-systemd-invoke stop $unit"
expect yes missing "prerm remove" ""
expect yes 1 "prerm remove" "deb-systemd-invoke stop $unit"
expect no 0 "prerm remove" ""
expect yes 0 "prerm upgrade 1.0.1" ""
expect yes 0 "prerm deconfigure" ""

# After removal: udev and systemd reloaded; on purge the links go too.
expect yes 0 "postrm remove" "$(lines "$udev_reload" "$udev_trigger" "$reload")"
expect yes 1 "postrm remove" "$(lines "$udev_reload" "$reload")"
expect no 0 "postrm remove" "$(lines "$udev_reload" "$udev_trigger")"
expect yes 0 "postrm purge" "$(lines "$udev_reload" "$udev_trigger" "$reload" "deb-systemd-helper purge $unit")"
expect yes 1 "postrm purge" "$(lines "$udev_reload" "$reload" "deb-systemd-helper purge $unit")"
expect no 1 "postrm purge" "$(lines "$udev_reload" "deb-systemd-helper purge $unit")"
# Purged after init-system-helpers went: nothing to call, nothing fails.
expect yes missing "postrm purge" ""
expect yes 0 "postrm upgrade 1.0.1" ""
expect yes 0 "postrm failed-upgrade 1.0.1" ""

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
