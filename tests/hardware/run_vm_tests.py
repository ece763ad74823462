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
import base64
import io
import lzma
import os
import re
import secrets
import shutil
import stat
import subprocess
import sys
import tarfile
import threading
import time
from pathlib import Path

SKIP = 77
KERNEL_META_PACKAGE = "linux-image-cloud-amd64"
# Loaded in this order; each needs the one before it.
HID_MODULES = ["hid", "uhid", "hid-generic"]
# Fixed offset far from UTC, without daylight saving, so that a tool reading
# UTC where it should read local time is caught at any time of day.
GUEST_TZ = "HWT-9:30"
QT_PLATFORM_PLUGIN = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so")
# The udev daemon, for scenarios that need udev's rules applied; they start it.
UDEVD = Path("/lib/systemd/systemd-udevd")

BEGIN_MARK = "HWTEST-ARTIFACTS-BEGIN"
END_MARK = "HWTEST-ARTIFACTS-END"
EXIT_MARK = "HWTEST-EXIT"


def log(message: str) -> None:
    print(f"[hwtest] {message}", flush=True)


def skip(message: str) -> int:
    print(f"SKIP: {message}", flush=True)
    return SKIP


# ---------------------------------------------------------------------------
# The kernel


class KernelUnavailable(Exception):
    pass


def apt_download(package: str, into: Path) -> Path:
    before = set(into.glob("*.deb"))
    command = ["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", package]
    result = subprocess.run(command, cwd=into, capture_output=True, text=True)
    if result.returncode != 0 and os.geteuid() == 0:
        # A fresh machine may not have read the package lists yet.
        subprocess.run(["apt-get", "update", "-qq"], capture_output=True, text=True)
        result = subprocess.run(command, cwd=into, capture_output=True, text=True)
    if result.returncode != 0:
        raise KernelUnavailable(f"apt-get download {package} failed (is apt-get update needed?): "
                                f"{result.stderr.strip()}")
    new = [p for p in into.glob("*.deb") if p not in before] or sorted(into.glob(f"{package}_*.deb"))
    if not new:
        raise KernelUnavailable(f"apt-get download {package} left no .deb behind")
    return new[0]


def fetch_kernel(cache: Path) -> Path:
    """Unpacked kernel package root in the cache; fetched on first use."""
    root = cache / "kernel"
    if (root / ".complete").exists():
        return root
    if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
        raise KernelUnavailable("apt-get and dpkg-deb are needed to fetch the kernel")
    debs = cache / "debs"
    shutil.rmtree(debs, ignore_errors=True)
    debs.mkdir(parents=True)
    meta = apt_download(KERNEL_META_PACKAGE, debs)
    depends = subprocess.run(["dpkg-deb", "-f", str(meta), "Depends"],
                             capture_output=True, text=True, check=True).stdout
    image = re.search(r"(linux-image-[0-9][^\s,(]*)", depends)
    if image is None:
        raise KernelUnavailable(f"{KERNEL_META_PACKAGE} names no kernel image: {depends!r}")
    deb = apt_download(image.group(1), debs)
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    (root / ".complete").write_text(deb.name + "\n")
    shutil.rmtree(debs, ignore_errors=True)
    log(f"kernel unpacked from {deb.name}")
    return root


def find_vmlinuz(root: Path) -> Path:
    found = sorted((root / "boot").glob("vmlinuz-*"))
    if not found:
        raise KernelUnavailable(f"no vmlinuz in {root / 'boot'}")
    return found[-1]


def read_module(root: Path, name: str) -> bytes:
    """The module's object code, decompressed here so busybox's insmod takes it."""
    for directory in sorted(root.glob("lib/modules/*/kernel/drivers/hid")):
        for suffix, unpack in ((".ko", lambda b: b), (".ko.xz", lzma.decompress)):
            path = directory / (name + suffix)
            if path.exists():
                return unpack(path.read_bytes())
    raise KernelUnavailable(f"module {name} not found below {root}/lib/modules")


# ---------------------------------------------------------------------------
# The initramfs


