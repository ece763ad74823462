#!/usr/bin/env python3
"""Tests the Debian package in a virtual machine that runs systemd as PID 1.

The machine is a minimal Debian 12 made with mmdebstrap (systemd, udev and
what the package depends on), kept in the cache as a read-only ext4 image. At
each run qemu (software emulation) boots Debian's cloud kernel with a small
busybox initramfs that loads the virtio, overlay and HID modules, lays a tmpfs
over the image (so the image stays as it was made), puts the scenario, the
virtual clock and the two packages in /hwtest and hands over to systemd. A
unit started with multi-user.target runs the scenario binary, which installs,
upgrades, removes and purges the package and plugs a uhid clock in.

What the scenario wrote comes back over the second serial port (a file on
this side): a base64 block and an exit line carrying a nonce given on the
kernel command line. The first serial port is the console, echoed here.

The package under test is the newest halvern_*.deb in --package-dir, after
bringing that build directory up to date and packing it again (--build);
the upgrade is the same package with a higher version, repacked here.

Exit status: 0 when the scenario passed, 1 when it failed or the machine did
not finish, 77 (skip) when qemu is not installed.

Standard library only: this runs on the build machine's system python3.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import lzma
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_vm_tests import (BEGIN_MARK, END_MARK, EXIT_MARK, ConsoleReader, Initramfs,  # noqa: E402
                          KernelUnavailable, fetch_kernel, find_vmlinuz, forwarded_environment, log,
                          skip, unpack_artifacts)

SUITE = "bookworm"
# Bumped whenever the image's recipe below changes, so a cached image made
# by an older recipe is made again.
IMAGE_RECIPE = 1
# What the machine needs besides the package's own dependencies: systemd as
# init, and udev to apply the package's rule.
IMAGE_PACKAGES = ["systemd", "systemd-sysv", "udev"]
IMAGE_SIZE = "1200M"
# virtio-blk carries the image; overlay lays the writable tmpfs over it; the
# HID modules serve uhid; systemd mounts autofs points. The modules they need
# come first.
MODULES = ["virtio_pci", "virtio_blk", "overlay", "autofs4", "hid", "uhid", "hid_generic"]
UPGRADE_SUFFIX = "+vmupgrade1"

INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
nonce=$(sed -n 's/.*hwtest\.nonce=\([0-9a-f]*\).*/\1/p' /proc/cmdline)
fail() {{
  echo "initramfs: $*"
  echo "{exit_mark} $nonce 1" >/dev/ttyS1
  poweroff -f
}}
for module in {modules}; do
  insmod /lib/modules/hwtest/$module.ko || fail "insmod $module failed"
done
for i in $(seq 200); do [ -b /dev/vda ] && break; usleep 50000; done
mkdir -p /lower /rw /newroot
mount -t ext4 -o ro /dev/vda /lower || fail "cannot mount the image"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot \
  || fail "cannot lay the overlay"
cp -a /hwtest /newroot/hwtest
units=/newroot/etc/systemd/system
cp /hwtest/hwtest.service $units/hwtest.service
mkdir -p $units/multi-user.target.wants
ln -s ../hwtest.service $units/multi-user.target.wants/hwtest.service
# Nobody logs in: no login prompts on the console.
ln -sf /dev/null $units/serial-getty@ttyS0.service
ln -sf /dev/null $units/getty@tty1.service
mount --move /dev /newroot/dev
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
exec switch_root /newroot /sbin/init
"""

SCENARIO_UNIT = """[Unit]
Description=Halvern package scenarios
After=systemd-udevd.service systemd-journald.service

[Service]
Type=simple
ExecStart=/hwtest/run.sh
"""

