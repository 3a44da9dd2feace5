#!/bin/sh
# boot_files_test.sh: the real-kernel test's boot files agree with the
# table of architectures: an architecture whose row names a kernel
# package has a boot file (tests/qemu/ARCH.boot), one that names none
# has none, every boot file is an architecture's of the table, and each
# sets what fb_qemu_test.sh reads of it. A missing file would leave the
# test "not run" there without a failure.
#   sh boot_files_test.sh SOURCE_DIR
# shellcheck disable=SC2154 # set by eval from architectures.sh and by the boot files
set -u
source_dir=$1
status=0
wanted="emulator qemu_package console name32 title32 options32 name16 title16 options16"

bad() {
	echo "FAIL: $*"
	status=1
}

# The variables of $wanted that the boot file $1 leaves empty, and the
# device tree's tool and function where it names a tree.
unset_in() (
	for name in $wanted dtb boot_tool boot_tool_package; do
		eval "$name="
	done
	# shellcheck disable=SC1090 # each architecture's own file
	. "$1"
	for name in $wanted; do
		eval "[ -n \"\$$name\" ]" || printf ' %s' "$name"
	done
	[ -z "$dtb" ] || [ -n "$boot_tool" ] || printf ' boot_tool'
	[ -z "$dtb" ] || [ -n "$boot_tool_package" ] || printf ' boot_tool_package'
	[ -z "$dtb" ] || command -v device_tree >/dev/null || printf ' device_tree'
)

arches=$(sh "$source_dir/scripts/architectures.sh")
for arch in $arches; do
	eval "$(sh "$source_dir/scripts/architectures.sh" "$arch")"
	if [ -n "$kernel_package" ] && [ -z "$boot" ]; then
		bad "$arch names the kernel $kernel_package but has no tests/qemu/$arch.boot"
	elif [ -z "$kernel_package" ] && [ -n "$boot" ]; then
		bad "$arch has $boot but names no kernel package to boot"
	elif [ -n "$boot" ]; then
		missing=$(unset_in "$boot")
		[ -z "$missing" ] || bad "$boot sets no$missing"
	fi
done
for file in "$source_dir"/tests/qemu/*.boot; do
	arch=$(basename "$file" .boot)
	echo "$arches" | grep -qx "$arch" || bad "$file is for $arch, which scripts/architectures.tsv does not list"
done
[ "$status" -ne 0 ] ||
    echo "every architecture with a kernel to boot has its boot file, and each sets what the test reads"
exit "$status"
