#!/usr/bin/env bash
# The agent's MSI, built from packaging/windows with msitools around a stand-in program (one
# of the Win32 core's test programs), checked with msiinfo, then installed and removed silently
# under Wine: the files and registry values arrive, and leave.
#   check_msi.sh WINE STAND_IN_EXE SOURCE_DIR
# Under Wine a shortcut carries no AppUserModelID (Wine's installer skips MsiShortcutProperty)
# and lands in the installing user's Start menu rather than the all-users one: the table is
# checked in the package, where Windows reads it.
set -uo pipefail
wine=$1 exe=$2 source=$3
passed=0 failed=0
ok() { echo "ok   - $*"; passed=$((passed + 1)); }
fail() { echo "FAIL - $*"; failed=$((failed + 1)); }
check() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then ok "$what"; else fail "$what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msi=$work/varo-printer.msi
templates=$source/packaging/windows
if ! bash "$templates/build-msi.sh" "$exe" "$msi" 1.6.2.22 >"$work/build.log" 2>&1; then
    fail "the MSI is built: $(tail -n 5 "$work/build.log")"
    echo "$passed passed, $failed failed"
    exit 1
fi
ok "the MSI is built"

table() { msiinfo export "$msi" "$1" | tr -d '\r'; }
has_row() { grep -qP "$2" <<<"$(table "$1")"; }
check "for 64-bit Windows" grep -q '^Template: x64;1033' <<<"$(msiinfo suminfo "$msi")"
# Word count 2: compressed, and elevated to install for the machine (8 would be per user).
check "compressed, installed for the machine" grep -q '^Source: 2 ' <<<"$(msiinfo suminfo "$msi")"
check "for every user (ALLUSERS=1)" has_row Property '^ALLUSERS\t1$'
check "no autostart unless asked (AUTOSTART=0)" has_row Property '^AUTOSTART\t0$'
check "the shortcut carries the AppUserModelID" \
    has_row MsiShortcutProperty '^\w+\tAgentShortcut\tSystem\.AppUserModel\.ID\tVARO\.Printer$'
check "the shortcut is in the Start menu and starts the program" \
    has_row Shortcut '^AgentShortcut\tProgramMenuFolder\t.*VARO Printer\t.*\[INSTALLDIR\]varo-printer\.exe'
check "the Run value only with AUTOSTART=1" has_row Component '^AutostartValue\t.*\tAUTOSTART = "1"\t'
check "the Run value starts it for the tray" \
    has_row Registry '^\w+\t2\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run\tVARO Printer\t"\[INSTALLDIR\]varo-printer\.exe" --started-at-login'
for file in 'varo-printer\.exe' 'varo-printer\.admx' 'varo-printer\.adml'; do
    check "the package holds $file" has_row File "\\t$file\\t"
done

drive=${WINEPREFIX:?WINEPREFIX must name the test prefix}/drive_c
installed="$drive/Program Files/VARO Printer/varo-printer.exe"
definitions="$drive/windows/PolicyDefinitions"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
shortcut() { find "$drive/users" "$drive/ProgramData" -name 'VARO Printer.lnk' 2>/dev/null | head -n 1; }
# Wine's reg says "Unable to find" on standard output, so only a query that succeeds counts.
run_value() {
    local found
    found=$("$wine" reg query "$run_key" /v "VARO Printer" 2>/dev/null) && tr -d '\r' <<<"$found"
}
msiexec() { (cd "$work" && "$wine" msiexec "$@" 2>/dev/null); }

# install PROPERTIES...: a silent installation, as a deployment tool runs it.
msiexec /i varo-printer.msi /qn AUTOSTART=1
check "installs silently" test -f "$installed"
check "the installed program runs" grep -qE '^[0-9]+ passed, 0 failed' <<<"$("$wine" "$installed" 2>/dev/null | tr -d '\r')"
check "the ADMX is in PolicyDefinitions" cmp "$definitions/varo-printer.admx" "$templates/varo-printer.admx"
for language in en-US ja-JP; do
    check "the $language ADML beside it" cmp "$definitions/$language/varo-printer.adml" "$templates/$language/varo-printer.adml"
done
link=$(shortcut)
check "a Start-menu shortcut" test -n "$link"
check "the shortcut names the program" grep -qa 'varo-printer.exe' "$link"
check "the all-users Run value, as asked" grep -qF '"C:\Program Files\VARO Printer\varo-printer.exe" --started-at-login' <<<"$(run_value)"

msiexec /x varo-printer.msi /qn
check "removes silently" test ! -e "$installed"
check "the program's folder goes" test ! -e "$drive/Program Files/VARO Printer"
check "the templates go" test ! -e "$definitions/varo-printer.admx" -a \
    ! -e "$definitions/en-US/varo-printer.adml" -a ! -e "$definitions/ja-JP/varo-printer.adml"
check "the shortcut goes" test -z "$(shortcut)"
check "the Run value goes" test -z "$(run_value)"
check "the agent's own key goes" bash -c "! '$wine' reg query 'HKLM\\Software\\VARO\\VARO Printer' >/dev/null 2>&1"

msiexec /i varo-printer.msi /qn
check "installed without AUTOSTART" test -f "$installed"
check "no Run value then" test -z "$(run_value)"
msiexec /x varo-printer.msi /qn
check "and removed again" test ! -e "$installed"

echo "$passed passed, $failed failed"
((failed == 0))
