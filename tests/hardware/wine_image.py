"""The wine tree for the test machine, as a read-only ext4 image kept in the
cache: the host's wine (Debian's wine64: the loader, the wine server, the
unix libraries, the Windows DLLs with their debug information stripped,
wine's data), the host libraries its unix parts load, and a wine prefix made
here. In the machine it is mounted at /wine (WINE_ROOT) and wine's folders
are linked to their places below /usr (guest_setup_lines).

The prefix's Windows files are links to wine's own DLLs (as wine loads them
when a file in the prefix is one of its builtins), so it is a few megabytes,
not the 700 that `wineboot` writes. Its registry turns off two parts of
wine's HID bus that the machine cannot use: the SDL bus (without libSDL2
the hidraw bus never starts) and input devices (a keyboard interface that
goes away crashes the bus's device thread).

Standard library only: this runs on the build machine's system python3.
"""
from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from vm_common import log, shared_libraries

WINE_LOADER = Path("/usr/lib/wine/wine64")
WINE_SERVER = Path("/usr/lib/wine/wineserver64")
WINE_LIB_DIR = Path("/usr/lib/x86_64-linux-gnu/wine")
WINE_UNIX_DIR = WINE_LIB_DIR / "x86_64-unix"
WINE_WINDOWS_DIR = WINE_LIB_DIR / "x86_64-windows"
WINE_DATA_DIR = Path("/usr/share/wine")
MINGW_STRIP = "x86_64-w64-mingw32-strip"
# Where the machine mounts the image.
WINE_ROOT = "/wine"
# The prefix's place in the image, and where the machine copies it (it must
# be writable and belong to the user that runs wine).
IMAGE_PREFIX = "prefix"
GUEST_PREFIX = "/tmp/wineprefix"
# The host libraries that wine's unix parts load.
IMAGE_LIBRARIES = "lib"
GUEST_LIBRARY_PATH = f"{WINE_UNIX_DIR}:{WINE_ROOT}/{IMAGE_LIBRARIES}"

WINEBUS_KEY = r"HKLM\System\CurrentControlSet\Services\winebus"
WINEBUS_VALUES = {"Enable SDL": 0, "DisableInput": 1}


class WineUnavailable(Exception):
    pass


def missing_tools() -> list[str]:
    """What the image needs from the host that is not there."""
    needed = [str(WINE_LOADER), str(WINE_SERVER), str(WINE_UNIX_DIR / "ntdll.so"),
              str(WINE_WINDOWS_DIR / "kernel32.dll")]
    missing = [path for path in needed if not Path(path).exists()]
    missing += [tool for tool in (MINGW_STRIP, "mke2fs") if shutil.which(tool) is None]
    return missing


def wine_version() -> str:
    result = subprocess.run([str(WINE_LOADER), "--version"], capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def image_key() -> str:
    """What the image is made of: wine's version, its files' sizes and times,
    and this program."""
    digest = hashlib.sha256(Path(__file__).read_bytes())
    digest.update(wine_version().encode())
    for folder in (WINE_UNIX_DIR, WINE_WINDOWS_DIR):
        for path in sorted(folder.iterdir()):
            info = path.stat()
            digest.update(f"{path.name} {info.st_size} {info.st_mtime_ns}\n".encode())
    return digest.hexdigest()[:16]


def copy_tree(source: Path, target: Path) -> None:
    shutil.copytree(source, target, symlinks=True, copy_function=shutil.copy2)


def strip_windows_files(folder: Path) -> None:
    """Debug information off every PE file (wine's DLLs carry it: 638 MB
    with, about 220 without)."""
    files = [path for path in folder.iterdir() if path.is_file() and not path.is_symlink()]

    def strip(path: Path) -> None:
        stat = path.stat()
        subprocess.run([MINGW_STRIP, "--strip-debug", str(path)], check=True, capture_output=True)
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))

    with ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(strip, files))


def unix_libraries() -> set[Path]:
    """The host libraries wine's loader, server and unix parts load (those
    that are on the host: the rest wine does without)."""
    environment_path = os.environ.get("LD_LIBRARY_PATH")
    os.environ["LD_LIBRARY_PATH"] = str(WINE_UNIX_DIR)
    try:
        found: set[Path] = set()
        for binary in [WINE_LOADER, WINE_SERVER, *sorted(WINE_UNIX_DIR.glob("*.so"))]:
            for library in shared_libraries(binary, allow_missing=True):
                if library.parent != WINE_UNIX_DIR:
                    found.add(library)
        return found
    finally:
        if environment_path is None:
            del os.environ["LD_LIBRARY_PATH"]
        else:
            os.environ["LD_LIBRARY_PATH"] = environment_path


