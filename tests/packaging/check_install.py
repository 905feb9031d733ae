#!/usr/bin/env python3
"""Installs the built program into a staging folder, as `cmake --install` does for a package,
and checks what lands where the desktop looks: the program, a launcher that
desktop-file-validate accepts, the icon as SVG and at each PNG size, each really that size, and
the translation catalogues, the same as the ones built into the program.

With --deb, builds the Debian package instead and checks the same list inside it, and that its
dependencies were read from the program.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PNG_SIZES = [16, 24, 32, 48, 64, 128, 256]
LOCALES = ["ja-JP", "en-US"]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXPECTED = sorted(
    ["usr/bin/varo-printer",
     "usr/share/applications/varo-printer.desktop",
     "usr/share/icons/hicolor/scalable/apps/varo-printer.svg"]
    + [f"usr/share/varo-printer/lang/{locale}.json" for locale in LOCALES]
    + [f"usr/share/icons/hicolor/{n}x{n}/apps/varo-printer.png" for n in PNG_SIZES])


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def check_tree(root):
    found = files_under(root)
    if found != EXPECTED:
        fail(f"installed files differ:\n  extra {sorted(set(found) - set(EXPECTED))}"
             f"\n  missing {sorted(set(EXPECTED) - set(found))}")
    program = os.path.join(root, "usr/bin/varo-printer")
    if not os.access(program, os.X_OK):
        fail("the program is not executable")
    desktop = os.path.join(root, "usr/share/applications/varo-printer.desktop")
    checked = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    if checked.returncode != 0 or checked.stdout.strip():
        fail(f"desktop-file-validate: {checked.stdout}{checked.stderr}")
    entry = open(desktop, encoding="utf-8").read().splitlines()
    for line in ["Exec=varo-printer", "Icon=varo-printer"]:
        if line not in entry:
            fail(f"the launcher lacks {line}")
    if not any(line.startswith("Comment[ja]=") for line in entry):
        fail("the launcher has no Japanese comment")
    for n in PNG_SIZES:
        size = png_size(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/varo-printer.png"))
        if size != (n, n):
            fail(f"the {n}x{n} icon is {size[0]}x{size[1]}")
    for locale in LOCALES:
        installed = os.path.join(root, f"usr/share/varo-printer/lang/{locale}.json")
        shipped = os.path.join(SOURCE, f"assets/lang/{locale}.json")
        if open(installed, "rb").read() != open(shipped, "rb").read():
            fail(f"the installed {locale} catalogue is not the one the program holds")
        json.load(open(installed, encoding="utf-8"))
    svg = open(os.path.join(root, "usr/share/icons/hicolor/scalable/apps/varo-printer.svg")).read()
    if "<svg" not in svg:
        fail("the scalable icon is no SVG")


def check_install(build, work):
    stage = os.path.join(work, "stage")
    env = dict(os.environ, DESTDIR=stage)
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    check_tree(stage)


def check_deb(build, work):
    subprocess.run(["cpack", "-G", "DEB", "-B", work], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    debs = [name for name in os.listdir(work) if name.endswith(".deb")]
    if len(debs) != 1:
        fail(f"expected one package, found {debs}")
    deb = os.path.join(work, debs[0])
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True)
    print(listing.stdout)
    unpacked = os.path.join(work, "unpacked")
    subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    check_tree(unpacked)
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True,
                             text=True).stdout
    print("Depends:", depends)
    # Read from the program by dpkg-shlibdeps, not written by hand: libcups2 exactly when the
    # program links libcups (a build without CUPS prints through Qt's print support).
    needed = subprocess.run(["readelf", "-d", os.path.join(unpacked, "usr/bin/varo-printer")],
                            check=True, capture_output=True, text=True).stdout
    links_cups = "libcups.so" in needed
    for library in ["libqt6widgets6", "libc6"] + (["libcups2"] if links_cups else []):
        if library not in depends:
            fail(f"the package does not depend on {library}")
    if not links_cups and "libcups2" in depends:
        fail("the package depends on libcups2, which the program does not link")


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        if "--deb" in sys.argv:
            if not shutil.which("dpkg-shlibdeps"):
                fail("dpkg-shlibdeps is missing: install dpkg-dev")
            check_deb(build, work)
        else:
            check_install(build, work)
    print("ok")


if __name__ == "__main__":
    main()