# Runs in the machine under systemd. Its output goes to the second serial
# port, which only it writes to.
RUN_SCRIPT = r"""#!/bin/sh
exec >/dev/ttyS1 2>&1
nonce=$(sed -n 's/.*hwtest\.nonce=\([0-9a-f]*\).*/\1/p' /proc/cmdline)
mkdir -p /tmp/out
echo "=== systemd up, scenario starts $(cut -d' ' -f1 /proc/uptime) s after the kernel"
. /hwtest/env
export HWTEST_OUT=/tmp/out HWTEST_DEVICE=/hwtest/bin/uhid_device
export HWTEST_PACKAGE=/hwtest/{package} HWTEST_UPGRADE=/hwtest/{upgrade}
cd /tmp
timeout {scenario_timeout} /hwtest/bin/{scenario} --gtest_color=no \
  --gtest_output=xml:/tmp/out/{scenario}.xml </dev/null >/tmp/out/{scenario}.log 2>&1
rc=$?
echo $rc >/tmp/out/{scenario}.rc
cat /tmp/out/{scenario}.log
echo "=== scenario exit $rc at $(cut -d' ' -f1 /proc/uptime) s"
systemd-analyze >/tmp/out/systemd-analyze.txt 2>&1
journalctl --boot --no-pager --output short-precise >/tmp/out/journal.txt 2>&1
echo {begin}
tar -C /tmp/out -cf - . | gzip -c | base64
echo {end}
echo "{exit_mark} $nonce $rc"
systemctl poweroff --force --force
"""


# ---------------------------------------------------------------------------
# The packages


def build_package(package_dir: Path, source_dir: Path) -> None:
    """Brings the package build up to date and packs it again."""
    if not (package_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "--preset", "package"], cwd=source_dir, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(package_dir), "-j", "2"], check=True, stdout=subprocess.DEVNULL)
    for old in package_dir.glob("halvern_*.deb"):
        old.unlink()
    subprocess.run(["cpack", "-G", "DEB"], cwd=package_dir, check=True, stdout=subprocess.DEVNULL)


def find_package(package_dir: Path) -> Path:
    debs = sorted(package_dir.glob("halvern_*.deb"), key=lambda p: p.stat().st_mtime)
    if not debs:
        raise FileNotFoundError(f"no halvern_*.deb in {package_dir}")
    return debs[-1]


def deb_field(deb: Path, field: str) -> str:
    return subprocess.run(["dpkg-deb", "--field", str(deb), field], capture_output=True, text=True,
                          check=True).stdout.strip()


def make_upgrade(deb: Path, work: Path) -> Path:
    """The same package with a higher version."""
    tree = work / "upgrade-tree"
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["dpkg-deb", "--raw-extract", str(deb), str(tree)], check=True)
    control = tree / "DEBIAN" / "control"
    version = deb_field(deb, "Version")
    text = re.sub(r"(?m)^Version: .*$", f"Version: {version}{UPGRADE_SUFFIX}", control.read_text())
    control.write_text(text)
    out = work / deb.name.replace(f"_{version}_", f"_{version}{UPGRADE_SUFFIX}_")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", str(tree), str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return out


def dependency_names(deb: Path) -> list[str]:
    """The packages the .deb depends on (first of each alternative)."""
    names = []
    for clause in deb_field(deb, "Depends").split(","):
        name = clause.split("|")[0].strip().split(" ")[0].split("(")[0].split(":")[0]
        if name:
            names.append(name)
    return names


# ---------------------------------------------------------------------------
# The image


def as_root() -> list[str]:
    """The prefix that runs a command as root: none for root, else sudo
    without a password prompt."""
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    raise RuntimeError("making the machine's image needs root (or sudo without a password): "
                       "mmdebstrap installs packages as root and the image keeps their owners")


