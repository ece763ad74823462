#!/usr/bin/env python3
"""Runs the hardware scenarios inside a throw-away virtual machine.

Boots Debian's cloud kernel under qemu (software emulation) with an initramfs
that holds a static busybox, the HID modules (hid, uhid, hid-generic), the uhid
device program, the scenario binaries and the programs they start (each with
the shared libraries it loads).
Each scenario runs in turn as root; what they write to /tmp/out comes back as a
base64 block on the serial console, and the exit status comes back on a line
that carries a random nonce given on the kernel command line.

Exit status: 0 when every scenario passed, 1 when any failed or the machine
did not finish, 77 (skip) when qemu cannot run here at all.

Standard library only: this runs on the build machine's system python3.
"""
from __future__ import annotations

import argparse
import secrets
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
from vm_common import (INIT_OPENING, SEND_RESULTS, ConsoleReader, Initramfs, KernelUnavailable,  # noqa: E402
                       busybox_initramfs, cannot_run, fetch_kernel, find_vmlinuz, forwarded_environment,
                       load_modules, log, qemu_command, shared_libraries, skip, unpack_artifacts)
from wine_image import (GUEST_LIBRARY_PATH, GUEST_PREFIX, WineUnavailable, guest_setup_lines,  # noqa: E402
                        missing_tools, wine_image)

# The HID stack's modules, each loaded after those it needs.
HID_MODULES = ["hid", "uhid", "hid-generic"]
# The disk that carries the wine image.
DISK_MODULES = ["virtio_pci", "virtio_blk"]
# qemu's "max" processor has SMAP, and with it the guest kernel kills wine's
# processes (an oops on their first system call into a user page).
WINE_CPU = "max,smap=off"
# Where Windows programs go in the machine.
WINDOWS_PROGRAMS = "/hwtest/windows"
# Fixed offset far from UTC, without daylight saving, so that a tool reading
# UTC where it should read local time is caught at any time of day.
GUEST_TZ = "HWT-9:30"
QT_PLATFORM_PLUGIN = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so")
# The udev daemon, for scenarios that need udev's rules applied; they start it.
UDEVD = Path("/lib/systemd/systemd-udevd")


# ---------------------------------------------------------------------------
# The initramfs


def add_with_libraries(image: Initramfs, host: Path, path: str | None = None) -> None:
    image.add_host_file(host, path)
    for library in shared_libraries(host):
        image.add_host_file(library.resolve(), str(library))


def add_qt_offscreen(image: Initramfs) -> None:
    """Qt's offscreen platform plugin, loaded only at run time, and a font."""
    if not QT_PLATFORM_PLUGIN.exists():
        raise RuntimeError(f"{QT_PLATFORM_PLUGIN} is missing (qt6-base)")
    add_with_libraries(image, QT_PLATFORM_PLUGIN)
    fonts_conf = Path("/etc/fonts")
    for path in fonts_conf.rglob("*"):
        if path.is_file():
            image.add_host_file(path.resolve(), str(path))
    font = None
    if shutil.which("fc-match"):
        found = subprocess.run(["fc-match", "-f", "%{file}", "sans-serif"],
                               capture_output=True, text=True).stdout.strip()
        font = Path(found) if found else None
    if font is None or not font.exists():
        font = next(Path("/usr/share/fonts").rglob("*.tt[fc]"), None)
    if font is None:
        raise RuntimeError("no font below /usr/share/fonts")
    image.add_host_file(font.resolve(), str(font))


INIT_SCRIPT = r"""{opening}
export PATH=/bin:/hwtest/bin HOME=/tmp TZ={tz} QT_QPA_PLATFORM=offscreen
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
[ -f /hwtest/env ] && . /hwtest/env
mkdir -p /tmp/out /tmp/xdg
export XDG_RUNTIME_DIR=/tmp/xdg HWTEST_OUT=/tmp/out HWTEST_DEVICE=/hwtest/bin/uhid_device
chmod 0700 /tmp/xdg

{send_results}
finish() {{
  send_results $1
  poweroff -f
}}
fail() {{
  echo "$*"
  finish 1
}}

{load_modules}
for i in $(seq 100); do [ -c /dev/uhid ] && break; usleep 50000; done
{wine_setup}

status=0
while read -r name; do
  echo "=== scenario $name"
  start=$(date +%s)
  ( cd /tmp && timeout {scenario_timeout} /hwtest/bin/$name --gtest_color=no \
      --gtest_output=xml:/tmp/out/$name.xml </dev/null
    echo $? > /tmp/out/$name.rc ) 2>&1 | tee /tmp/out/$name.log
  rc=$(cat /tmp/out/$name.rc 2>/dev/null || echo 1)
  [ "$rc" = 0 ] || status=1
  echo "=== scenario $name exit $rc after $(( $(date +%s) - start )) s"
done < /hwtest/scenarios
finish $status
"""


