#!/bin/sh
# Formats a manual page as lintian does and fails on any warning groff gives
# (a line it cannot break, an unknown request), so that the package check
# does not find it first.
#   man-page-warnings-test.sh <page>
page=$1
if ! command -v man >/dev/null 2>&1; then
    echo "SKIP: man is not installed"
    exit 77
fi
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf '%s: %s\n' "$page" "$warnings"
    exit 1
fi
echo "ok: $page formats without warnings"