def wine_environment(prefix: Path) -> dict[str, str]:
    return {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINESERVER": str(WINE_SERVER)}


def make_prefix(prefix: Path) -> None:
    """A new prefix with the HID bus's settings, its server ended (so that
    the registry is on disk)."""
    environment = wine_environment(prefix)
    commands = [[str(WINE_LOADER), "wineboot", "--init"]]
    for name, value in WINEBUS_VALUES.items():
        commands.append([str(WINE_LOADER), "reg", "add", WINEBUS_KEY, "/v", name, "/t", "REG_DWORD",
                         "/d", str(value), "/f"])
    for command in commands:
        result = subprocess.run(command, env=environment, capture_output=True, text=True)
        if result.returncode != 0:
            raise WineUnavailable(f"{' '.join(command)} failed: {result.stderr.strip()}")
    subprocess.run([str(WINE_SERVER), "--wait"], env=environment, check=True)


def link_builtin_copies(prefix: Path) -> int:
    """Replaces each file in the prefix that is a copy of one of wine's own
    files by a link to it; returns how many."""
    originals: dict[str, Path] = {}
    for folder in (WINE_WINDOWS_DIR, WINE_DATA_DIR / "nls"):
        for path in folder.iterdir():
            originals.setdefault(path.name, path)
    linked = 0
    for path in prefix.rglob("*"):
        original = originals.get(path.name)
        if original is None or path.is_symlink() or not path.is_file():
            continue
        if path.stat().st_size != original.stat().st_size or path.read_bytes() != original.read_bytes():
            continue
        path.unlink()
        path.symlink_to(original)
        linked += 1
    return linked


def build_tree(root: Path) -> None:
    for binary in (WINE_LOADER, WINE_SERVER):
        target = root / binary.relative_to("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(binary, target)
    copy_tree(WINE_UNIX_DIR, root / WINE_UNIX_DIR.relative_to("/"))
    copy_tree(WINE_WINDOWS_DIR, root / WINE_WINDOWS_DIR.relative_to("/"))
    strip_windows_files(root / WINE_WINDOWS_DIR.relative_to("/"))
    copy_tree(WINE_DATA_DIR, root / WINE_DATA_DIR.relative_to("/"))
    libraries = root / IMAGE_LIBRARIES
    libraries.mkdir()
    for library in sorted(unix_libraries()):
        shutil.copy2(library.resolve(), libraries / library.name)
    prefix = root / IMAGE_PREFIX
    make_prefix(prefix)
    linked = link_builtin_copies(prefix)
    log(f"wine prefix made, {linked} of its files linked to wine's own")


def wine_image(cache: Path) -> Path:
    """The cached image of the host's wine and a prefix; made on first use
    (about a minute) and again whenever wine or this program changes."""
    missing = missing_tools()
    if missing:
        raise WineUnavailable(f"missing on this machine: {', '.join(missing)}")
    image = cache / f"wine-{image_key()}.ext4"
    if image.exists():
        return image
    cache.mkdir(parents=True, exist_ok=True)
    for stale in cache.glob("wine-*.ext4"):
        stale.unlink()
    with tempfile.TemporaryDirectory(prefix="wine-image-", dir=cache) as scratch:
        root = Path(scratch) / "root"
        root.mkdir()
        build_tree(root)
        size_mb = sum(p.stat().st_size for p in root.rglob("*") if p.is_file() and not p.is_symlink()) / 1e6
        partial = Path(scratch) / "image.ext4"
        # Room for the file system's own blocks beside the files.
        subprocess.run(["mke2fs", "-q", "-t", "ext4", "-L", "hwwine", "-d", str(root), "-F",
                        str(partial), f"{int(size_mb * 1.15) + 64}M"], check=True)
        partial.rename(image)
    log(f"wine image {image.name} made ({wine_version()}, {size_mb:.0f} MB of files)")
    return image


def guest_setup_lines(user: str) -> str:
    """Shell lines for the machine's /init: mount the image (the first
    virtio disk), link wine's folders into place and copy the prefix for
    `user`. The script defines `fail MESSAGE`."""
    links = [WINE_LOADER.parent, WINE_LIB_DIR, WINE_DATA_DIR]
    link_lines = "\n".join(f"mkdir -p {path.parent} && ln -s {WINE_ROOT}{path} {path}" for path in links)
    return f"""for i in $(seq 100); do [ -b /dev/vda ] && break; usleep 50000; done
mkdir -p {WINE_ROOT}
mount -t ext4 -o ro /dev/vda {WINE_ROOT} || fail "cannot mount the wine image"
{link_lines}
cp -a {WINE_ROOT}/{IMAGE_PREFIX} {GUEST_PREFIX} || fail "cannot copy the wine prefix"
chown -hR {user} {GUEST_PREFIX}"""
