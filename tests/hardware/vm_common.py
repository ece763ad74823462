"""What the two machine runners share: run_vm_tests.py (the HID scenarios in
a busybox machine) and run_systemd_vm.py (the packages in Debian machines
that run systemd).

Both boot Debian's cloud kernel under qemu (software emulation) with an
initramfs made here, in memory: a static busybox and kernel modules, each
after the modules it needs. The guest sends what its scenarios wrote back as
a base64 block between two marks, and its exit status on a line that carries
a nonce given on the kernel command line, so that no earlier output can pass
for this run's.

Standard library only: this runs on the build machine's system python3.
"""
from __future__ import annotations

import base64
import fcntl
import io
import lzma
import os
import re
import shutil
import stat
import subprocess
import tarfile
from pathlib import Path

SKIP = 77
KERNEL_META_PACKAGE = "linux-image-cloud-amd64"
BUSYBOX = Path("/bin/busybox")
# Where the initramfs keeps the modules its init loads with insmod.
INSMOD_DIR = "/lib/modules/hwtest"

BEGIN_MARK = "HWTEST-ARTIFACTS-BEGIN"
END_MARK = "HWTEST-ARTIFACTS-END"
EXIT_MARK = "HWTEST-EXIT"

# Shell lines for the guest. The nonce from the kernel command line:
READ_NONCE = r"nonce=$(sed -n 's/.*hwtest\.nonce=\([0-9a-f]*\).*/\1/p' /proc/cmdline)"
# How an initramfs's /init begins: busybox's commands, /proc, /sys, /dev and
# the nonce.
INIT_OPENING = f"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
{READ_NONCE}"""
# send_results STATUS writes /tmp/out as the artifact block, then the exit
# line.
SEND_RESULTS = f"""send_results() {{
  echo {BEGIN_MARK}
  tar -C /tmp/out -cf - . | gzip -c | base64
  echo {END_MARK}
  echo "{EXIT_MARK} $nonce $1"
}}"""


def log(message: str) -> None:
    print(f"[hwtest] {message}", flush=True)


def skip(message: str) -> int:
    print(f"SKIP: {message}", flush=True)
    return SKIP


def cannot_run(inputs: list[Path]) -> int | None:
    """The exit status when no machine can run: 1 when an input file is
    missing, SKIP when qemu is not installed; None when one can."""
    missing = [str(p) for p in inputs if not p.is_file()]
    if missing:
        log(f"missing (not built?): {', '.join(missing)}")
        return 1
    if shutil.which("qemu-system-x86_64") is None:
        return skip("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    return None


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
    """Unpacked kernel package root in the cache; fetched on first use.
    Machines started together (CTest runs them in parallel) share the cache:
    one fetches, the others wait for it on the cache's lock."""
    root = cache / "kernel"
    if (root / ".complete").exists():
        return root
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / "kernel.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (root / ".complete").exists():
            return root
        return _fetch_kernel_into(cache, root)


def _fetch_kernel_into(cache: Path, root: Path) -> Path:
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


def module_path(kernel_root: Path, name: str) -> Path:
    """The module's file, by its name with "_" or "-" (the kernel takes
    both for one module)."""
    for file_name in {name, name.replace("_", "-")}:
        for suffix in (".ko", ".ko.xz"):
            found = sorted(kernel_root.glob(f"lib/modules/*/kernel/**/{file_name}{suffix}"))
            if found:
                return found[0]
    raise KernelUnavailable(f"module {name} not found below {kernel_root}/lib/modules")


def read_module(kernel_root: Path, name: str) -> bytes:
    """The module's object code, decompressed here so busybox's insmod takes it."""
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


def shared_libraries(binary: Path, allow_missing: bool = False) -> list[Path]:
    """What the dynamic loader maps for `binary`, as ldd resolves it; a
    library it cannot find is an error unless `allow_missing`."""
    result = subprocess.run(["ldd", str(binary)], capture_output=True, text=True)
    if result.returncode != 0:
        if "not a dynamic executable" in result.stdout + result.stderr:
            return []
        raise RuntimeError(f"ldd {binary} failed: {result.stderr.strip()}")
    libraries = []
    for line in result.stdout.splitlines():
        if "not found" in line:
            if allow_missing:
                continue
            raise RuntimeError(f"{binary}: {line.strip()}")
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            libraries.append(Path(match.group(1)))
    return libraries


def busybox_initramfs(kernel_root: Path, directories: list[str],
                      modules: list[str]) -> tuple[Initramfs, list[str]]:
    """An initramfs with these directories, a static busybox at /bin/busybox
    and `modules` with the modules they need, decompressed, in INSMOD_DIR as
    NAME.ko; with the modules' names in the order to load them."""
    image = Initramfs()
    for directory in directories:
        image.add_dir(directory)
    if not BUSYBOX.exists() or shared_libraries(BUSYBOX):
        raise RuntimeError(f"a static {BUSYBOX} is needed (Debian package busybox-static)")
    image.add_host_file(BUSYBOX, "/bin/busybox")
    ordered = modules_in_load_order(kernel_root, modules)
    for name, code in ordered:
        image.add_file(f"{INSMOD_DIR}/{name}.ko", code, 0o644)
    return image, [name for name, _ in ordered]


def load_modules(names: list[str]) -> str:
    """The shell lines that load these modules, in this order, from
    INSMOD_DIR; the script defines `fail MESSAGE` for a module that fails."""
    return (f"for module in {' '.join(names)}; do\n"
            f"  insmod {INSMOD_DIR}/$module.ko || fail \"insmod $module failed\"\n"
            "done")


def forwarded_environment() -> bytes:
    """Sanitizer and GoogleTest settings of the caller, for the scenarios."""
    lines = []
    for name, value in sorted(os.environ.items()):
        if re.fullmatch(r"(ASAN|UBSAN|LSAN|TSAN)_OPTIONS|GTEST_[A-Z_]+|HALVERN_BENCH_[A-Z_]+", name):
            quoted = "'" + value.replace("'", "'\\''") + "'"
            lines.append(f"export {name}={quoted}\n")
    return "".join(lines).encode()


# ---------------------------------------------------------------------------
# The machine


def qemu_command(kernel: Path, initrd: Path, nonce: str, devices: list[str], cpu: str = "max") -> list[str]:
    """qemu for one machine: one processor of the model `cpu`, 1 GiB, the
    console on the first serial port (this process's standard output), no
    reboot, and `devices` (further qemu options)."""
    append = f"console=ttyS0 panic=-1 rdinit=/init quiet hwtest.nonce={nonce}"
    return ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-cpu", cpu,
            "-m", "1024", "-smp", "1", "-nodefaults", "-no-user-config",
            "-display", "none", "-serial", "stdio", *devices, "-no-reboot",
            "-kernel", str(kernel), "-initrd", str(initrd), "-append", append]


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
