#!/bin/sh
# installer-test.sh SETUP VERSION: installs halvern-setup.exe silently under
# wine (the start at logon chosen, into a folder of the test's own), checks
# what it put where, runs the installed halvern-sync.exe, then uninstalls
# silently and checks that all of it is gone. Runs with WINEPREFIX set.
set -u
setup=${1:?setup exe}
version=${2:?version}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Shortcuts would also become menu entries of the Linux desktop: not here.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
name=halvern-installer-test-$$
dir="$WINEPREFIX/drive_c/$name"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvern'

wine "$setup" /S /LOGON "/D=C:\\$name" || fail "the installer ended with status $?"
for file in halvern.exe halvern-sync.exe uninstall.exe; do
    [ -f "$dir/$file" ] || fail "$file is not installed"
done
[ -f "$menu/Halvern/Halvern.lnk" ] || fail "no Start-menu entry"
[ -f "$menu/StartUp/Halvern.lnk" ] || fail "no start at logon, though /LOGON chose it"
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ *$version\$" \
    || fail "the uninstall entry does not name version $version"
out=$(wine "C:\\$name\\halvern-sync.exe" --version 2>&1 | tr -d '\r')
[ "$out" = "halvern-sync $version" ] || fail "the installed halvern-sync.exe says '$out'"

# _?= runs the uninstaller where it is and waits for it; it then leaves
# itself behind, which the test removes.
wine "C:\\$name\\uninstall.exe" /S "_?=C:\\$name" || fail "the uninstaller ended with status $?"
for file in halvern.exe halvern-sync.exe; do
    [ ! -e "$dir/$file" ] || fail "$file is still there after uninstalling"
done
[ ! -e "$menu/Halvern" ] || fail "the Start-menu folder is still there"
[ ! -e "$menu/StartUp/Halvern.lnk" ] || fail "the start at logon is still there"
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
rm -rf "$dir"

[ "$failures" -eq 0 ] && echo "installed, ran and uninstalled $version"
exit "$failures"
