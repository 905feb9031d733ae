#!/usr/bin/env bash
# The Run value as another reader sees it: run_value_test's round trip, then a value it leaves
# behind read with Wine's own reg tool, and gone for it once removed.
#   check_run_value.sh WINE RUN_VALUE_TEST_EXE
set -uo pipefail
wine=$1 exe=$2
passed=0 failed=0
ok() { echo "ok   - $*"; passed=$((passed + 1)); }
fail() { echo "FAIL - $*"; failed=$((failed + 1)); }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
name="VARO Printer check $$"

# run EXPECTATION ARGS...: runs the program and judges it by its closing line.
run() {
    local what=$1 output
    shift
    output=$("$wine" "$exe" "$@" 2>/dev/null | tr -d '\r')
    echo "$output"
    if grep -qE '^[0-9]+ passed, 0 failed' <<<"$output"; then ok "$what"; else fail "$what"; fi
}

run "the round trip passes" 
run "a value is left for reg" --keep "$name"
query=$("$wine" reg query "$key" /v "$name" 2>/dev/null | tr -d '\r')
if grep -qF '"C:\Program Files\VARO Printer\varo-printer.exe" --started-at-login' <<<"$query" &&
    grep -qF "REG_SZ" <<<"$query"; then
    ok "reg reads the value as a string with the quoted path and the argument"
else
    fail "reg does not read the value as written: $query"
fi
run "the value is removed" --remove "$name"
if "$wine" reg query "$key" /v "$name" >/dev/null 2>&1; then
    fail "reg still finds the removed value"
else
    ok "reg finds no value once removed"
fi

echo "$passed passed, $failed failed"
((failed == 0))