class Initramfs:
    """An uncompressed newc cpio archive built in memory."""

    def __init__(self) -> None:
        self._entries: dict[str, tuple[int, bytes]] = {}

    def add_dir(self, path: str) -> None:
        parts = Path(path).parts[1:]
        for i in range(1, len(parts) + 1):
            self._entries.setdefault("/" + "/".join(parts[:i]), (stat.S_IFDIR | 0o755, b""))

    def add_file(self, path: str, data: bytes, mode: int = 0o755) -> None:
        self.add_dir(str(Path(path).parent))
        self._entries[path] = (stat.S_IFREG | mode, data)

    def add_host_file(self, host: Path, path: str | None = None) -> None:
        target = path or str(host)
        if target not in self._entries:
            self.add_file(target, host.read_bytes(), host.stat().st_mode & 0o777)

    def add_symlink(self, path: str, target: str) -> None:
        self.add_dir(str(Path(path).parent))
        self._entries[path] = (stat.S_IFLNK | 0o777, target.encode())

    def write(self, out: Path) -> int:
        buffer = io.BytesIO()
        for inode, name in enumerate(sorted(self._entries), start=1):
            mode, data = self._entries[name]
            self._write_entry(buffer, inode, name.lstrip("/"), mode, data)
        self._write_entry(buffer, 0, "TRAILER!!!", 0, b"")
        out.write_bytes(buffer.getvalue())
        return buffer.tell()

    @staticmethod
    def _write_entry(buffer: io.BytesIO, inode: int, name: str, mode: int, data: bytes) -> None:
        encoded = name.encode() + b"\0"
        nlink = 2 if stat.S_ISDIR(mode) else 1
        fields = [inode, mode, 0, 0, nlink, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        buffer.write(b"070701" + b"".join(b"%08X" % f for f in fields))
        buffer.write(encoded)
        buffer.write(b"\0" * (-buffer.tell() % 4))
        buffer.write(data)
        buffer.write(b"\0" * (-buffer.tell() % 4))


def shared_libraries(binary: Path) -> list[Path]:
    """What the dynamic loader maps for `binary`, as ldd resolves it."""
    result = subprocess.run(["ldd", str(binary)], capture_output=True, text=True)
    if result.returncode != 0:
        if "not a dynamic executable" in result.stdout + result.stderr:
            return []
        raise RuntimeError(f"ldd {binary} failed: {result.stderr.strip()}")
    libraries = []
    for line in result.stdout.splitlines():
        if "not found" in line:
            raise RuntimeError(f"{binary}: {line.strip()}")
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            libraries.append(Path(match.group(1)))
    return libraries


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


INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/hwtest/bin HOME=/tmp TZ={tz} QT_QPA_PLATFORM=offscreen
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
[ -f /hwtest/env ] && . /hwtest/env
nonce=$(sed -n 's/.*hwtest\.nonce=\([0-9a-f]*\).*/\1/p' /proc/cmdline)
mkdir -p /tmp/out /tmp/xdg
export XDG_RUNTIME_DIR=/tmp/xdg HWTEST_OUT=/tmp/out HWTEST_DEVICE=/hwtest/bin/uhid_device
chmod 0700 /tmp/xdg

finish() {{
  echo {begin}
  tar -C /tmp/out -cf - . | gzip -c | base64
  echo {end}
  echo "{exit_mark} $nonce $1"
  poweroff -f
}}

for module in {modules}; do
  insmod /lib/modules/hwtest/$module.ko || {{ echo "insmod $module failed"; finish 1; }}
done
for i in $(seq 100); do [ -c /dev/uhid ] && break; usleep 50000; done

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


def forwarded_environment() -> bytes:
    """Sanitizer, GoogleTest and benchmark settings of the caller, for the scenarios."""
    lines = []
    for name, value in sorted(os.environ.items()):
        if re.fullmatch(r"(ASAN|UBSAN|LSAN|TSAN)_OPTIONS|GTEST_[A-Z_]+|HALVERN_BENCH_[A-Z_]+", name):
            quoted = "'" + value.replace("'", "'\\''") + "'"
            lines.append(f"export {name}={quoted}\n")
    return "".join(lines).encode()


def build_initramfs(kernel_root: Path, device: Path, scenarios: list[Path],
                    programs: list[Path], qt_offscreen: bool, extras: list[Path],
                    scenario_timeout: int, out: Path, udevd: bool = False) -> int:
    image = Initramfs()
    for directory in ("/dev", "/proc", "/sys", "/run", "/tmp", "/etc", "/hwtest/bin"):
        image.add_dir(directory)
    busybox = Path("/bin/busybox")
    if not busybox.exists() or shared_libraries(busybox):
        raise RuntimeError("a static /bin/busybox is needed (Debian package busybox-static)")
    image.add_host_file(busybox, "/bin/busybox")
    for module in HID_MODULES:
        image.add_file(f"/lib/modules/hwtest/{module}.ko", read_module(kernel_root, module), 0o644)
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
        tz=GUEST_TZ, begin=BEGIN_MARK, end=END_MARK, exit_mark=EXIT_MARK,
        modules=" ".join(HID_MODULES), scenario_timeout=scenario_timeout).encode())
    return image.write(out)


