#!/usr/bin/env bash
# packaging/install_test.sh BUILD_DIR
#
# Installs the build into a scratch root with `cmake --install` (DESTDIR, prefix /usr), then
# builds the Debian package with cpack and unpacks it into a second scratch root. Each time it
# checks that the program, the udev rule and the README are where Linux users expect them, and
# runs the installed program against a virtual chip: the write must pass and land in the chip's
# flash. The package's maintainer script must reload udev.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/uafw-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
image="$build/resources/BINARY/3023.bin"

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_installed ROOT: the files of an install below /usr in ROOT.
expect_installed() {
    local root=$1
    [ -x "$root/usr/bin/uafwtool" ] || fail "no executable $root/usr/bin/uafwtool"
    cmp -s "$root/usr/lib/udev/rules.d/70-uafwtool.rules" \
        "$(dirname "$0")/udev/70-uafwtool.rules" || fail "udev rule missing in $root"
    [ -s "$root/usr/share/doc/uafwtool/README.md" ] || fail "README missing in $root"
    # The window module, where the program looks for it, with every library it needs found.
    local module="$root/usr/lib/uafwtool/uafw-window.so"
    [ -f "$module" ] || fail "no window module $module"
    ! ldd "$module" | grep -q "not found" || fail "the window module misses libraries"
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

# 2. The Debian package, unpacked into a scratch root.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") \
    > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/uafwtool_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = "uafwtool" ] || fail "package name"
dpkg-deb -x "$deb" "$scratch/debroot"
expect_installed "$scratch/debroot"
dpkg-deb -e "$deb" "$scratch/control"
grep -q "udevadm control --reload-rules" "$scratch/control/postinst" || fail "postinst reloads no udev"
write_chip "$scratch/debroot" packaged
echo "install and package: pass"
