#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packaging/manpage_test.sh PROGRAM MANPAGE
#
# The manual page says what the program's --help says: every line of `PROGRAM --help` (its
# words, spacing and case aside, a heading's colon aside) is found in the page as man renders it.
set -euo pipefail
program=$1 page=$2
collapse() { tr -s ' \t\n' ' ' | tr '[:upper:]' '[:lower:]'; }
rendered=$(LC_ALL=C MANWIDTH=1000 man --nh --nj -l "$page" 2>/dev/null | col -b | collapse)
[ -n "$rendered" ] || { echo "FAIL: man renders nothing from $page" >&2; exit 1; }
missing=0
while IFS= read -r line; do
    text=$(printf '%s' "$line" | collapse | sed -e 's/^ //' -e 's/ $//' -e 's/:$//')
    [ -n "$text" ] || continue
    if [[ "$rendered" != *"$text"* ]]; then
        echo "FAIL: not in the manual page: $line" >&2
        missing=1
    fi
done < <(env UAFW_RESULT_DIR="${TMPDIR:-/tmp}" "$program" --help)
[ "$missing" -eq 0 ] || exit 1
echo "the manual page holds every line of --help"
