#!/usr/bin/env bash
# What the halvern-sync package's own postinst and postrm add to the scripts
# debhelper writes (inserted at their #DEBHELPER# line, a comment here): they
# call systemctl, deb-systemd-invoke and udevadm for exactly the actions they
# are meant for, only where systemd or udev runs, and never fail or print
# anything, whatever those tools do.
#
#   maintainer-scripts-test.sh <debian dir with halvern-sync.postinst and .postrm>
#
# The tools are stand-ins on PATH that log their arguments and exit with the
# status the case asks for (0: they work, 1: every one of them fails), or are
# not there at all (missing: PATH holds an empty folder only). Each case runs
# in a mount namespace of its own (unshare) where /run is an empty tmpfs, with
# /run/systemd/system (systemd runs) and the socket /run/udev/control (udev
# runs), one of them or neither. Where no mount namespace can be had, only the
# cases matching this machine run, and the others are reported as skipped.
set -uo pipefail
scripts=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
mkdir "$stubs/none"
for tool in udevadm systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit "$(cat "%s/status")"\n' "$tool" "$stubs" "$stubs" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

# What runs on this machine: systemd, udev, both or none.
host_runs=none
[[ -d /run/systemd/system ]] && host_runs=systemd
if [[ -S /run/udev/control ]]; then
  [[ $host_runs == systemd ]] && host_runs=both || host_runs=udev
fi
can_fake_run=no
unshare -rm true 2>/dev/null && command -v python3 >/dev/null && can_fake_run=yes

failed=0
passed=0
skipped=0

# Runs one maintainer script with what `runs` says running (systemd, udev,
# both or none).
run_script() {  # runs tool-path script args...
  local runs=$1 tool_path=$2
  shift 2
  if [[ $can_fake_run == no ]]; then
    PATH="$tool_path" /bin/sh "$scripts/halvern-sync.$1" "${@:2}"
    return
  fi
  local make_run=""
  [[ $runs == systemd || $runs == both ]] && make_run+="mkdir -p /run/systemd/system && "
  [[ $runs == udev || $runs == both ]] &&
    make_run+="mkdir -p /run/udev && python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/run/udev/control\")' && "
  # shellcheck disable=SC2016
  unshare -rm /bin/sh -c "mount -t tmpfs tmpfs /run && $make_run"' PATH="$0" exec /bin/sh "$@"' \
    "$tool_path" "$scripts/halvern-sync.$1" "${@:2}"
}

# One case: what runs, the stand-ins' exit status, the script and its
# arguments, then the calls expected, one per line, in order.
expect() {  # runs status "script args" expected-calls
  local runs=$1 status=$2 command=$3 want=$4
  local name="$command (runs: $runs, tools exit $status)"
  if [[ $can_fake_run == no && $runs != "$host_runs" ]]; then
    echo "skip: $name: no mount namespace here to fake /run"
    skipped=$((skipped + 1)); return
  fi
  local tool_path="$stubs:$PATH"
  [[ $status == missing ]] && tool_path="$stubs/none"
  echo "$status" >"$stubs/status"
  : >"$stubs/calls"
  local -a words
  read -r -a words <<<"$command"
  if ! run_script "$runs" "$tool_path" "${words[@]}" >"$stubs/output" 2>&1; then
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
reload="systemctl --system daemon-reload"
try_restart="deb-systemd-invoke try-restart $unit"
udev_reload="udevadm control --reload-rules"
udev_trigger="udevadm trigger --subsystem-match=hidraw --action=change"
lines() { printf '%s\n' "$@" | sed '/^$/d'; }

# A first installation: a service left running by halvern before 1.0.0.2 is
# restarted; the clocks plugged in get the rule.
expect both 0 "postinst configure" "$(lines "$reload" "$try_restart" "$udev_reload" "$udev_trigger")"
# Every tool failing: the udev trigger is skipped after a failed reload.
expect both 1 "postinst configure" "$(lines "$reload" "$try_restart" "$udev_reload")"
# udev running but its udevadm gone (udev removed, its daemon not yet
# stopped): nothing to call, nothing fails. Where systemd runs, systemctl
# and deb-systemd-invoke are there (systemd, init-system-helpers).
expect udev missing "postinst configure" ""
# No systemd running (a container with udev) or no udev (a chroot): each
# part only where its daemon runs; neither: nothing at all.
expect udev 0 "postinst configure" "$(lines "$udev_reload" "$udev_trigger")"
expect systemd 0 "postinst configure" "$(lines "$reload" "$try_restart")"
expect none 0 "postinst configure" ""
expect none 1 "postinst configure" ""
# An upgrade: debhelper's part restarts the service; the rule is applied again.
expect both 0 "postinst configure 1.0.0.2" "$(lines "$udev_reload" "$udev_trigger")"
expect none 0 "postinst configure 1.0.0.2" ""
# A failed upgrade rolled back, or anything else: nothing of ours.
expect both 0 "postinst abort-upgrade 1.0.0.2" ""
expect both 0 "postinst abort-remove" ""
expect both 0 "postinst triggered foo" ""

# After removal the clocks plugged in lose the rule's access; nothing else.
expect both 0 "postrm remove" "$(lines "$udev_reload" "$udev_trigger")"
expect both 1 "postrm remove" "$udev_reload"
expect systemd 0 "postrm remove" ""
expect udev missing "postrm remove" ""
expect both 0 "postrm purge" ""
expect both 0 "postrm upgrade 1.0.1" ""
expect both 0 "postrm failed-upgrade 1.0.1" ""

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
