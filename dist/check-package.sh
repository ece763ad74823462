#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, checks it with
# lintian, installs it, checks the installed files and dependencies and that
# halvern-sync.service was enabled, starts the installed halvern under a
# virtual X server until its window shows, then removes and purges the
# package.
#
#   dist/check-package.sh <build-dir>
#
# The build directory should be the `package` preset's (build/package), which
# builds with Debian's hardening flags; lintian fails a build without them.
# Needs root (or sudo) for apt-get, and the Debian packages dpkg-dev (for
# dpkg-shlibdeps), lintian, xvfb, xauth and xdotool. Exits non-zero, naming the failed
# step, on any failure. Optional: HALVERN_CHECK_SCREENSHOT=<file.png> saves a
# screenshot of the virtual screen (needs ImageMagick's `import`).
set -uo pipefail

readonly window_title="Varnel Horavane"
readonly window_timeout_s=${HALVERN_CHECK_WINDOW_TIMEOUT:-30}
readonly app_id="io.github.halvern.Halvern"
readonly service=halvern-sync.service
readonly service_link=/etc/systemd/system/multi-user.target.wants/$service

passed=0
installed_by_us=0
sudo_cmd=()

say() { echo "check-package: $*"; }

finish() {
  local failed=$1
  say "$passed passed, $failed failed"
}

fail() {
  say "FAIL: $*" >&2
  finish 1
  exit 1
}

pass() {
  passed=$((passed + 1))
  say "ok: $*"
}

remove_package() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove --purge -y -qq halvern >/dev/null
}

cleanup() {
  if ((installed_by_us)); then
    say "removing the package after a failed check"
    remove_package || say "could not remove the package; run: apt-get remove --purge -y halvern" >&2
  fi
}
trap cleanup EXIT

require_tool() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is missing (Debian package $2)"
}

