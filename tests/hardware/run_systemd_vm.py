#!/usr/bin/env python3
"""Tests the Debian packages in virtual machines that run systemd as PID 1.

Each machine is a minimal Debian 12 made with mmdebstrap (systemd, udev, kmod
and what the packages it installs depend on), kept in the cache as a
read-only ext4 image. At each run qemu (software emulation) boots Debian's
cloud kernel with a small busybox initramfs that loads the virtio and overlay
modules, lays a tmpfs over the image (so the image stays as it was made),
puts the kernel's HID modules where modprobe finds them (without loading
them: the machine boots with no HID module loaded, as one with no HID device
does), puts the scenario, the virtual clock and the packages in /hwtest and
hands over to systemd. A unit started with multi-user.target runs the
scenario binary with the machine's test filter:

- headless: an image made with halvern-sync installed alone, by apt with
  what it depends on from the archive, in a chroot (its postinst enables the
  service there, so systemd starts it at boot, with no HID module loaded).
  A clock plugged in after boot is set; then halvern-sync is upgraded (the
  same package with a higher version), removed, purged, and installed again
  with systemd running.
- upgrade: an image with the dependencies of both packages and of the
  packages they replace, built from git history with CPack, as they were
  made then (once, kept in the cache): the single halvern package of 1.0.0.1
  (commit SINGLE_PACKAGE_COMMIT) and the two packages of 1.0.0.2 (commit
  CPACK_PACKAGES_COMMIT). The single package is installed and sets a clock,
  then both new packages replace it; once they are purged, CPack's two are
  installed and set a clock, and the new ones replace them in turn.

What the scenario wrote comes back over the second serial port (a file on
this side): a base64 block and an exit line carrying a nonce given on the
kernel command line. The first serial port is the console, echoed here.

The packages under test are the newest halvern-sync_*.deb and halvern_*.deb
in --package-dir, after building them there with dpkg-buildpackage
(dist/build-debs.sh, --build).

Exit status: 0 when both machines' scenarios passed, 1 when one failed or a
machine did not finish, 77 (skip) when qemu is not installed.

Standard library only: this runs on the build machine's system python3.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
from vm_common import (EXIT_MARK, INIT_OPENING, READ_NONCE, SEND_RESULTS, ConsoleReader,  # noqa: E402
                       KernelUnavailable, busybox_initramfs, cannot_run, fetch_kernel, find_vmlinuz,
                       forwarded_environment, load_modules, log, module_path, modules_in_load_order, qemu_command,
                       unpack_artifacts)

SUITE = "bookworm"
# Bumped whenever the image's recipe below changes, so a cached image made
# by an older recipe is made again.
IMAGE_RECIPE = 3
# What the machine needs besides the packages' own dependencies: systemd as
# init, udev to apply the package's rule, kmod for modprobe (and depmod).
IMAGE_PACKAGES = ["systemd", "systemd-sysv", "udev", "kmod"]
IMAGE_SIZE = "1200M"
# Loaded by the initramfs: virtio-blk carries the image; overlay lays the
# writable tmpfs over it; systemd mounts autofs points. The modules they
# need come first.
MODULES = ["virtio_pci", "virtio_blk", "overlay", "autofs4"]
# Put into the machine's /lib/modules for modprobe, not loaded: hid (and
# with it the hidraw major number) comes only when something loads it.
ROOT_MODULES = ["hid", "uhid", "hid_generic"]
UPGRADE_SUFFIX = "+vmupgrade1"
# The last commit whose package was the single package halvern (window,
# halvern-sync, unit and rule together), which an upgrade replaces by two.
SINGLE_PACKAGE_COMMIT = "46027cb"
# The last commit whose two packages (1.0.0.2) CPack made, with maintainer
# scripts written by hand; debhelper's replace them.
CPACK_PACKAGES_COMMIT = "b27c2b0"

INIT_SCRIPT = r"""{opening}
fail() {{
  echo "initramfs: $*"
  echo "{exit_mark} $nonce 1" >/dev/ttyS1
  poweroff -f
}}
{load_modules}
for i in $(seq 200); do [ -b /dev/vda ] && break; usleep 50000; done
mkdir -p /lower /rw /newroot
mount -t ext4 -o ro /dev/vda /lower || fail "cannot mount the image"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot \
  || fail "cannot lay the overlay"
cp -a /hwtest /newroot/hwtest
# The HID modules where modprobe looks for them, indexed by the machine's
# own depmod; none of them is loaded.
mkdir -p /newroot/lib/modules
cp -a /lib/modules/{kernel_version} /newroot/lib/modules/ || fail "cannot copy the HID modules"
chroot /newroot /sbin/depmod -a {kernel_version} || fail "depmod failed"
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
{read_nonce}
mkdir -p /tmp/out
echo "=== systemd up, scenario starts $(cut -d' ' -f1 /proc/uptime) s after the kernel"
. /hwtest/env
export HWTEST_OUT=/tmp/out HWTEST_DEVICE=/hwtest/bin/uhid_device
{package_environment}
cd /tmp
timeout {scenario_timeout} /hwtest/bin/{scenario} --gtest_color=no --gtest_filter='{gtest_filter}' \
  --gtest_output=xml:/tmp/out/{scenario}.xml </dev/null >/tmp/out/{scenario}.log 2>&1