def wine_setup() -> str:
    """The /init lines that put wine in place (the image on the first disk)
    and tell the scenarios where it is and where the Windows programs are."""
    return f"""{guest_setup_lines("1000:1000")}
export HWTEST_WINE_PREFIX={GUEST_PREFIX} HWTEST_WINE_LIBRARY_PATH={GUEST_LIBRARY_PATH}
export HWTEST_WINDOWS_PROGRAMS={WINDOWS_PROGRAMS}"""


def build_initramfs(kernel_root: Path, device: Path, scenarios: list[Path],
                    programs: list[Path], qt_offscreen: bool, extras: list[Path],
                    scenario_timeout: int, out: Path, udevd: bool = False,
                    windows_programs: list[Path] | None = None) -> int:
    """`windows_programs`: a machine with wine (its image on the first disk)
    and these programs in WINDOWS_PROGRAMS; None: one without."""
    directories = ["/dev", "/proc", "/sys", "/run", "/tmp", "/etc", "/hwtest/bin"]
    with_wine = windows_programs is not None
    image, modules = busybox_initramfs(kernel_root, directories,
                                       HID_MODULES + (DISK_MODULES if with_wine else []))
    for program in windows_programs or []:
        image.add_host_file(program, f"{WINDOWS_PROGRAMS}/{program.name}")
    add_with_libraries(image, device, "/hwtest/bin/uhid_device")
    for binary in [*scenarios, *programs]:
        add_with_libraries(image, binary, f"/hwtest/bin/{binary.name}")
    if qt_offscreen:
        add_qt_offscreen(image)
    if udevd:
        if not UDEVD.exists():
            raise RuntimeError(f"{UDEVD} is missing (Debian package udev)")
        add_with_libraries(image, UDEVD, str(UDEVD))
        image.add_dir("/etc/udev/rules.d")
    for extra in extras:
        image.add_host_file(extra.resolve(), str(extra.absolute()))
    image.add_file("/hwtest/env", forwarded_environment(), 0o644)
    image.add_file("/hwtest/scenarios", "".join(s.name + "\n" for s in scenarios).encode(), 0o644)
    # An unprivileged user, and the group that the udev rule gives the clock's
    # nodes to (as sysusers.d/halvern.conf creates it on a real system).
    image.add_file("/etc/passwd", b"root:x:0:0:root:/tmp:/bin/sh\nhwtest:x:1000:1000::/tmp:/bin/sh\n", 0o644)
    image.add_file("/etc/group", b"root:x:0:\nhalvern:x:901:\nhwtest:x:1000:\n", 0o644)
    image.add_file("/init", INIT_SCRIPT.format(
        opening=INIT_OPENING, tz=GUEST_TZ, send_results=SEND_RESULTS, load_modules=load_modules(modules),
        wine_setup=wine_setup() if with_wine else "",
        scenario_timeout=scenario_timeout).encode())
    return image.write(out)


# ---------------------------------------------------------------------------
# The machine


def run_machine(kernel: Path, initrd: Path, nonce: str, timeout: float,
                reader: ConsoleReader, wine: Path | None = None) -> bool:
    """`wine`: the wine image, for the machine's first disk."""
    if wine is None:
        command = qemu_command(kernel, initrd, nonce, [])
    else:
        command = qemu_command(kernel, initrd, nonce,
                               ["-drive", f"file={wine},if=virtio,format=raw,readonly=on"], cpu=WINE_CPU)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    timed_out = threading.Event()

    def stop() -> None:
        timed_out.set()
        process.kill()

    timer = threading.Timer(timeout, stop)
    timer.start()
    try:
        assert process.stdout is not None
        for raw in process.stdout:
            reader.feed(raw.decode("utf-8", errors="replace"))
        process.wait()
    finally:
        timer.cancel()
    if timed_out.is_set():
        log(f"the machine did not finish within {timeout:.0f} s and was stopped")
        return False
    return True


