#!/usr/bin/env bash
# The Windows glue (src/platform/windows/*.cpp) cannot be built here: there is no Qt for MinGW.
# What can be checked is that it is C++ that compiles against Qt 6's headers, the agent's own
# and the Win32 core's, which include no Windows header: every file through g++ -fsyntax-only,
# with the agent's warnings as errors.
#   check_glue_syntax.sh SOURCE_DIR
set -uo pipefail
src=$1/src
qt=$(qtpaths6 --query QT_INSTALL_HEADERS) || {
    echo "FAIL - qtpaths6 is missing: install qt6-base-dev"
    exit 1
}
includes=(-I "$src" -I "$src/platform/windows/win32" -I "$qt")
for module in QtCore QtGui QtWidgets QtConcurrent QtNetwork QtPdf; do includes+=(-I "$qt/$module"); done
for folder in /usr/include/qcoro6 /usr/include/qcoro6/QCoro /usr/include/qcoro6/qcoro; do
    includes+=(-I "$folder")
done
passed=0 failed=0
for source in "$src"/platform/windows/*.cpp; do
    name=${source#"$src/"}
    if errors=$(g++ -std=c++20 -fsyntax-only -fPIC -DQT_NO_KEYWORDS -Wall -Wextra -Wpedantic \
        -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror "${includes[@]}" "$source" 2>&1); then
        echo "ok   - $name compiles against Qt's headers"
        passed=$((passed + 1))
    else
        echo "FAIL - $name:"
        echo "$errors" | head -n 20
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
((failed == 0 && passed > 0))
