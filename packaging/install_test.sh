#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packaging/install_test.sh BUILD_DIR
#
# Installs the build into a scratch root with `cmake --install` (DESTDIR, prefix /usr), then
# builds the Debian packages with cpack (uafwtool, and uafwtool-gui when the window is built) and
# unpacks them into a second scratch root. Each time it checks that the program, the udev rule,
# the manual page, the README, the copyright file, the changelog and the window module with its
# desktop entry and icon are where Linux users expect them, and runs the installed program
# against a virtual chip: the write must pass and land in the chip's flash. The command-line
# package holds no part of the window and depends on no Qt; its maintainer script must reload
# udev.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/uafw-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
image="$build/resources/BINARY/3023.bin"
with_window=0
grep -q "^UAFW_WITH_WINDOW:BOOL=ON" "$build/CMakeCache.txt" && with_window=1

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_installed ROOT: the files of an install below /usr in ROOT.
expect_installed() {
    local root=$1
    [ -x "$root/usr/bin/uafwtool" ] || fail "no executable $root/usr/bin/uafwtool"
    cmp -s "$root/usr/lib/udev/rules.d/70-uafwtool.rules" \
        "$(dirname "$0")/udev/70-uafwtool.rules" || fail "udev rule missing in $root"
    local doc="$root/usr/share/doc/uafwtool"
    [ -s "$doc/README.md" ] || fail "README missing in $root"
    grep -q "^License: MIT" "$doc/copyright" || fail "no machine-readable copyright in $root"
    zcat "$doc/changelog.gz" | head -n 1 | grep -q "^uafwtool (" || fail "no changelog in $root"
    zcat "$root/usr/share/man/man1/uafwtool.1.gz" | grep -q "^\.SH ENVIRONMENT" ||
        fail "no manual page in $root"
    [ "$with_window" -eq 1 ] || return 0
    # The window module, where the program looks for it, with every library it needs found.
    local module="$root/usr/lib/uafwtool/uafw-window.so"
    [ -f "$module" ] || fail "no window module $module"
    ! ldd "$module" | grep -q "not found" || fail "the window module misses libraries"
    grep -q "^StartupWMClass=uafwtool$" "$root/usr/share/applications/uafwtool.desktop" ||
        fail "no desktop entry in $root"
    [ -s "$root/usr/share/icons/hicolor/scalable/apps/uafwtool.svg" ] || fail "no icon in $root"
    [ -s "$root/usr/share/doc/uafwtool-gui/copyright" ] || fail "no copyright of uafwtool-gui"
}

# write_chip ROOT NAME: the installed program writes the built-in image into a new virtual chip.
write_chip() {
    local root=$1 chip="$scratch/$2"
    mkdir -p "$chip" "$scratch/result-$2"
    printf '[chip]\ntype = KSC7050\nreenum_ms = 20\n' > "$chip/chip.ini"
    local status=0
    (cd "$scratch" && env -u LD_PRELOAD UAFW_SIM="$chip" UAFW_RESULT_DIR="$scratch/result-$2" \
        "$root/usr/bin/uafwtool" -f -write "$image") > "$scratch/$2.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/$2.out" >&2; fail "installed program exited $status"; }
    grep -q "Write fw pass!" "$scratch/$2.out" || fail "no pass on the console"
    cmp -s -n "$(stat -c %s "$image")" "$chip/spi.bin" "$image" || fail "image not in the flash"
    [ "$(tail -c 4 "$scratch/result-$2/Result.txt")" = "pass" ] || fail "Result.txt is no pass"
}

# 1. cmake --install into a scratch root.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr > "$scratch/install.log"
expect_installed "$scratch/root"
write_chip "$scratch/root" installed

# A local install (another prefix) puts the rule where udev reads local rules.
DESTDIR="$scratch/local" cmake --install "$build" --prefix /usr/local > /dev/null
[ -x "$scratch/local/usr/local/bin/uafwtool" ] || fail "no program below /usr/local"
[ -f "$scratch/local/etc/udev/rules.d/70-uafwtool.rules" ] || fail "local rule not in /etc"

# 2. The Debian packages, unpacked into a scratch root.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") \
    > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/uafwtool_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = "uafwtool" ] || fail "package name"
# The command-line package: nothing of the window, no Qt.
! dpkg-deb -c "$deb" | grep -q "uafw-window\|applications/\|icons/" || fail "window parts in uafwtool"
! dpkg-deb -f "$deb" Depends | grep -qi "qt" || fail "uafwtool depends on Qt"
dpkg-deb -x "$deb" "$scratch/debroot"
if [ "$with_window" -eq 1 ]; then
    gui=$(ls "$scratch"/pkg/uafwtool-gui_*.deb)
    [ "$(dpkg-deb -f "$gui" Package)" = "uafwtool-gui" ] || fail "window package name"
    dpkg-deb -x "$gui" "$scratch/debroot"
fi
expect_installed "$scratch/debroot"
dpkg-deb -e "$deb" "$scratch/control"
grep -q "udevadm control --reload-rules" "$scratch/control/postinst" || fail "postinst reloads no udev"
write_chip "$scratch/debroot" packaged
echo "install and package: pass"
