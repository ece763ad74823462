#!/usr/bin/env bash
# Builds the two Debian packages with dpkg-buildpackage (dist/build-debs.sh,
# into <out-dir>), checks them with lintian, installs halvern-sync alone in a
# fresh Debian chroot (mmdebstrap) with udev installed, where neither udev
# nor systemd runs, and checks that apt printed no error; then here:
# installs halvern-sync alone (no Qt, X or font among its dependencies or its
# executable's libraries),
# checks that halvern-sync.service was enabled, installs halvern beside it,
# checks the installed files and starts halvern under a virtual X server until
# its window shows; then removes the window (the service stays) and purges
# both. Every apt-get run here must print no error or warning either.
#
#   dist/check-package.sh <out-dir>
#
# Needs root (or sudo) for apt-get and mmdebstrap, and the Debian packages
# dpkg-dev, debhelper, lintian, mmdebstrap, xvfb, xauth and xdotool, besides
# the build's own (debian/control). Exits non-zero, naming the failed step, on
# any failure. Optional: HALVERN_CHECK_SCREENSHOT=<file.png> saves a
# screenshot of the virtual screen (needs ImageMagick's `import`);
# HALVERN_CHECK_CHROOT=0 leaves the chroot out (it fetches its packages from
# Debian's archive).
set -uo pipefail

readonly window_title="Varnel Horavane"
readonly window_timeout_s=${HALVERN_CHECK_WINDOW_TIMEOUT:-30}
readonly app_id="io.github.halvern.Halvern"
readonly sync_app_id="io.github.halvern.HalvernSync"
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

# What apt-get and the packages' scripts print that a person installing
# them should not see: errors, warnings, failures.
complaints() {
  grep -Ei '(^|[^a-z])(error|warning|failed|fail)([^a-z]|$)|^[EW]: ' "$1"
}

# Runs apt-get with these arguments; fails, showing its output, when it fails
# or prints an error or warning.
apt_quietly() {
  local what=$1 log
  shift
  log=$(mktemp)
  if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -y -o Dpkg::Use-Pty=0 "$@" >"$log" 2>&1; then
    sed 's/^/  | /' "$log" >&2
    rm -f "$log"
    return 1
  fi
  if complaints "$log" >/dev/null; then
    sed 's/^/  | /' "$log" >&2
    rm -f "$log"
    say "apt-get $what printed an error or warning (above)" >&2
    return 1
  fi
  rm -f "$log"
}

remove_packages() {
  apt_quietly "remove --purge $*" remove --purge "$@"
}

cleanup() {
  if ((installed_by_us)); then
    say "removing the packages after a failed check"
    remove_packages halvern halvern-sync \
      || say "could not remove the packages; run: apt-get remove --purge -y halvern halvern-sync" >&2
  fi
}
trap cleanup EXIT

require_tool() {
  command -v "$1" >/dev/null 2>&1 || fail "$1 is missing (Debian package $2)"
}