def image_for(cache: Path, packages: list[str]) -> Path:
    """The cached ext4 image with these packages; made on first use."""
    key = json.dumps([IMAGE_RECIPE, SUITE, sorted(set(packages))]).encode()
    image = cache / f"systemd-{SUITE}-{hashlib.sha256(key).hexdigest()[:16]}.ext4"
    if image.exists():
        return image
    if shutil.which("mmdebstrap") is None:
        raise RuntimeError("mmdebstrap is needed to make the machine's image (Debian package mmdebstrap)")
    root_prefix = as_root()
    for stale in cache.glob(f"systemd-{SUITE}-*.ext4"):
        stale.unlink()
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(dir=cache))
    try:
        root = scratch / "root"
        subprocess.run([*root_prefix, "mmdebstrap", "--quiet", "--variant=apt", "--aptopt=Acquire::Retries \"3\"",
                        "--include=" + ",".join(sorted(set(packages))), SUITE, str(root)], check=True)
        # Made by us, filled by mke2fs: ours, whoever runs mke2fs.
        partial = scratch / "image.ext4"
        partial.touch()
        subprocess.run([*root_prefix, "mke2fs", "-q", "-t", "ext4", "-L", "hwroot", "-d", str(root), "-F",
                        str(partial), IMAGE_SIZE], check=True)
        partial.rename(image)
    finally:
        subprocess.run([*root_prefix, "rm", "-rf", "--one-file-system", str(scratch)], check=False)
    log(f"image {image.name} made in {time.monotonic() - started:.0f} s")
    return image


# ---------------------------------------------------------------------------
# The initramfs


def module_path(kernel_root: Path, name: str) -> Path:
    for file_name in {name, name.replace("_", "-")}:
        for suffix in (".ko", ".ko.xz"):
            found = sorted(kernel_root.glob(f"lib/modules/*/kernel/**/{file_name}{suffix}"))
            if found:
                return found[0]
    raise KernelUnavailable(f"module {name} not found below {kernel_root}/lib/modules")


def read_module(kernel_root: Path, name: str) -> bytes:
    path = module_path(kernel_root, name)
    if path.suffix == ".xz":
        return lzma.decompress(path.read_bytes())
    return path.read_bytes()


def module_depends(code: bytes) -> list[str]:
    """The modules a module needs, from its modinfo "depends=" entry."""
    match = re.search(rb"(?:^|\0)depends=([^\0]*)", code)
    return [name for name in (match.group(1).decode().split(",") if match else []) if name]


def modules_in_load_order(kernel_root: Path, wanted: list[str]) -> list[tuple[str, bytes]]:
    """`wanted` and what they need, each after the modules it needs."""
    ordered: list[tuple[str, bytes]] = []
    seen: set[str] = set()

    def visit(name: str) -> None:
        if name in seen:
            return
        seen.add(name)
        code = read_module(kernel_root, name)
        for needed in module_depends(code):
            visit(needed)
        ordered.append((name, code))

    for name in wanted:
        visit(name)
    return ordered


def build_initramfs(kernel_root: Path, files: dict[str, tuple[bytes, int]], out: Path) -> int:
    image = Initramfs()
    for directory in ("/dev", "/proc", "/sys", "/hwtest/bin"):
        image.add_dir(directory)
    busybox = Path("/bin/busybox")
    if not busybox.exists():
        raise RuntimeError("a static /bin/busybox is needed (Debian package busybox-static)")
    image.add_host_file(busybox, "/bin/busybox")
    modules = modules_in_load_order(kernel_root, MODULES)
    for name, code in modules:
        image.add_file(f"/lib/modules/hwtest/{name}.ko", code, 0o644)
    for path, (data, mode) in files.items():
        image.add_file(path, data, mode)
    image.add_file("/init", INIT_SCRIPT.format(exit_mark=EXIT_MARK,
                                              modules=" ".join(name for name, _ in modules)).encode())
    return image.write(out)


# ---------------------------------------------------------------------------
# The machine