# ---------------------------------------------------------------------------
# The machine


class ConsoleReader:
    """Echoes the guest's console and picks out the artifacts and exit line."""

    def __init__(self, nonce: str) -> None:
        self.nonce = nonce
        self.exit_code: int | None = None
        self.artifacts: list[str] = []
        self.scenario_codes: dict[str, int] = {}
        self._in_block = False

    def feed(self, line: str) -> None:
        line = line.rstrip("\r\n")
        if self._in_block:
            if line.strip() == END_MARK:
                self._in_block = False
            else:
                self.artifacts.append(line.strip())
            return
        if line.strip() == BEGIN_MARK:
            self._in_block = True
            return
        match = re.fullmatch(rf"{EXIT_MARK} (\S+) (\d+)", line.strip())
        if match and match.group(1) == self.nonce:
            self.exit_code = int(match.group(2))
            return
        print(line, flush=True)


def run_machine(kernel: Path, initrd: Path, nonce: str, timeout: float,
                reader: ConsoleReader) -> bool:
    append = f"console=ttyS0 panic=-1 rdinit=/init quiet hwtest.nonce={nonce}"
    command = ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-cpu", "max",
               "-m", "1024", "-smp", "1", "-nodefaults", "-no-user-config",
               "-display", "none", "-serial", "stdio", "-no-reboot",
               "-kernel", str(kernel), "-initrd", str(initrd), "-append", append]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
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


def extract_plain_files(archive: tarfile.TarFile, out: Path) -> None:
    """Extracts regular files and folders, each inside `out`; skips anything else."""
    root = out.resolve()
    for member in archive.getmembers():
        target = (root / member.name).resolve()
        if not target.is_relative_to(root) or not (member.isfile() or member.isdir()):
            continue
        if member.isdir():
            target.mkdir(parents=True, exist_ok=True)
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        source = archive.extractfile(member)
        if source is not None:
            target.write_bytes(source.read())


def unpack_artifacts(reader: ConsoleReader, out: Path) -> None:
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    if not reader.artifacts:
        return
    try:
        data = base64.b64decode("".join(reader.artifacts), validate=False)
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as archive:
            extract_plain_files(archive, out)
    except (ValueError, tarfile.TarError, OSError, EOFError) as error:
        log(f"could not unpack the guest's artifacts: {error}")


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
    parser.add_argument("scenarios", type=Path, nargs="+", help="scenario binaries")
    args = parser.parse_args()

    missing = [str(p) for p in [args.device, *args.scenarios, *args.program, *args.extra] if not p.is_file()]
    if missing:
        log(f"missing (not built?): {', '.join(missing)}")
        return 1
    if shutil.which("qemu-system-x86_64") is None:
        return skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    started = time.monotonic()
    try:
        kernel_root = fetch_kernel(args.cache.resolve())
        vmlinuz = find_vmlinuz(kernel_root)
    except (KernelUnavailable, subprocess.CalledProcessError, OSError) as error:
        return skip(f"the kernel package cannot be fetched: {error}")

    args.work.mkdir(parents=True, exist_ok=True)
    initrd = args.work / "initramfs.cpio"
    size = build_initramfs(kernel_root, args.device, args.scenarios, args.program,
                           args.qt_offscreen, args.extra, args.scenario_timeout, initrd, args.udevd)
    log(f"initramfs {size / 1e6:.1f} MB, kernel {vmlinuz.name}, "
        f"prepared in {time.monotonic() - started:.1f} s")

    nonce = secrets.token_hex(16)
    reader = ConsoleReader(nonce)
    booted = time.monotonic()
    finished = run_machine(vmlinuz, initrd, nonce, args.timeout, reader)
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
