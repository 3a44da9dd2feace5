#!/bin/sh
# shellcheck disable=SC2154 # set by eval from architectures.sh and by the boot file
# fb_qemu_test.sh: tossup -A on a real kernel's framebuffer. Boots the
# architecture's own Debian kernel in that architecture's QEMU twice, as
# its boot file tests/qemu/ARCH.boot says, once at 32 bits per pixel and
# once at 16, each with a display that the kernel drives through a
# framebuffer driver of its own, and lets fb_qemu check each run: the
# output and status, the screen during the spin and after it, and a run
# with /dev/null in the device's place.
# Fails, naming the package, when QEMU or a kernel to boot is not here.
#   fb_qemu_test.sh INIT TOSSUP STAND_IN FB_QEMU KERNEL_ROOT BUSYBOX
# KERNEL_ROOT holds the kernel to boot, boot/ and lib/modules/ (or
# usr/lib/modules/) as dpkg-deb -x unpacks a kernel package, and BUSYBOX
# is a static busybox: scripts/boot-files.sh unpacks both from Debian's
# packages; nothing of the machine's own /boot is used. The architecture
# is this machine's, unless TOSSUP_QEMU_GUEST_ROOT=DIR names a Debian
# root of another one: then this machine's QEMU boots that
# architecture's kernel, with the libraries from DIR, and TOSSUP,
# STAND_IN, KERNEL_ROOT and BUSYBOX are those of DIR's architecture.
# Without DIR, TOSSUP_QEMU_ON_HOST=1 says that the host runs the test
# that way (in a chroot under qemu-user, where this emulator would boot
# far too slowly): then each boot's machine, device and kernel only
# start here, and must show the kernel's first line on the serial
# console.
# With TOSSUP_QEMU_SCREENS=DIR a run that passes leaves the screendumps
# of the final frames in DIR, as NAME.ppm for each boot's name.
#
# A boot file is shell assignments, read top to bottom:
#   emulator, qemu_package      QEMU's system emulator and its package
#   machine                     QEMU's machine options
#   console                     the kernel's console
#   boot_args                   kernel arguments of both boots
#   drivers                     the DRM modules that the initramfs loads
#   boot_tool, boot_tool_package, dtb
#                               where the kernel learns of the display
#                               from its device tree: the tool that edits
#                               it, its package, the kernel package's
#                               tree, and a function device_tree TREE OUT
#                               XRES YRES BPP that writes each boot's own
#   name32, title32, options32, args32 and name16, title16, options16,
#   args16                      each boot's name (of its screendump),
#                               title, QEMU's options for its display and
#                               kernel arguments
set -eu

init=$1
tossup=$2
stand_in=$3
fb_qemu=$4
kernel_root=${5%/}
busybox=$6
guest=${TOSSUP_QEMU_GUEST_ROOT:-}
guest=${guest%/}

