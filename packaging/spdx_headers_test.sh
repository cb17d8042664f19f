#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packaging/spdx_headers_test.sh: tools/spdx-headers on a scratch tree. Every kind of source file
# gets the licence line first (a script right after its "#!" line), other files are left alone,
# a second run changes nothing, and --check fails before and passes after.
set -euo pipefail
tool="$(cd "$(dirname "$0")/.." && pwd)/tools/spdx-headers"
tree=$(mktemp -d "${TMPDIR:-/tmp}/uafw-spdx.XXXXXX")
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$tree/src" "$tree/cmake" "$tree/tools"
printf '#pragma once\nint f();\n' > "$tree/src/a.h"
printf '#include "a.h"\nint f() { return 1; }\n' > "$tree/src/a.cpp"
printf 'int g(void);\n' > "$tree/src/b.c"
printf '.section .rodata\n' > "$tree/src/c.S"
printf 'add_library(a a.cpp)\n' > "$tree/src/CMakeLists.txt"
printf 'set(X 1)\n' > "$tree/cmake/x.cmake"
printf '#!/usr/bin/env bash\necho hi\n' > "$tree/tools/run"
printf '#!/bin/sh\necho hi\n' > "$tree/tools/s.sh"
printf '// SPDX-License-Identifier: MIT\nint h();\n' > "$tree/src/done.h"
printf 'plain text\n' > "$tree/README.md"
printf '#!/usr/bin/env python3\nprint(1)\n' > "$tree/tools/gen.py"
chmod +x "$tree/tools/run" "$tree/tools/s.sh"

! "$tool" --check "$tree" > /dev/null 2>&1 || fail "--check passes a tree without the lines"
"$tool" "$tree" > /dev/null
expect() {  # expect FILE LINE-NUMBER TEXT
    [ "$(sed -n "$2p" "$tree/$1")" = "$3" ] || fail "$1 line $2 is '$(sed -n "$2p" "$tree/$1")'"
}
for f in src/a.h src/a.cpp src/b.c src/c.S; do expect "$f" 1 "// SPDX-License-Identifier: MIT"; done
for f in src/CMakeLists.txt cmake/x.cmake; do expect "$f" 1 "# SPDX-License-Identifier: MIT"; done
for f in tools/run tools/s.sh; do
    expect "$f" 2 "# SPDX-License-Identifier: MIT"
    [ -x "$tree/$f" ] || fail "$f lost its execute bit"
done
expect tools/run 1 "#!/usr/bin/env bash"
expect src/a.h 2 "#pragma once"
[ "$(grep -c SPDX "$tree/src/done.h")" -eq 1 ] || fail "done.h got a second line"
! grep -q SPDX "$tree/README.md" "$tree/tools/gen.py" || fail "a file that is no source got the line"
before=$(cd "$tree" && find . -type f -exec md5sum {} + | sort)
"$tool" "$tree" > /dev/null
after=$(cd "$tree" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "a second run changed files"
"$tool" --check "$tree" > /dev/null || fail "--check fails after the run"
echo "spdx-headers: pass"