check_prerequisites() {
  [[ $# -eq 1 ]] || { echo "usage: $0 <out-dir>" >&2; exit 2; }
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  require_tool dpkg-buildpackage dpkg-dev
  require_tool dh debhelper
  require_tool lintian lintian
  [[ ${HALVERN_CHECK_CHROOT:-1} == 0 ]] || require_tool mmdebstrap mmdebstrap
  require_tool xvfb-run xvfb
  require_tool xauth xauth
  require_tool xdotool xdotool
}

# The one <name>_*.deb that dpkg-buildpackage made in the output directory.
the_deb() {
  local out_dir=$1 name=$2
  local debs=("$out_dir"/"$name"_*.deb)
  [[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "dpkg-buildpackage did not make exactly one ${name}_*.deb in $out_dir"
  realpath "${debs[0]}"
}

build_packages() {
  local out_dir=$1
  "$(dirname "$0")/build-debs.sh" "$out_dir" >/dev/null || fail "dpkg-buildpackage -us -uc -b failed"
  sync_deb=$(the_deb "$out_dir" halvern-sync) || exit 1
  window_deb=$(the_deb "$out_dir" halvern) || exit 1
  local other
  other=$(find "$out_dir" -maxdepth 1 -name '*.deb' ! -name "$(basename "$sync_deb")" ! -name "$(basename "$window_deb")")
  [[ -z "$other" ]] || fail "the build made packages besides the two: $other"
  pass "built $(basename "$sync_deb") and $(basename "$window_deb") with dpkg-buildpackage -us -uc -b"
}

# lintian as a distribution's packager runs it, with informational and
# pedantic tags shown. Any error or warning fails, and so does any hardening
# tag (those are informational). Everything it says is printed.
check_lintian() {
  local output status=0
  # Its advice against running as root is no finding about the package.
  output=$(lintian -I -E --pedantic --fail-on error,warning "$sync_deb" "$window_deb" 2>&1) || status=$?
  output=$(grep -v '^running with root privileges is not recommended!$' <<<"$output")
  if [[ -n "$output" ]]; then
    say "lintian says:"
    sed 's/^/  | /' <<<"$output"
  fi
  ((status == 0)) || fail "lintian found errors or warnings (exit status $status)"
  if grep -Eq '^[A-Z]: [^ ]+: hardening-' <<<"$output"; then
    fail "lintian found missing hardening: debian/rules gives DEB_BUILD_MAINT_OPTIONS to dpkg-buildflags"
  fi
  pass "lintian -I -E --pedantic on both: no error, warning or hardening tag${output:+ (see its notes above)}"
}

# Whether a Depends field names the package.
names_package() {
  grep -Eq "(^|[ ,])$2([ ,(]|$)" <<<"$1"
}

# halvern-sync: hidapi, libudev, init-system-helpers and procps (the kill of
# the service's reload), and nothing of a desktop; halvern: Qt 6 Widgets, the font and halvern-sync of its version.
# Each description says that the service is on and how to turn it off.
check_depends() {
  local sync_depends window_depends wanted
  sync_depends=$(dpkg-deb --field "$sync_deb" Depends) || fail "cannot read the Depends field of $sync_deb"
  window_depends=$(dpkg-deb --field "$window_deb" Depends) || fail "cannot read the Depends field of $window_deb"
  say "halvern-sync Depends: $sync_depends"
  say "halvern Depends: $window_depends"
  for wanted in libhidapi-hidraw0 libudev1 init-system-helpers procps; do
    names_package "$sync_depends" "$wanted" || fail "halvern-sync's Depends lacks $wanted"
  done
  if grep -Eiq '(qt|xcb|x11|font)' <<<"$sync_depends"; then
    fail "halvern-sync depends on Qt, X or a font: $sync_depends"
  fi
  for wanted in libqt6widgets6 fonts-arphic-uming; do
    names_package "$window_depends" "$wanted" || fail "halvern's Depends lacks $wanted"
  done
  local version
  version=$(dpkg-deb --field "$window_deb" Version)
  grep -Fq "halvern-sync (= $version)" <<<"$window_depends" || fail "halvern does not depend on halvern-sync (= $version)"
  local deb
  for deb in "$sync_deb" "$window_deb"; do
    dpkg-deb --field "$deb" Description | tr -s ' \n' ' ' | grep -Fq "systemctl disable --now $service" \
      || fail "the description of $(basename "$deb") does not say how to turn the service off"
  done
  pass "halvern-sync depends on no Qt, X or font; halvern on Qt 6 Widgets, the font and halvern-sync (= $version)"
}

install_debs() {
  (cd "$(dirname "$1")" && apt_quietly "install $*" install "${@/#*\//./}") || fail "apt-get install of $* failed"
}

# halvern-sync installed alone by apt in a fresh Debian 12 chroot with udev
# installed: a container, where neither udev nor systemd runs. Its scripts
# there print no error (the udev reload waits for a udev that runs; the
# service is enabled for the next boot). The chroot is thrown away.
check_chroot_install() {
  if [[ ${HALVERN_CHECK_CHROOT:-1} == 0 ]]; then
    say "skip: the chroot install (HALVERN_CHECK_CHROOT=0)"
    return
  fi
  local log status=0
  log=$(mktemp)
  # shellcheck disable=SC2016
  "${sudo_cmd[@]}" mmdebstrap --quiet --variant=apt --include=udev --format=null \
    --customize-hook="upload $sync_deb /tmp/$(basename "$sync_deb")" \
    --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -o Dpkg::Use-Pty=0 /tmp/'"$(basename "$sync_deb")"' >'"$log"' 2>&1' \
    --customize-hook='test -L "$1/etc/systemd/system/multi-user.target.wants/'"$service"'"' \
    bookworm /dev/null >"$log.mmdebstrap" 2>&1 || status=$?
  say "apt-get install of $(basename "$sync_deb") in a chroot printed:"
  sed 's/^/  | /' "$log"
  if ((status != 0)); then
    sed 's/^/  | /' "$log.mmdebstrap" >&2
    rm -f "$log" "$log.mmdebstrap"
    fail "installing halvern-sync in a chroot failed, or did not enable $service there (mmdebstrap exit status $status)"
  fi
  if complaints "$log" >&2; then
    rm -f "$log" "$log.mmdebstrap"
    fail "installing halvern-sync in a chroot printed an error or warning"
  fi
  rm -f "$log" "$log.mmdebstrap"
  pass "installed halvern-sync alone in a chroot with apt-get: no error or warning, $service enabled"
}

install_sync_alone() {
  local package
  for package in halvern halvern-sync; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      say "note: $package was installed before this check; it is removed first, and again at the end"
      installed_by_us=1
    fi
  done
  ((installed_by_us == 0)) || remove_packages halvern halvern-sync || fail "could not remove what was installed before"
  install_debs "$sync_deb"
  installed_by_us=1
  if ldd /usr/bin/halvern-sync | grep -Eiq 'libQt|libxcb|libX11'; then
    ldd /usr/bin/halvern-sync >&2
    fail "/usr/bin/halvern-sync loads Qt or X libraries"
  fi
  say "halvern-sync Installed-Size: $(dpkg-query -W -f='${Installed-Size}' halvern-sync) KiB; loads:" \
    "$(ldd /usr/bin/halvern-sync | awk '{print $1}' | tr '\n' ' ')"
  pass "installed halvern-sync alone with apt-get; it loads no Qt or X library"
}

install_window() {
  install_debs "$window_deb"
  pass "installed halvern beside it with apt-get"
}

# The files each package must hold (the udev rule and the unit besides: their
# directories come from udev.pc and systemd.pc).
expected_files() {
  case "$1" in
    halvern-sync)
      echo /usr/bin/halvern-sync
      echo /usr/share/doc/halvern-sync/copyright
      echo /usr/share/doc/halvern-sync/changelog.gz
      echo /usr/share/doc/halvern-sync/README.md.gz
      echo /usr/share/bash-completion/completions/halvern-sync
      echo /usr/share/lintian/overrides/halvern-sync
      echo /usr/share/man/man1/halvern-sync.1.gz
      echo /usr/lib/sysusers.d/halvern.conf
      echo "/usr/share/metainfo/$sync_app_id.metainfo.xml"
      ;;
    halvern)
      echo /usr/bin/halvern
      echo /usr/share/doc/halvern/copyright
      echo /usr/share/doc/halvern/changelog.gz
      echo /usr/share/doc/halvern/README.md.gz
      echo /usr/share/bash-completion/completions/halvern
      echo /usr/share/man/man1/halvern.1.gz
      echo "/usr/share/applications/$app_id.desktop"
      echo "/usr/share/metainfo/$app_id.metainfo.xml"
      echo /usr/share/halvern/autostart/halvern-autostart.desktop
      echo /usr/share/icons/hicolor/scalable/apps/halvern.svg
      local size
      for size in 16 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x${size}/apps/halvern.png"
      done
      ;;
  esac
}

check_installed_files() {
  local package listed path count=0
  for package in halvern-sync halvern; do
    listed=$(dpkg -L "$package") || fail "dpkg -L $package failed"
    while read -r path; do
      grep -qxF "$path" <<<"$listed" || fail "$package does not contain $path"
      [[ -f "$path" ]] || fail "$path is listed by dpkg but missing on disk"
      count=$((count + 1))
    done < <(expected_files "$package")
  done
  listed=$(dpkg -L halvern-sync)
  local rule unit
  rule=$(grep -E '^(/usr)?/lib/udev/rules\.d/70-halvern\.rules$' <<<"$listed" | head -n 1)
  [[ -n "$rule" && -f "$rule" ]] || fail "halvern-sync does not contain the udev rule 70-halvern.rules"
  unit=$(grep -E '^(/usr)?/lib/systemd/system/halvern-sync\.service$' <<<"$listed" | head -n 1)
  [[ -n "$unit" && -f "$unit" ]] || fail "halvern-sync does not contain the unit halvern-sync.service"
  [[ -x /usr/bin/halvern ]] || fail "/usr/bin/halvern is not executable"
  pass "installed files present ($count files, $rule and $unit)"
}

# Files halvern-sync may carry besides expected_files: the udev rule (its
# directory depends on HALVERN_UDEV_RULES_DIR) and the systemd unit.
is_allowed_extra() {
  [[ $1 == halvern-sync ]] || return 1
  [[ "$2" =~ ^(/usr)?/lib/udev/rules\.d/70-halvern\.rules$ ]] && return 0
  [[ "$2" =~ ^(/usr)?/lib/systemd/system/halvern-sync\.service$ ]] && return 0
  return 1
}

check_no_stray_files() {
  local package expected path stray=()
  for package in halvern-sync halvern; do
    expected=$(expected_files "$package")
    while read -r path; do
      [[ -f "$path" ]] || continue
      grep -qxF "$path" <<<"$expected" && continue
      is_allowed_extra "$package" "$path" || stray+=("$package: $path")
    done < <(dpkg -L "$package")
  done
  if ((${#stray[@]})); then
    printf '  %s\n' "${stray[@]}" >&2
    fail "a package carries files nobody expects (an install() rule too many or in the wrong component, or add them to expected_files / is_allowed_extra in dist/check-package.sh)"
  fi
  pass "no stray files in either package"
}

check_libraries_resolve() {
  local exe
  for exe in /usr/bin/halvern /usr/bin/halvern-sync; do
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

# Removing the window leaves the service running; purging halvern-sync
# stops it and drops its links.
remove_and_check() {
  remove_packages halvern || fail "apt-get remove --purge -y halvern failed"
  [[ ! -e /usr/bin/halvern ]] || fail "/usr/bin/halvern is still there after removal"
  [[ ! -e "/usr/share/applications/$app_id.desktop" ]] || fail "the desktop entry is still there after removal"
  [[ -L "$service_link" ]] || fail "purging the window disabled $service"
  if [[ -d /run/systemd/system ]]; then
    systemctl --quiet is-active "$service" || fail "removing the window stopped $service"
  fi
  pass "removed and purged the window with apt-get; $service stays"
  remove_packages halvern-sync || fail "apt-get remove --purge -y halvern-sync failed"
  installed_by_us=0
  [[ ! -e /usr/bin/halvern-sync ]] || fail "/usr/bin/halvern-sync is still there after removal"
  [[ ! -L "$service_link" && ! -e "$service_link" ]] || fail "$service_link is still there after the purge"
  if [[ -d /run/systemd/system ]] && systemctl --quiet is-active "$service"; then
    fail "$service still runs after removal"
  fi
  pass "removed and purged halvern-sync with apt-get, $service with it"
}

main() {
  check_prerequisites "$@"
  build_packages "$1"
  check_lintian
  check_depends
  check_chroot_install
  install_sync_alone
  check_service_enabled
  install_window
  check_installed_files
  check_no_stray_files
  check_libraries_resolve
  check_window_shows
  remove_and_check
  finish 0
}

main "$@"
