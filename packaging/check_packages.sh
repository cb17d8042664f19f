#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packaging/check_packages.sh BUILD_DIR
#
# Builds the Debian packages of BUILD_DIR (cpack) and checks them as a distribution would:
#  - lintian reports no error and no warning on either (overrides only where
#    packaging/debian/uafwtool.lintian-overrides says why);
#  - hardening-check passes on the packaged program and window module;
#  - the command-line package depends on no Qt library, the window package on uafwtool;
#  - both install into a scratch root (dpkg --root), the installed program writes a virtual chip;
#    without uafwtool-gui, asking for the window names that package; removing and purging them
#    leaves nothing of theirs behind.
# The packages stay in BUILD_DIR/packages.
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
out="$build/packages"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/uafw-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --build "$build" -j2 --target uafwtool
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out") > "$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
cli=$(ls "$out"/uafwtool_*.deb)
gui=$(ls "$out"/uafwtool-gui_*.deb 2>/dev/null || true)
debs=("$cli")
[ -z "$gui" ] || debs+=("$gui")
echo "packages: ${debs[*]}"

# lintian: every tag it reports is shown; an error or a warning fails.
lintian --display-info --pedantic "${debs[@]}" > "$scratch/lintian.txt" 2>&1 || true
cat "$scratch/lintian.txt"
! grep -qE "^[EW]: " "$scratch/lintian.txt" || fail "lintian reports errors or warnings"
grep -qE "^(internal error|.*Traceback)" "$scratch/lintian.txt" && fail "lintian did not run" || true

# The packaged files: hardening flags (stripped files keep what hardening-check reads). Control-flow
# protection is not asked for: Debian 12's C library start files (crt1.o, crti.o) carry no IBT or
# shadow-stack mark, so no program or module linked on Debian 12 has it.
dpkg-deb -x "$cli" "$scratch/cli"
hardening-check --nocfprotection "$scratch/cli/usr/bin/uafwtool"
if [ -n "$gui" ]; then
    dpkg-deb -x "$gui" "$scratch/gui"
    # The module's only fortifiable libc call is the memcpy inlined into a std::string made from
    # a Qt string, whose destination size the compiler cannot know; there is nothing to fortify.
    hardening-check --nocfprotection --nofortify "$scratch/gui/usr/lib/uafwtool/uafw-window.so"
fi
for f in "$scratch"/cli/usr/bin/uafwtool "$scratch"/gui/usr/lib/uafwtool/uafw-window.so; do
    [ -e "$f" ] || continue
    ! readelf -S "$f" | grep -q "\.comment" || fail "$f keeps its .comment section"
done

# Dependencies: no Qt for the command line; the window needs the program of the same version.
depends=$(dpkg-deb -f "$cli" Depends)
echo "uafwtool depends: $depends"
! grep -qi "qt" <<< "$depends" || fail "the command-line package depends on Qt"
if [ -n "$gui" ]; then
    version=$(dpkg-deb -f "$cli" Version)
    dpkg-deb -f "$gui" Depends | grep -q "uafwtool (= $version)" || fail "uafwtool-gui misses uafwtool"
    dpkg-deb -f "$gui" Depends | grep -qi "libqt6widgets" || fail "uafwtool-gui misses Qt"
fi

# Installed into a scratch root; the maintainer scripts run outside it (DPKG_ROOT set, so the
# running system's udev is left alone).
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root() { dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null "$@"; }
dpkg_root -i "${debs[@]}" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
[ -x "$root/usr/bin/uafwtool" ] || fail "no installed program"
[ -f "$root/usr/share/man/man1/uafwtool.1.gz" ] || fail "no manual page"
[ -f "$root/usr/lib/udev/rules.d/70-uafwtool.rules" ] || fail "no udev rule"
image="$build/resources/BINARY/3023.bin"
mkdir -p "$scratch/chip" "$scratch/result"
printf '[chip]\ntype = KSC7050\nreenum_ms = 20\n' > "$scratch/chip/chip.ini"
(cd "$scratch" && env -u LD_PRELOAD UAFW_SIM="$scratch/chip" UAFW_RESULT_DIR="$scratch/result" \
    "$root/usr/bin/uafwtool" -f -write "$image") > "$scratch/write.out" 2>&1 ||
    { cat "$scratch/write.out" >&2; fail "the installed program failed"; }
cmp -s -n "$(stat -c %s "$image")" "$scratch/chip/spi.bin" "$image" || fail "image not in the flash"
if [ -n "$gui" ]; then
    ! ldd "$root/usr/lib/uafwtool/uafw-window.so" | grep -q "not found" || fail "module misses libraries"
    dpkg_root --purge uafwtool-gui > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "purge gui"; }
fi
# The command-line package alone: asking for the window names the package that brings it.
status=0
(cd "$scratch" && env -u LD_PRELOAD QT_QPA_PLATFORM=offscreen UAFW_RESULT_DIR="$scratch/result" \
    "$root/usr/bin/uafwtool") > "$scratch/window.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$scratch/window.out" >&2; fail "window without uafwtool-gui exited $status"; }
grep -q "install the package uafwtool-gui" "$scratch/window.out" ||
    { cat "$scratch/window.out" >&2; fail "no word of uafwtool-gui"; }
dpkg_root --purge uafwtool > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "purge"; }
left=$(cd "$root" && find . -mindepth 1 \( -path ./var -o -path ./var/lib -o -path ./var/lib/dpkg \
       -o -path './var/lib/dpkg/*' \) -prune -o -print)
[ -z "$left" ] || fail "left behind after purge: $left"
! ls "$root"/var/lib/dpkg/info/uafwtool* >/dev/null 2>&1 || fail "dpkg still holds uafwtool files"
echo "packages: pass (lintian clean, hardened, no Qt for the command line, install/run/purge)"