rc=$?
echo $rc >/tmp/out/{scenario}.rc
cat /tmp/out/{scenario}.log
echo "=== scenario exit $rc at $(cut -d' ' -f1 /proc/uptime) s"
systemd-analyze >/tmp/out/systemd-analyze.txt 2>&1
journalctl --boot --no-pager --output short-precise >/tmp/out/journal.txt 2>&1
{send_results}
send_results $rc
systemctl poweroff --force --force
"""


# ---------------------------------------------------------------------------
# The packages


def build_package(package_dir: Path, source_dir: Path) -> None:
    """Builds both packages of the source tree into package_dir with
    dpkg-buildpackage."""
    subprocess.run([str(source_dir / "dist" / "build-debs.sh"), str(package_dir)], check=True,
                   stdout=subprocess.DEVNULL)


def cpack_packages(tree: Path) -> Path:
    """Builds a source tree of CPack's time as it was built then: the package
    preset, then cpack -G DEB. Where the packages are."""
    package_dir = tree / "build" / "package"
    subprocess.run(["cmake", "--preset", "package"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(package_dir), "-j", str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cpack", "-G", "DEB"], cwd=package_dir, check=True, stdout=subprocess.DEVNULL)
    return package_dir


def find_package(package_dir: Path, name: str) -> Path:
    debs = sorted(package_dir.glob(f"{name}_*.deb"), key=lambda p: p.stat().st_mtime)
    if not debs:
        raise FileNotFoundError(f"no {name}_*.deb in {package_dir}")
    return debs[-1]


def history_packages(source_dir: Path, cache: Path, commit_name: str, names: list[str]) -> list[Path]:
    """The packages `names` of a commit, built from git history with CPack;
    made once, kept in the cache. Needs the commit in the source tree's git
    history."""
    commit = subprocess.run(["git", "-C", str(source_dir), "rev-parse", "--verify", f"{commit_name}^{{commit}}"],
                            capture_output=True, text=True)
    if commit.returncode != 0:
        raise RuntimeError(f"commit {commit_name} is not in the history of {source_dir} "
                           f"(a shallow clone?): {commit.stderr.strip()}")
    kept = cache / f"packages-{commit.stdout.strip()[:12]}"
    if all(list(kept.glob(f"{name}_*.deb")) for name in names):
        return [find_package(kept, name) for name in names]
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(dir=cache))
    try:
        tree = scratch / "src"
        tree.mkdir()
        archive = subprocess.Popen(["git", "-C", str(source_dir), "archive", "--format=tar",
                                    commit.stdout.strip()], stdout=subprocess.PIPE)
        with tarfile.open(fileobj=archive.stdout, mode="r|") as files:
            files.extractall(tree)
        if archive.wait() != 0:
            raise RuntimeError(f"git archive {commit_name} failed")
        built_dir = cpack_packages(tree)
        kept.mkdir(parents=True, exist_ok=True)
        for name in names:
            built = sorted(built_dir.glob(f"{name}_*.deb"))
            if len(built) != 1:
                raise RuntimeError(f"the build of {commit_name} made {len(built)} {name}_*.deb")
            shutil.move(str(built[0]), kept / built[0].name)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    log(f"packages of {commit_name} built in {time.monotonic() - started:.0f} s")
    return [find_package(kept, name) for name in names]


def deb_field(deb: Path, field_name: str) -> str:
    return subprocess.run(["dpkg-deb", "--field", str(deb), field_name], capture_output=True, text=True,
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
    """The packages the .deb depends on (first of each alternative), but
    our own, which the machine installs from /hwtest."""
    names = []
    for clause in deb_field(deb, "Depends").split(","):
        name = clause.split("|")[0].strip().split(" ")[0].split("(")[0].split(":")[0]
        if name and name not in ("halvern", "halvern-sync"):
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


def image_for(cache: Path, role: str, packages: list[str], debs: list[Path] | None = None) -> Path:
    """The cached ext4 image of a machine with these packages from Debian's
    archive and these package files, each with what it depends on, as apt
    resolves it; made on first use, in place of the one the machine had
    before. The package files' maintainer scripts run in a chroot, where
    systemd does not run."""
    debs = debs or []
    key = json.dumps([IMAGE_RECIPE, SUITE, sorted(set(packages)),
                      [hashlib.sha256(deb.read_bytes()).hexdigest() for deb in debs]]).encode()
    image = cache / f"systemd-{SUITE}-{role}-{hashlib.sha256(key).hexdigest()[:16]}.ext4"
    if image.exists():
        return image
    if shutil.which("mmdebstrap") is None:
        raise RuntimeError("mmdebstrap is needed to make the machine's image (Debian package mmdebstrap)")
    root_prefix = as_root()
    for stale in [*cache.glob(f"systemd-{SUITE}-{role}-*.ext4"), *cache.glob(f"systemd-{SUITE}-[0-9a-f]*.ext4")]:
        stale.unlink()
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(dir=cache))
    try:
        root = scratch / "root"
        # The hook makes the package files visible inside the chroot, where
        # dpkg reads them.
        local = [f"--include={deb.resolve()}" for deb in debs]
        if local:
            local.append("--hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount")
        subprocess.run([*root_prefix, "mmdebstrap", "--quiet", "--variant=apt", "--aptopt=Acquire::Retries \"3\"",
                        "--include=" + ",".join(sorted(set(packages))), *local, SUITE, str(root)], check=True)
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


def root_modules(kernel_root: Path) -> tuple[str, dict[str, bytes]]:
    """The kernel version and ROOT_MODULES with what they need, decompressed,
    by their path below /lib/modules/<version>."""
    found: dict[str, bytes] = {}
    version = ""
    for name, code in modules_in_load_order(kernel_root, ROOT_MODULES):
        path = module_path(kernel_root, name)
        relative = path.relative_to(kernel_root / "lib" / "modules")
        version = relative.parts[0]
        found["/".join(relative.parts[1:]).removesuffix(".xz")] = code
    # What depmod reads besides the modules: which ones are built in, and
    # their order.
    for index in ("modules.builtin", "modules.builtin.modinfo", "modules.order"):
        path = kernel_root / "lib" / "modules" / version / index
        if path.exists():
            found[index] = path.read_bytes()
    return version, found


def build_initramfs(kernel_root: Path, files: dict[str, tuple[bytes, int]], out: Path) -> int:
    image, modules = busybox_initramfs(kernel_root, ["/dev", "/proc", "/sys", "/hwtest/bin"], MODULES)
    kernel_version, for_modprobe = root_modules(kernel_root)
    for path, code in for_modprobe.items():
        image.add_file(f"/lib/modules/{kernel_version}/{path}", code, 0o644)
    for path, (data, mode) in files.items():
        image.add_file(path, data, mode)
    image.add_file("/init", INIT_SCRIPT.format(opening=INIT_OPENING, exit_mark=EXIT_MARK, kernel_version=kernel_version,
                                              load_modules=load_modules(modules)).encode())
    return image.write(out)


# ---------------------------------------------------------------------------
# The machine


@dataclass
class Machine:
    """One machine of the test: its image's packages, the packages it gets
    in /hwtest (by the environment variable that names each to the
    scenario) and the scenario's tests it runs."""
    role: str
    gtest_filter: str
    image_packages: list[str]
    packages: dict[str, Path] = field(default_factory=dict)
    # Package files installed into the image itself (by apt, with what they
    # depend on from the archive).
    image_debs: list[Path] = field(default_factory=list)


