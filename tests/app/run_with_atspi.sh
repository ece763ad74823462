#!/usr/bin/env bash
# Runs a program on a private X server with a private session bus and the
# desktop's accessibility bus on it, as a desktop with a screen reader would:
#   run_with_atspi.sh PROGRAM [ARGUMENT...]
set -euo pipefail
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x "$launcher" ]] || { echo "run_with_atspi.sh: $launcher is missing (at-spi2-core)" >&2; exit 1; }
exec dbus-run-session -- bash -c '
  "$0" --launch-immediately &
  launcher_pid=$!
  trap "kill $launcher_pid 2>/dev/null || true" EXIT
  xvfb-run -a -s "-screen 0 1024x768x24" "$@"
' "$launcher" "$@"
