#!/usr/bin/env python3
"""Installs the built program into a staging folder, as `cmake --install` does for a package,
and checks what lands where the desktop looks: the program, a launcher that
desktop-file-validate accepts, the icon as SVG and at each PNG size, each really that size, the
translation catalogues, the same as the ones built into the program, the autostart entry for
every user's session, the example policy, the copyright file, the changelog and the manual page.

With --deb, builds the Debian package instead and checks the same list inside it, that its
dependencies were read from the program, that the autostart entry is a conffile, and that
Debian's own check, lintian, finds no error and no warning in it.
"""
import gzip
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
AUTOSTART = "etc/xdg/autostart/varo-printer.desktop"
EXAMPLE_POLICY = "usr/share/doc/varo-printer/examples/varo-printer.policy"
POLICY_KEYS = ["printer", "margin_top", "margin_bottom", "margin_left", "margin_right", "scale",
               "delay", "report_type", "language", "desktop_notifications",
               "start_with_session", "missed_reports"]
EXPECTED = sorted(
    ["usr/bin/varo-printer",
     "usr/share/applications/varo-printer.desktop",
     "usr/share/icons/hicolor/scalable/apps/varo-printer.svg",
     AUTOSTART,
     EXAMPLE_POLICY,
     "usr/share/doc/varo-printer/copyright",
     "usr/share/doc/varo-printer/changelog.Debian.gz",
     "usr/share/man/man1/varo-printer.1.gz"]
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
    check_autostart(os.path.join(root, AUTOSTART))
    check_example_policy(os.path.join(root, EXAMPLE_POLICY))
    for document in ["usr/share/doc/varo-printer/changelog.Debian.gz",
                     "usr/share/man/man1/varo-printer.1.gz"]:
        with gzip.open(os.path.join(root, document), "rt", encoding="utf-8") as text:
            if "varo-printer" not in text.read():
                fail(f"{document} does not name the program")


def check_autostart(path):
    """The system-wide entry starts the program hidden in the tray, and is one a user's own
    entry can switch off: nothing in it is Hidden already."""
    checked = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    if checked.returncode != 0 or checked.stdout.strip():
        fail(f"desktop-file-validate on the autostart entry: {checked.stdout}{checked.stderr}")
    entry = open(path, encoding="utf-8").read().splitlines()
    if "Exec=varo-printer --started-at-login" not in entry:
        fail("the autostart entry does not start the program for the tray")
    if any(line.startswith("Hidden=") for line in entry):
        fail("the autostart entry hides itself")


def check_example_policy(path):
    """The example is the commented file of the source tree, and sets every key once."""
    shipped = os.path.join(SOURCE, "packaging/varo-printer.policy")
    if open(path, "rb").read() != open(shipped, "rb").read():
        fail("the installed example policy is not the one in packaging/")
    keys = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith(("#", ";", "[")):
            keys.append(line.split("=", 1)[0].strip())
    if sorted(keys) != sorted(POLICY_KEYS):
        fail(f"the example policy sets {sorted(keys)}, not every key once")
    if not any(line.startswith("#") for line in open(path, encoding="utf-8")):
        fail("the example policy has no comments")


def check_lintian(deb):
    """Debian's own check of the package: informational notes are fine, an error or a warning
    is not."""
    checked = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True,
                             text=True)
    print("lintian:", checked.stdout.strip() or "clean")
    found = [line for line in checked.stdout.splitlines() if line.startswith(("E:", "W:"))]
    if found or checked.returncode not in (0, 1):
        fail("lintian:\n  " + "\n  ".join(found or [checked.stderr.strip()]))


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
    control = os.path.join(work, "control")
    subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
    conffiles = open(os.path.join(control, "conffiles")).read().split()
    if conffiles != ["/" + AUTOSTART]:
        fail(f"the conffiles are {conffiles}, not the autostart entry")
    check_lintian(deb)


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        if "--deb" in sys.argv:
            if not shutil.which("dpkg-shlibdeps"):
                fail("dpkg-shlibdeps is missing: install dpkg-dev")
            if not shutil.which("lintian"):
                fail("lintian is missing: install lintian (scripts/setup does)")
            check_deb(build, work)
        else:
            check_install(build, work)
    print("ok")


if __name__ == "__main__":
    main()