def run_machine(kernel: Path, initrd: Path, image: Path, results: Path, nonce: str,
                timeout: float) -> bool:
    # The second serial port carries the scenario's results into a file.
    command = qemu_command(kernel, initrd, nonce, ["-serial", f"file:{results}",
                                                   "-drive", f"file={image},if=virtio,format=raw,readonly=on"])
    try:
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        log(f"the machine did not finish within {timeout:.0f} s and was stopped")
        return False
    return completed.returncode == 0


def boot(machine: Machine, image: Path, kernel_root: Path, args: argparse.Namespace, work: Path) -> bool:
    """Boots one machine, runs its scenarios and brings their artifacts back
    to work/<role>/out. True when they passed."""
    started = time.monotonic()
    here = work / machine.role
    here.mkdir(parents=True, exist_ok=True)
    environment = " ".join(f"{name}=/hwtest/{deb.name}" for name, deb in machine.packages.items())
    run_script = RUN_SCRIPT.format(package_environment=f"export {environment}", scenario=args.scenario.name,
                                   gtest_filter=machine.gtest_filter, scenario_timeout=args.scenario_timeout,
                                   read_nonce=READ_NONCE, send_results=SEND_RESULTS)
    files = {
        f"/hwtest/bin/{args.scenario.name}": (args.scenario.read_bytes(), 0o755),
        "/hwtest/bin/uhid_device": (args.device.read_bytes(), 0o755),
        "/hwtest/run.sh": (run_script.encode(), 0o755),
        "/hwtest/hwtest.service": (SCENARIO_UNIT.encode(), 0o644),
        "/hwtest/env": (forwarded_environment(), 0o644),
    }
    for deb in machine.packages.values():
        files[f"/hwtest/{deb.name}"] = (deb.read_bytes(), 0o644)
    initrd = here / "initramfs.cpio"
    size = build_initramfs(kernel_root, files, initrd)
    vmlinuz = find_vmlinuz(kernel_root)
    log(f"{machine.role}: {', '.join(deb.name for deb in machine.packages.values())}; image {image.name}; "
        f"initramfs {size / 1e6:.1f} MB, prepared in {time.monotonic() - started:.1f} s")

    nonce = secrets.token_hex(16)
    results = here / "serial.txt"
    results.unlink(missing_ok=True)
    booted = time.monotonic()
    finished = run_machine(vmlinuz, initrd, image, results, nonce, args.timeout)
    log(f"{machine.role}: machine ran {time.monotonic() - booted:.1f} s")

    reader = ConsoleReader(nonce)
    if results.exists():
        for line in results.read_text(errors="replace").splitlines():
            reader.feed(line)
    out = here / "out"
    unpack_artifacts(reader, out)
    log(f"{machine.role}: guest artifacts in {out}")
    for summary in sorted(out.glob("*.txt")):
        if summary.name not in ("journal.txt",) and summary.stat().st_size < 4096:
            log(f"{machine.role}: {summary.name}: {summary.read_text().strip()}")
    if not finished or reader.exit_code is None:
        log(f"{machine.role}: no exit line with this run's nonce came from the machine")
        return False
    return reader.exit_code == 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", type=Path, required=True,
                        help="where the kernel, the images and the single package are kept")
    parser.add_argument("--work", type=Path, required=True, help="initramfs, packages and guest artifacts")
    parser.add_argument("--device", type=Path, required=True, help="the uhid device program")
    parser.add_argument("--scenario", type=Path, required=True, help="the scenario binary")
    parser.add_argument("--package-dir", type=Path, required=True,
                        help="where the packages under test are (and are built, with --build)")
    parser.add_argument("--source-dir", type=Path, required=True,
                        help="the source tree: to build the packages from, and its git history")
    parser.add_argument("--build", action="store_true",
                        help="build the packages into --package-dir with dpkg-buildpackage before the test")
    parser.add_argument("--timeout", type=float, default=480.0, help="seconds for each machine")
    parser.add_argument("--scenario-timeout", type=int, default=300, help="seconds for the scenario binary")
    parser.add_argument("--only", choices=["headless", "upgrade"], help="boot only this machine")
    args = parser.parse_args()

    refused = cannot_run([args.device, args.scenario])
    if refused is not None:
        return refused
    cache = args.cache.resolve()
    cache.mkdir(parents=True, exist_ok=True)
    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    source = args.source_dir.resolve()
    try:
        if args.build:
            build_package(args.package_dir.resolve(), source)
        sync = find_package(args.package_dir.resolve(), "halvern-sync")
        window = find_package(args.package_dir.resolve(), "halvern")
        machines = []
        if args.only in (None, "headless"):
            machines.append(Machine("headless", "HeadlessMachine.*:HeadlessMachineFaults.*", IMAGE_PACKAGES,
                                    {"HWTEST_SYNC_PACKAGE": sync,
                                     "HWTEST_SYNC_UPGRADE": make_upgrade(sync, work)},
                                    image_debs=[sync]))
        if args.only in (None, "upgrade"):
            [single] = history_packages(source, cache, SINGLE_PACKAGE_COMMIT, ["halvern"])
            cpack_sync, cpack_window = history_packages(source, cache, CPACK_PACKAGES_COMMIT,
                                                        ["halvern-sync", "halvern"])
            machines.append(Machine("upgrade", "UpgradeMachine.*",
                                    IMAGE_PACKAGES + [name for deb in (single, cpack_sync, cpack_window, sync, window)
                                                      for name in dependency_names(deb)],
                                    {"HWTEST_SINGLE_PACKAGE": single, "HWTEST_CPACK_SYNC_PACKAGE": cpack_sync,
                                     "HWTEST_CPACK_WINDOW_PACKAGE": cpack_window, "HWTEST_SYNC_PACKAGE": sync,
                                     "HWTEST_WINDOW_PACKAGE": window}))
        kernel_root = fetch_kernel(cache)
        images = {machine.role: image_for(cache, machine.role, machine.image_packages, machine.image_debs)
                  for machine in machines}
    except (KernelUnavailable, RuntimeError, FileNotFoundError, subprocess.CalledProcessError) as error:
        log(f"cannot prepare the machines: {error}")
        return 1
    passed = [boot(machine, images[machine.role], kernel_root, args, work) for machine in machines]
    for machine, ok in zip(machines, passed):
        log(f"{machine.role}: {'passed' if ok else 'FAILED'}")
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