if [ -n "$guest" ]; then
	# The architecture that the root's own dpkg was built for.
	arch=$(awk '/^Package: / { package = $2 }
	    /^Architecture: / && package == "dpkg" { print $2; exit }' \
	    "$guest/var/lib/dpkg/status" 2>/dev/null) || true
	if [ -z "$arch" ]; then
		echo "FAIL: $guest is not a Debian root (no dpkg in var/lib/dpkg/status)"
		exit 1
	fi
	hint="install it in $guest"
else
	arch=$(dpkg --print-architecture)
	hint="sh scripts/deps.sh test installs it"
fi

# The release, a number, or words for testing and unstable.
version=$(cat "$guest/etc/debian_version" 2>/dev/null) || version=
# The architecture's kernel package and whether the release builds it,
# from the table of architectures, and its boots, from its boot file.
eval "$(sh "$(dirname "$0")/../scripts/architectures.sh" "$arch" "${version%%.*}")"
if [ -z "$listed" ]; then
	echo "fb_qemu: $arch: not run, no QEMU machine with a framebuffer is set up for this architecture"
	exit 0
fi
if [ -z "$boot" ]; then
	echo "fb_qemu: $arch: not run, Debian's $arch kernel has no framebuffer that QEMU drives" \
	    "(no tests/qemu/$arch.boot)"
	exit 0
fi
machine='' boot_args='' drivers='' dtb='' args32='' args16=''
# shellcheck disable=SC1090 # the architecture's own file
. "$boot"

missing() {
	echo "FAIL: $* ($hint)"
	exit 1
}

# What this machine lacks for the boots, guest root or not.
missing_here() {
	hint="sh scripts/deps.sh test installs it"
	missing "$@"
}

# What the boots need of Debian's packages and is not unpacked.
missing_unpacked() {
	hint="sh scripts/boot-files.sh unpacks it"
	missing "$@"
}

# The module directory of a kernel release: Debian 13 ships it under usr/.
modules_of() {
	for dir in "$kernel_root/lib/modules/$1" "$kernel_root/usr/lib/modules/$1"; do
		if [ -f "$dir/modules.order" ]; then
			echo "$dir"
			return
		fi
	done
}

# The newest kernel in boot/ whose modules are there too: a compressed
# vmlinuz, or a vmlinux (riscv64's uncompressed image, ppc64el's ELF
# file, which SLOF loads as it is).
kernel_image() {
	[ -n "$kernel_root" ] || return 0
	for image in $(ls "$kernel_root"/boot/vmlinuz-* "$kernel_root"/boot/vmlinux-* 2>/dev/null |
	    sort -V -r); do
		release=${image##*/vmlinu[xz]-}
		if [ -r "$image" ] && [ -n "$(modules_of "$release")" ]; then
			echo "$image"
			return
		fi
	done
}

# Sets kernel and release to the kernel to boot; where Debian builds
# none and none is unpacked, the test is not run.
find_kernel() {
	kernel=$(kernel_image)
	release=${kernel##*/vmlinu[xz]-}
	if [ -z "$release" ] && [ -z "$kernel_built" ]; then
		echo "fb_qemu: $arch: not run, Debian $version builds no kernel for $arch and none is unpacked"
		exit 0
	fi
}

# Sets qemu to the emulator, and fails naming the package of whatever
# the boots need and is not here.
find_tools() {
	qemu=$(command -v "$emulator") || missing_here "no $emulator (Debian: $qemu_package)"
	for tool in cpio:cpio readelf:binutils; do
		command -v "${tool%:*}" >/dev/null || missing_here "no ${tool%:*} (Debian: ${tool#*:})"
	done
	[ -x "$busybox" ] || missing_unpacked "no busybox at '$busybox' (Debian: busybox-static)"
	[ -n "$release" ] ||
	    missing_unpacked "no kernel in '$kernel_root/boot' with its modules (Debian: $kernel_package)"
}

# Sets tree to the path of the kernel package's device tree that the
# boot file names (dtb), and fails where it or the tool that edits it is
# missing.
find_device_tree() {
	command -v "$boot_tool" >/dev/null || missing_here "no $boot_tool (Debian: $boot_tool_package)"
	# Linux 6.5 on keeps ARM's device trees in a directory of the vendor's.
	trees=$kernel_root/usr/lib/linux-image-$release
	for tree in "$trees/$dtb" "$trees/broadcom/$dtb" ""; do
		[ ! -r "$tree" ] || break
	done
	[ -n "$tree" ] || missing "no $dtb in $trees (Debian: $kernel_package)"
}

# The directory of the boots' files, removed at exit unless
# TOSSUP_QEMU_KEEP asks to keep it, and the QEMUs still running ended.
make_work_dir() {
	dir=$(mktemp -d "${TMPDIR:-/tmp}/tossup-fb-qemu.XXXXXX")
	pids=
	trap cleanup EXIT
	trap 'exit 1' INT TERM HUP PIPE
}
cleanup() {
	for pid in $pids; do
		kill "$pid" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	if [ -n "${TOSSUP_QEMU_KEEP:-}" ]; then
		echo "kept $dir"
	else
		rm -rf "$dir"
	fi
}

make_initramfs() {
	# shellcheck disable=SC2086 # one word a driver
	sh "$(dirname "$init")/initramfs.sh" "$dir/initrd.gz" "$tossup" "$stand_in" "$init" \
	    "$busybox" "$guest" "$(modules_of "$release")" $drivers
	echo "$arch: $emulator, kernel $release, initramfs of $(wc -c <"$dir/initrd.gz") bytes"
}

# Sets each boot's kernel arguments, and where the kernel learns of the
# display from its device tree, writes each boot's own for QEMU to load.
boot_options() {
	args32="console=$console${boot_args:+ $boot_args}${args32:+ $args32}"
	args16="console=$console${boot_args:+ $boot_args}${args16:+ $args16}"
	[ -n "$dtb" ] || return 0
	device_tree "$tree" "$dir/$name32.dtb" 800 600 32
	device_tree "$tree" "$dir/$name16.dtb" 640 480 16
	options32="$options32 -dtb $dir/$name32.dtb"
	options16="$options16 -dtb $dir/$name16.dtb"
}

# How long QEMU under qemu-user gets to show the kernel's first line, in
# seconds of its own processor time: a busy machine stretches a boot's
# wall-clock time several times over, not the work it takes.
first_line_limit=480
ticks=$(getconf CLK_TCK)

# Starts boot NAME's QEMU in the background with the options that
# fb_qemu gives it, but the serial console to a file, no QMP and the
# kernel's messages not quietened: NAME KERNEL_ARGS OPTION...
start_console() {
	name=$1
	append=$2
	shift 2
	"$qemu" -accel tcg -m 256 -no-reboot -nodefaults -display none \
	    -serial "file:$dir/$name.serial" -monitor none \
	    -kernel "$kernel" -initrd "$dir/initrd.gz" -append "panic=1 $append" "$@" \
	    </dev/null >"$dir/$name.qemu" 2>&1 &
	pids="$pids $!"
}

# The processor time that process $1 has used, user and system, in whole
# seconds; 0 once it has gone. The command's name, field 2 of
# /proc/PID/stat, ends at the last ")"; utime and stime are fields 14
# and 15, the 12th and 13th after it.
cpu_seconds() {
	stat=$(cat "/proc/$1/stat" 2>/dev/null) || stat=
	[ -n "$stat" ] || { echo 0; return; }
	# shellcheck disable=SC2086 # the fields are words
	set -- ${stat##*) }
	echo $(((${12} + ${13}) / ticks))
}

# Waits for the first line of boot NAME's console, QEMU's pid $2, prints
# it, and sets $reached to the boot and how long it took; fails with
# QEMU's messages if QEMU ended or used up its time
# first. Run in this shell, not a subshell, which would not see QEMU end.
first_line() {
	while :; do
		line=$(sed -n '/Linux/{p;q}' "$dir/$1.serial" 2>/dev/null)
		[ -z "$line" ] || break
		used=$(cpu_seconds "$2")
		if ! kill -0 "$2" 2>/dev/null || [ "$used" -ge "$first_line_limit" ]; then
			echo "FAIL: $emulator for $1 did not reach the kernel's first line" \
			    "($(($(date +%s) - began)) s, $used s of QEMU's processor time)"
			cat "$dir/$1.qemu"
			return 1
		fi
		sleep 1
	done
	reached="$1 in $(($(date +%s) - began)) s ($(cpu_seconds "$2") s of its processor time)"
	echo "$1: $line"
}

# Both boots only started here, each to the kernel's first line; the
# host's QEMU runs the pixel boots (TOSSUP_QEMU_ON_HOST).
reach_first_lines() {
	began=$(date +%s)
	# shellcheck disable=SC2086 # the machine's and device's options are words
	start_console "$name32" "$args32" $machine $options32
	console32=$!
	# shellcheck disable=SC2086
	start_console "$name16" "$args16" $machine $options16
	console16=$!
	first_line "$name32" "$console32" || exit 1
	reached32=$reached
	first_line "$name16" "$console16" || exit 1
	echo "fb_qemu: $arch: $emulator here reached the kernel's first line on the serial console with" \
	    "$reached32 and with $reached; the pixel boots are left to the host's QEMU (TOSSUP_QEMU_ON_HOST)"
}

# One boot in the background: NAME XRES YRES BPP FACE KERNEL_ARGS OPTION...
start() {
	name=$1
	shift
	mkdir "$dir/$name"
	"$fb_qemu" "$qemu" "$kernel" "$dir/initrd.gz" "$dir/$name" "$@" \
	    >"$dir/$name.txt" 2>&1 &
	pids="$pids $!"
}

# The two boots side by side, each QEMU ending with its fb_qemu, and
# what each checked; exits 1 if either failed.
pixel_boots() {
	began=$(date +%s)
	# shellcheck disable=SC2086 # the machine's and device's options are words
	start "$name32" 800 600 32 Heads "$args32" $machine $options32
	boot32=$!
	# shellcheck disable=SC2086
	start "$name16" 640 480 16 Tails "$args16" $machine $options16
	boot16=$!
	status32=0
	status16=0
	wait "$boot32" || status32=$?
	wait "$boot16" || status16=$?
	pids=
	echo "== $title32, 32 bits per pixel"
	cat "$dir/$name32.txt"
	echo "== $title16, 16 bits per pixel"
	cat "$dir/$name16.txt"
	echo "both boots took $(($(date +%s) - began)) s"
	[ "$status32" -eq 0 ] && [ "$status16" -eq 0 ] || exit 1
}

# The final frames' screendumps, where TOSSUP_QEMU_SCREENS names a directory.
keep_screens() {
	[ -n "${TOSSUP_QEMU_SCREENS:-}" ] || return 0
	cp "$dir/$name32/final.ppm" "$TOSSUP_QEMU_SCREENS/$name32.ppm"
	cp "$dir/$name16/final.ppm" "$TOSSUP_QEMU_SCREENS/$name16.ppm"
}

find_kernel
find_tools
if [ -n "$dtb" ]; then
	find_device_tree
fi
make_work_dir
make_initramfs
boot_options
if [ -z "$guest" ] && [ "${TOSSUP_QEMU_ON_HOST:-}" = 1 ]; then
	reach_first_lines
	exit 0
fi
pixel_boots
keep_screens
