#!/usr/bin/env bash
# The crash records of crash_test, read from the Linux side as a symbol server would: each
# frame resolved with addr2line in the program's DWARF lines, and the module list's identity of
# the program compared with the CodeView record objdump reads from the file.
#   check_crash_records.sh WINE CRASH_TEST_EXE RECORD_FOLDER
set -uo pipefail
wine=$1 exe=$2 folder=$3
passed=0 failed=0
ok() { echo "ok   - $*"; passed=$((passed + 1)); }
fail() { echo "FAIL - $*"; failed=$((failed + 1)); }

mkdir -p "$folder"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
# Wine's debugger makes a crash end with status 0: the program's own lines tell.
# Windows programs end their lines with CR LF.
"$wine" "$exe" "Z:${folder//\//\\}" 2>/dev/null | tr -d '\r' >"$output"
cat "$output"
if grep -qE '^[0-9]+ passed, 0 failed' "$output"; then
    ok "crash_test's own checks passed"
else
    fail "crash_test's own checks did not all pass"
fi

image_base=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '$1 == "ImageBase" {print $2}')
codeview=$(x86_64-w64-mingw32-objdump -p "$exe" | grep -m1 'format RSDS signature')
signature=$(sed -n 's/.*signature \([0-9a-f]*\) age \([0-9]*\).*/\1/p' <<<"$codeview")
age=$(sed -n 's/.*signature \([0-9a-f]*\) age \([0-9]*\).*/\2/p' <<<"$codeview")
[[ -n $image_base && -n $signature ]] || fail "objdump -p shows no ImageBase or CodeView record"

# resolve RECORD INDEX: the function addr2line names for the record's frame INDEX. A frame past
# the first is a return address: the call before it is what ran.
resolve() {
    local record=$1 index=$2 frame base address
    frame=$(awk '$1 == "frame" {print $2}' "$record" | sed -n "$((index + 1))p")
    base=$(awk '$1 == "image" && $4 == "1" {print $2}' "$record")
    [[ -n $frame && -n $base ]] || return 1
    address=$((16#$frame - 16#$base + 16#$image_base - (index > 0 ? 1 : 0)))
    x86_64-w64-mingw32-addr2line -f -C -e "$exe" "$(printf '0x%x' "$address")" | head -n1
}

while read -r _ name path; do
    record=$folder/$(basename "${path//\\//}")
    if [[ ! -s $record ]]; then
        fail "$name: no record at $record"
        continue
    fi
    case $name in
    access-violation) expected=(writeThrough crashByWriting) ;;
    divide-by-zero) expected=(divideBy crashByDividing) ;;
    terminate) expected=(raise crashByThrowing) ;;
    *) expected=() ;;
    esac
    for index in "${!expected[@]}"; do
        function=$(resolve "$record" "$index")
        # DWARF names the function alone, or with its namespace and parameters.
        if [[ $function =~ ^(.*::)?${expected[$index]}(\(\))?$ ]]; then
            ok "$name: addr2line resolves frame $index to $function"
        else
            fail "$name: addr2line resolves frame $index to '$function', expected ${expected[$index]}()"
        fi
    done
    # The record keeps the GUID as stored (its first three fields little-endian), then the age.
    id=$(awk '$1 == "image" && $4 == "1" {print $5}' "$record")
    guid=${id:6:2}${id:4:2}${id:2:2}${id:0:2}${id:10:2}${id:8:2}${id:14:2}${id:12:2}${id:16:16}
    recorded_age=$((16#${id:38:2}${id:36:2}${id:34:2}${id:32:2}))
    if [[ $guid == "$signature" && $recorded_age == "$age" ]]; then
        ok "$name: the program's CodeView GUID $guid and age $age are what objdump reads"
    else
        fail "$name: the record names GUID $guid age $recorded_age, objdump $signature age $age"
    fi
done < <(grep '^record ' "$output")
grep -q '^record ' "$output" || fail "crash_test named no record"

echo "$passed passed, $failed failed"
((failed == 0))
