#!/usr/bin/env bash
# Builds the agent's MSI with msitools (Debian's wixl and msibuild) from varo-printer.wxs, the
# Group Policy templates beside it and the program given.
#   build-msi.sh PROGRAM.exe OUTPUT.msi [VERSION]
# VERSION: four numbers; by default the project's version and build number from CMakeLists.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
output=$(realpath -m "$2")
root=$(cd "$here/../.." && pwd)
version=${3:-$(sed -n 's/^project(varo-printer VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt").$(
    sed -n 's/^set(VARO_BUILD_NUMBER "\([0-9]*\)".*/\1/p' "$root/CMakeLists.txt")}

# wixl takes each file from where it runs, by the name the source gives.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/varo-printer.wxs" "$here/varo-printer.admx" "$stage/"
for language in en-US ja-JP; do
    mkdir -p "$stage/$language"
    cp "$here/$language/varo-printer.adml" "$stage/$language/"
done
cp "$program" "$stage/varo-printer.exe"
(cd "$stage" && wixl -a x64 -D Version="$version" -o package.msi varo-printer.wxs)

# What wixl cannot write: the shortcut's AppUserModelID and the Run value's condition.
msibuild "$stage/package.msi" -i "$here/MsiShortcutProperty.idt"
msibuild "$stage/package.msi" \
    -q "UPDATE \`Component\` SET \`Condition\` = 'AUTOSTART = \"1\"' WHERE \`Component\` = 'AutostartValue'"
mv "$stage/package.msi" "$output"