check_prerequisites() {
  [[ $# -eq 1 && -d "$1" ]] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
  [[ -f "$1/CPackConfig.cmake" ]] || fail "$1 has no CPackConfig.cmake: configure it with dist/ included first"
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  require_tool cpack cmake
  require_tool dpkg-shlibdeps dpkg-dev
  require_tool lintian lintian
  require_tool xvfb-run xvfb
  require_tool xauth xauth
  require_tool xdotool xdotool
}

build_package() {
  local build_dir=$1
  cmake --build "$build_dir" || fail "building $build_dir failed"
  rm -f "$build_dir"/halvern_*.deb
  (cd "$build_dir" && cpack -G DEB) || fail "cpack -G DEB failed in $build_dir"
  local debs=("$build_dir"/halvern_*.deb)
  [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack did not produce exactly one halvern_*.deb in $build_dir"
  deb=$(realpath "${debs[0]}")
  pass "built $(basename "$deb")"
}

# lintian as a distribution's packager runs it, with informational and
# pedantic tags shown. Any error or warning fails, and so does any hardening
# tag (those are informational). Everything it says is printed.
check_lintian() {
  local output status=0
  # Its advice against running as root is no finding about the package.
  output=$(lintian -I -E --pedantic --fail-on error,warning "$deb" 2>&1) || status=$?
  output=$(grep -v '^running with root privileges is not recommended!$' <<<"$output")
  if [[ -n "$output" ]]; then
    say "lintian says:"
    sed 's/^/  | /' <<<"$output"
  fi
  ((status == 0)) || fail "lintian found errors or warnings (exit status $status)"
  if grep -Eq '^[A-Z]: [^ ]+: hardening-' <<<"$output"; then
    fail "lintian found missing hardening: build with the package preset (HALVERN_HARDENING=ON)"
  fi
  pass "lintian -I -E --pedantic: no error, warning or hardening tag${output:+ (see its notes above)}"
}

check_depends() {
  local depends
  depends=$(dpkg-deb --field "$deb" Depends) || fail "cannot read the Depends field of $deb"
  say "Depends: $depends"
  local wanted
  for wanted in libqt6widgets6 libhidapi-hidraw0 libudev1 fonts-arphic-uming init-system-helpers; do
    grep -Eq "(^|[ ,])$wanted([ ,(]|$)" <<<"$depends" || fail "Depends lacks $wanted"
  done
  pass "Depends names Qt 6 Widgets, hidapi-hidraw, libudev, fonts-arphic-uming and init-system-helpers"
}

install_package() {
  if dpkg-query -W -f='${Status}' halvern 2>/dev/null | grep -q "install ok installed"; then
    say "note: halvern was installed before this check; it is replaced and removed at the end"
  fi
  (cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "./$(basename "$deb")") \
    || fail "apt-get install of $(basename "$deb") failed"
  installed_by_us=1
  pass "installed with apt-get"
}

expected_files() {
  echo /usr/bin/halvern
  echo /usr/bin/halvern-sync
  echo /usr/share/doc/halvern/copyright
  echo /usr/share/doc/halvern/changelog.gz
  echo /usr/share/lintian/overrides/halvern
  echo /usr/share/man/man1/halvern.1.gz
  echo /usr/share/man/man1/halvern-sync.1.gz
  echo /usr/lib/sysusers.d/halvern.conf
  echo "/usr/share/applications/$app_id.desktop"
  echo "/usr/share/metainfo/$app_id.metainfo.xml"
  echo /usr/share/halvern/autostart/halvern-autostart.desktop
  echo /usr/share/icons/hicolor/scalable/apps/halvern.svg
  local size
  for size in 16 24 32 48 64 128 256; do
    echo "/usr/share/icons/hicolor/${size}x${size}/apps/halvern.png"
  done
}

check_installed_files() {
  local listed
  listed=$(dpkg -L halvern) || fail "dpkg -L halvern failed"
  local path
  while read -r path; do
    grep -qxF "$path" <<<"$listed" || fail "the package does not contain $path"
    [[ -f "$path" ]] || fail "$path is listed by dpkg but missing on disk"
  done < <(expected_files)
  # The udev and systemd directories come from udev.pc and systemd.pc.
  local rule unit
  rule=$(grep -E '^(/usr)?/lib/udev/rules\.d/70-halvern\.rules$' <<<"$listed" | head -n 1)
  [[ -n "$rule" && -f "$rule" ]] || fail "the package does not contain the udev rule 70-halvern.rules"
  unit=$(grep -E '^(/usr)?/lib/systemd/system/halvern-sync\.service$' <<<"$listed" | head -n 1)
  [[ -n "$unit" && -f "$unit" ]] || fail "the package does not contain the unit halvern-sync.service"
  [[ -x /usr/bin/halvern ]] || fail "/usr/bin/halvern is not executable"
  pass "installed files present ($(expected_files | wc -l) files, $rule and $unit)"
}

# Files the package may carry besides expected_files: the udev rule (its
# directory depends on HALVERN_UDEV_RULES_DIR), and the optional command-line
# sync tool with its systemd unit.
is_allowed_extra() {
  [[ "$1" =~ ^(/usr)?/lib/udev/rules\.d/[0-9]+-halvern[a-z-]*\.rules$ ]] && return 0
  [[ "$1" == /usr/bin/halvern-sync ]] && return 0
  [[ "$1" =~ ^(/usr)?/lib/systemd/(system|user)/halvern-sync[^/]*$ ]] && return 0
  [[ "$1" == /usr/share/doc/halvern/* || "$1" == /usr/share/man/* ]] && return 0
  return 1
}

check_no_stray_files() {
  local expected path stray=()
  expected=$(expected_files)
  while read -r path; do
    [[ -f "$path" ]] || continue
    grep -qxF "$path" <<<"$expected" && continue
    is_allowed_extra "$path" || stray+=("$path")
  done < <(dpkg -L halvern)
  if ((${#stray[@]})); then
    printf '  %s\n' "${stray[@]}" >&2
    fail "the package carries files nobody expects (an install() rule too many, or add them to expected_files / is_allowed_extra in dist/check-package.sh)"
  fi
  pass "no stray files in the package"
}

check_libraries_resolve() {
  local exe
  for exe in /usr/bin/halvern /usr/bin/halvern-sync; do
    [[ -e "$exe" ]] || continue   # halvern-sync is optional
    [[ -x "$exe" ]] || fail "$exe is not executable"
    if ldd "$exe" | grep -q "not found"; then
      ldd "$exe" | grep "not found" >&2
      fail "$exe has unresolved libraries"
    fi
  done
  pass "installed executables find all their libraries"
}

# Runs inside xvfb-run: starts halvern, polls until its window shows (or the
# process ends, or the time is up), checks it is still alive a moment later,
# then ends it. Prints the reason and returns 1 on failure.
run_app_in_display() {
  local log=$1 shot=${2:-}
  QT_QPA_PLATFORM=xcb /usr/bin/halvern >"$log" 2>&1 &
  local app_pid=$!
  local deadline=$((SECONDS + window_timeout_s))
  local found=0
  while ((SECONDS < deadline)) && kill -0 "$app_pid" 2>/dev/null; do
    if xdotool search --name "$window_title" >/dev/null 2>&1; then
      found=1
      break
    fi
    sleep 0.2
  done
  if ((found)); then
    sleep 1
    if [[ -n "$shot" ]] && command -v import >/dev/null 2>&1; then
      import -window root "$shot" 2>/dev/null || true
    fi
  fi
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"
    echo "halvern exited with code $? $( ((found)) && echo "right after showing its window" || echo "before showing its window")"
    return 1
  fi
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  if ((!found)); then
    echo "no window named '$window_title' within ${window_timeout_s}s"
    return 1
  fi
  return 0
}

check_window_shows() {
  local log
  log=$(mktemp)
  local outcome
  outcome=$(xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
              bash -c "$(declare -f run_app_in_display); window_title='$window_title'; window_timeout_s=$window_timeout_s; run_app_in_display '$log' '${HALVERN_CHECK_SCREENSHOT:-}'")
  local rc=$?
  if ((rc != 0)); then
    say "output of /usr/bin/halvern:" >&2
    sed 's/^/  | /' "$log" >&2
    rm -f "$log"
    fail "window check: ${outcome:-xvfb-run failed with exit code $rc}"
  fi
  rm -f "$log"
  pass "installed halvern shows its '$window_title' window under Xvfb"
}

# Installing enables the service, also where systemd does not run (a
# container), so that it starts at the next boot; where systemd runs, it is
# started too.
check_service_enabled() {
  [[ -L "$service_link" ]] || fail "installing did not enable $service (no $service_link)"
  if [[ -d /run/systemd/system ]]; then
    systemctl --quiet is-active "$service" || fail "installing did not start $service"
    pass "$service enabled and running"
  else
    pass "$service enabled (systemd does not run here: not started)"
  fi
}

remove_and_check() {
  remove_package || fail "apt-get remove --purge -y halvern failed"
  installed_by_us=0
  [[ ! -e /usr/bin/halvern ]] || fail "/usr/bin/halvern is still there after removal"
  [[ ! -e "/usr/share/applications/$app_id.desktop" ]] || fail "the desktop entry is still there after removal"
  [[ ! -L "$service_link" && ! -e "$service_link" ]] || fail "$service_link is still there after the purge"
  if [[ -d /run/systemd/system ]] && systemctl --quiet is-active "$service"; then
    fail "$service still runs after removal"
  fi
  pass "removed and purged with apt-get, $service with it"
}

main() {
  check_prerequisites "$@"
  build_package "$1"
  check_lintian
  check_depends
  install_package
  check_installed_files
  check_no_stray_files
  check_libraries_resolve
  check_service_enabled
  check_window_shows
  remove_and_check
  finish 0
}

main "$@"
