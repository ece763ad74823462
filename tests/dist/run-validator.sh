#!/bin/sh
# Runs an external validator, or exits 77 (CTest: skipped) when it is not
# installed. `udevadm verify` came with systemd 253; older udevadm skips.
#   run-validator.sh <tool> <arguments...>
tool=$1
if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
fi
if [ "$tool" = udevadm ] && [ "$2" = verify ] && ! udevadm verify --help >/dev/null 2>&1; then
    echo "SKIP: this udevadm ($(udevadm --version 2>/dev/null)) has no 'verify' command"
    exit 77
fi
exec "$@"
