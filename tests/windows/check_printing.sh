#!/usr/bin/env bash
# Printing through the spooler, judged by what reached the virtual printer: the queue is
# listed, and a portrait and a landscape page printed through GDI each arrive as a one-page A4
# PDF with the mark where the page's orientation puts it.
#   check_printing.sh WINE SPOOLER_TEST_EXE
# VARO_WIN32_QUEUE names the queue, VARO_WIN32_SPOOL the folder the virtual printer writes to
# (scripts/test-windows sets both).
set -uo pipefail
wine=$1 exe=$2
passed=0 failed=0
ok() { echo "ok   - $*"; passed=$((passed + 1)); }
fail() { echo "FAIL - $*"; failed=$((failed + 1)); }
finish() {
    echo "$passed passed, $failed failed"
    ((failed == 0))
    exit
}
if [[ -z ${VARO_WIN32_QUEUE:-} || ! -d ${VARO_WIN32_SPOOL:-} ]]; then
    fail "VARO_WIN32_QUEUE and VARO_WIN32_SPOOL are not set: run scripts/test-windows"
    finish
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run WHAT ARGS...: the program judged by its closing line; its output is kept in $work/output.
run() {
    local what=$1
    shift
    "$wine" "$exe" "$@" 2>/dev/null | tr -d '\r' >"$work/output"
    cat "$work/output"
    if grep -qE '^[0-9]+ passed, 0 failed' "$work/output"; then ok "$what"; else fail "$what"; fi
}

windows_path() { echo "Z:${1//\//\\}"; }

run "the spooler lists the queue" list "$VARO_WIN32_QUEUE"

for orientation in portrait landscape; do
    document=varo-win32-$orientation-$$
    run "a $orientation page is printed" print "$VARO_WIN32_QUEUE" "$orientation" "$document"
    pdf=
    for _ in $(seq 300); do
        pdf=$(find "$VARO_WIN32_SPOOL" -name "*$document*.pdf" -size +0 | head -n1)
        [[ -n $pdf ]] && break
        sleep 0.1
    done
    if [[ -z $pdf ]]; then
        fail "no PDF named for $document reached the printer within 30 s"
        ls -l "$VARO_WIN32_SPOOL"
        continue
    fi
    # The printer writes the file while it receives it.
    sleep 0.5
    info=$(pdfinfo "$pdf")
    pages=$(awk '/^Pages:/ {print $2}' <<<"$info")
    size=$(sed -n 's/^Page size: *//p' <<<"$info")
    rotation=$(awk '/^Page rot:/ {print $3}' <<<"$info")
    [[ $pages == 1 ]] && ok "$orientation: one page" || fail "$orientation: $pages pages"
    if [[ $size == *"(A4)"* ]]; then ok "$orientation: A4 ($size)"; else fail "$orientation: $size"; fi
    # Which way the sheet lies, and where the page's top went, the mark tells.
    pdftoppm -gray -r 30 -singlefile "$pdf" "$work/$orientation"
    run "$orientation: the mark is where the orientation puts it" mark "$(windows_path "$work/$orientation.pgm")" \
        "$orientation"
done
finish