def run_machine(kernel: Path, initrd: Path, image: Path, results: Path, nonce: str,
                timeout: float) -> bool:
    append = f"console=ttyS0 panic=-1 rdinit=/init quiet hwtest.nonce={nonce}"
    command = ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-cpu", "max",
               "-m", "1024", "-smp", "1", "-nodefaults", "-no-user-config",
               "-display", "none", "-serial", "stdio", "-serial", f"file:{results}", "-no-reboot",
               "-drive", f"file={image},if=virtio,format=raw,readonly=on",
               "-kernel", str(kernel), "-initrd", str(initrd), "-append", append]
    try:
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        log(f"the machine did not finish within {timeout:.0f} s and was stopped")
        return False
    return completed.returncode == 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", type=Path, required=True, help="where the kernel and the image are kept")
    parser.add_argument("--work", type=Path, required=True, help="initramfs, packages and guest artifacts")
    parser.add_argument("--device", type=Path, required=True, help="the uhid device program")
    parser.add_argument("--scenario", type=Path, required=True, help="the scenario binary")
    parser.add_argument("--package-dir", type=Path, required=True, help="the package preset's build directory")
    parser.add_argument("--source-dir", type=Path, help="the source tree, to configure --package-dir")
    parser.add_argument("--build", action="store_true",
                        help="bring --package-dir up to date and pack it before the test")
    parser.add_argument("--timeout", type=float, default=480.0, help="seconds for the machine")
    parser.add_argument("--scenario-timeout", type=int, default=300, help="seconds for the scenario binary")
    args = parser.parse_args()

    missing = [str(p) for p in (args.device, args.scenario) if not p.is_file()]
    if missing:
        log(f"missing (not built?): {', '.join(missing)}")
        return 1
    if shutil.which("qemu-system-x86_64") is None:
        return skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    started = time.monotonic()
    cache = args.cache.resolve()
    cache.mkdir(parents=True, exist_ok=True)
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    try:
        if args.build:
            build_package(args.package_dir.resolve(), (args.source_dir or Path.cwd()).resolve())
        deb = find_package(args.package_dir.resolve())
        upgrade = make_upgrade(deb, work)
        kernel_root = fetch_kernel(cache)
        vmlinuz = find_vmlinuz(kernel_root)
        image = image_for(cache, IMAGE_PACKAGES + dependency_names(deb))
    except (KernelUnavailable, RuntimeError, FileNotFoundError, subprocess.CalledProcessError) as error:
        log(f"cannot prepare the machine: {error}")
        return 1
    log(f"testing {deb.name}, upgrade {upgrade.name}, image {image.name}")

    run_script = RUN_SCRIPT.format(package=deb.name, upgrade=upgrade.name, scenario=args.scenario.name,
                                   scenario_timeout=args.scenario_timeout, begin=BEGIN_MARK, end=END_MARK,
                                   exit_mark=EXIT_MARK)
    files = {
        f"/hwtest/bin/{args.scenario.name}": (args.scenario.read_bytes(), 0o755),
        "/hwtest/bin/uhid_device": (args.device.read_bytes(), 0o755),
        f"/hwtest/{deb.name}": (deb.read_bytes(), 0o644),
        f"/hwtest/{upgrade.name}": (upgrade.read_bytes(), 0o644),
        "/hwtest/run.sh": (run_script.encode(), 0o755),
        "/hwtest/hwtest.service": (SCENARIO_UNIT.encode(), 0o644),
        "/hwtest/env": (forwarded_environment(), 0o644),
    }
    initrd = work / "initramfs.cpio"
    size = build_initramfs(kernel_root, files, initrd)
    log(f"initramfs {size / 1e6:.1f} MB, kernel {vmlinuz.name}, prepared in {time.monotonic() - started:.1f} s")

    nonce = secrets.token_hex(16)
    results = work / "serial.txt"
    results.unlink(missing_ok=True)
    booted = time.monotonic()
    finished = run_machine(vmlinuz, initrd, image, results, nonce, args.timeout)
    log(f"machine ran {time.monotonic() - booted:.1f} s")

    reader = ConsoleReader(nonce)
    if results.exists():
        for line in results.read_text(errors="replace").splitlines():
            reader.feed(line)
    out = work / "out"
    unpack_artifacts(reader, out)
    log(f"guest artifacts in {out}")
    for summary in ("plug-to-set.txt", "systemd-analyze.txt"):
        if (out / summary).exists():
            log(f"{summary}: {(out / summary).read_text().strip()}")
    if not finished or reader.exit_code is None:
        log("no exit line with this run's nonce came from the machine")
        return 1
    return 0 if reader.exit_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