def scenario_results(out: Path, scenarios: list[Path]) -> dict[str, int | None]:
    results: dict[str, int | None] = {}
    for scenario in scenarios:
        rc_file = out / f"{scenario.name}.rc"
        text = rc_file.read_text().strip() if rc_file.exists() else ""
        results[scenario.name] = int(text) if text.isdigit() else None
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", type=Path, required=True, help="where the kernel is kept")
    parser.add_argument("--work", type=Path, required=True, help="initramfs and guest artifacts")
    parser.add_argument("--device", type=Path, required=True, help="the uhid device program")
    parser.add_argument("--timeout", type=float, default=200.0, help="seconds for the machine")
    parser.add_argument("--scenario-timeout", type=int, default=120,
                        help="seconds for one scenario binary inside the machine")
    parser.add_argument("--qt-offscreen", action="store_true",
                        help="add Qt's offscreen platform plugin, fontconfig and a font")
    parser.add_argument("--udevd", action="store_true",
                        help="add systemd-udevd (scenarios start it when they need it)")
    parser.add_argument("--extra", type=Path, action="append", default=[],
                        help="a further host file the scenarios need, at the same path")
    parser.add_argument("--program", type=Path, action="append", default=[],
                        help="a program the scenarios start, put beside them in /hwtest/bin")
    parser.add_argument("--wine", action="store_true",
                        help="add the host's wine and a wine prefix (an image kept in the cache)")
    parser.add_argument("--windows-program", type=Path, action="append", default=[],
                        help=f"a Windows program the scenarios run under wine, put in {WINDOWS_PROGRAMS}")
    parser.add_argument("scenarios", type=Path, nargs="+", help="scenario binaries")
    args = parser.parse_args()

    if args.wine:
        if missing_tools():
            return skip(f"wine cannot go into the machine, missing: {', '.join(missing_tools())}")
        missing = [p for p in args.windows_program if not p.is_file()]
        if missing:
            log(f"missing (the windows preset not built?): {', '.join(map(str, missing))}")
            return 1
    refused = cannot_run([args.device, *args.scenarios, *args.program, *args.extra])
    if refused is not None:
        return refused
    started = time.monotonic()
    try:
        kernel_root = fetch_kernel(args.cache.resolve())
        vmlinuz = find_vmlinuz(kernel_root)
    except (KernelUnavailable, subprocess.CalledProcessError, OSError) as error:
        return skip(f"the kernel package cannot be fetched: {error}")

    wine = None
    if args.wine:
        try:
            wine = wine_image(args.cache.resolve())
        except WineUnavailable as error:
            return skip(f"wine cannot go into the machine: {error}")

    args.work.mkdir(parents=True, exist_ok=True)
    initrd = args.work / "initramfs.cpio"
    size = build_initramfs(kernel_root, args.device, args.scenarios, args.program,
                           args.qt_offscreen, args.extra, args.scenario_timeout, initrd, args.udevd,
                           args.windows_program if args.wine else None)
    log(f"initramfs {size / 1e6:.1f} MB, kernel {vmlinuz.name}, "
        f"prepared in {time.monotonic() - started:.1f} s")

    nonce = secrets.token_hex(16)
    reader = ConsoleReader(nonce)
    booted = time.monotonic()
    finished = run_machine(vmlinuz, initrd, nonce, args.timeout, reader, wine)
    log(f"machine ran {time.monotonic() - booted:.1f} s")

    out = args.work / "out"
    unpack_artifacts(reader, out)
    results = scenario_results(out, args.scenarios)
    for name, code in results.items():
        verdict = "passed" if code == 0 else ("did not finish" if code is None else f"failed ({code})")
        log(f"scenario {name}: {verdict}")
    log(f"guest artifacts in {out}")
    if not finished or reader.exit_code is None:
        log("no exit line with this run's nonce came from the guest")
        return 1
    if reader.exit_code != 0 or any(code != 0 for code in results.values()):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
