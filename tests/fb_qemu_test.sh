#!/bin/sh
# fb_qemu_test.sh: tossup -A on a real kernel's framebuffer. Boots the
# architecture's own Debian kernel in that architecture's QEMU twice,
# once with the bochs DRM driver at 32 bits per pixel and once at 16
# (the VESA framebuffer on x86, the cirrus DRM driver on ARM and
# riscv64, offb in the mode that SLOF set on ppc64el), and lets fb_qemu
# check each run: the output and status, the screen during the spin and
# after it, and a run with /dev/null in the device's place.
# Fails, naming the package, when QEMU or a kernel to boot is not here.
#   fb_qemu_test.sh INIT TOSSUP STAND_IN FB_QEMU
# The architecture is this machine's, unless TOSSUP_QEMU_GUEST_ROOT=DIR
# names a Debian root of another one: then this machine's QEMU boots
# that architecture's kernel, from DIR or from TOSSUP_QEMU_KERNEL_ROOT
# (a directory holding boot/ and lib/modules/), with busybox and the
# libraries from DIR, and TOSSUP and STAND_IN built there. Without DIR,
# TOSSUP_QEMU_ON_HOST=1 says that the host runs the test that way (in a
# chroot under qemu-user, where this emulator would boot far too
# slowly): then each boot's machine, device and kernel only start here,
# and must show the kernel's first line on the serial console.
# With TOSSUP_QEMU_SCREENS=DIR a run that passes leaves the screendumps
# of the final frames in DIR, as drm32.ppm and vesa16.ppm (cirrus16.ppm
# on ARM and riscv64, offb16.ppm on ppc64el).
set -eu

init=$1
tossup=$2
stand_in=$3
fb_qemu=$4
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
kernel_root=${TOSSUP_QEMU_KERNEL_ROOT:-$guest}
kernel_root=${kernel_root%/}

# Each architecture's kernel, emulator and their packages, as the
# scripts install them; then its machine and the devices of the two boots.
# shellcheck source=scripts/arch-packages.sh
. "$(dirname "$0")/../scripts/arch-packages.sh"
arch_packages "$arch"
kernel_package=$kernel
qemu_package=$qemu
machine=
options16=
case $arch in
amd64 | i386)
	console=ttyS0
	device32=VGA
	device16=VGA
	# VESA mode 0x111 is 640x480 with 16 bits per pixel; vga= takes it plus 0x200.
	name16=vesa16
	title16="VESA framebuffer"
	args16="vga=0x311"
	drivers=bochs
	;;
arm64 | armhf)
	if [ "$arch" = arm64 ]; then
		machine="-M virt -cpu cortex-a57"
	else
		# highmem would put the PCI host bridge's ECAM area above 4 GiB,
		# out of reach of the armmp kernel.
		machine="-M virt,highmem=off"
	fi
	console=ttyAMA0
	# virt has no BIOS to run a card's option ROM, and qemu-system-arm
	# does not bring the files of one (seabios does, for x86): none asked.
	device32=bochs-display,romfile=
	device16=cirrus-vga,romfile=
	name16=cirrus16
	title16="cirrus DRM framebuffer"
	# The VGA ports are at the start of virt's PCI I/O window.
	args16="video=VGA-1:640x480-16 tossup_drm=cirrus tossup_vga=0x3EFF0000"
	drivers="bochs cirrus"
	;;
riscv64)
	# virt's firmware is OpenSBI, QEMU's default; it runs no option ROM.
	machine="-M virt"
	console=ttyS0
	device32=bochs-display,romfile=
	device16=cirrus-vga,romfile=
	name16=cirrus16
	title16="cirrus DRM framebuffer"
	# The VGA ports are at the start of virt's PCI I/O window.
	args16="video=VGA-1:640x480-16 tossup_drm=cirrus tossup_vga=0x03000000"
	drivers="bochs cirrus"
	;;
ppc64el)
	machine="-M pseries"
	console=hvc0
	# qemu-system-ppc only recommends seabios, the VGA BIOS's package,
	# and SLOF drives the card itself: no option ROM asked.
	device32=VGA,romfile=
	device16=VGA,romfile=
	# SLOF sets the card to the mode that -g names, for offb to take over.
	options16="-g 640x480x16"
	name16=offb16
	title16="Open Firmware framebuffer (offb)"
	args16="tossup_bind=of-display.0:of-display"
	drivers=bochs
	;;
s390x)
	echo "fb_qemu: s390x: not run, Debian's s390x kernel has no DRM and so no framebuffer that QEMU drives"
	exit 0
	;;
*)
	echo "fb_qemu: $arch: not run, no QEMU machine with a framebuffer is set up for this architecture"
	exit 0
	;;
esac

missing() {
	echo "FAIL: $* ($hint)"
	exit 1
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
	for image in $(ls "$kernel_root"/boot/vmlinuz-* "$kernel_root"/boot/vmlinux-* 2>/dev/null |
	    sort -V -r); do
		release=${image##*/vmlinu[xz]-}
		if [ -r "$image" ] && [ -n "$(modules_of "$release")" ]; then
			echo "$image"
			return
		fi
	done
}

# Debian builds no i386 kernel from release 13 on; testing and unstable
# name themselves in words.
no_kernel_built() {
	[ "$arch" = i386 ] || return 1
	version=$(cat "$guest/etc/debian_version" 2>/dev/null) || return 1
	case $version in
	[0-9]*) [ "${version%%.*}" -ge 13 ] ;;
	*) true ;;
	esac
}

kernel=$(kernel_image)
release=${kernel##*/vmlinu[xz]-}
if [ -z "$release" ] && no_kernel_built; then
	echo "fb_qemu: i386: not run, Debian $version builds no kernel for i386 and none is installed"
	exit 0
fi
qemu=$(command -v "$emulator") || {
	hint="sh scripts/deps.sh test installs it"
	missing "no $emulator (Debian: $qemu_package)"
}
for tool in cpio:cpio readelf:binutils; do
	command -v "${tool%:*}" >/dev/null || {
		hint="sh scripts/deps.sh test installs it"
		missing "no ${tool%:*} (Debian: ${tool#*:})"
	}
done
[ -e "$guest/bin/busybox" ] || missing "no ${guest}/bin/busybox (Debian: busybox-static)"
[ -n "$release" ] || missing "no kernel in ${kernel_root}/boot with its modules (Debian: $kernel_package)"

dir=$(mktemp -d "${TMPDIR:-/tmp}/tossup-fb-qemu.XXXXXX")
pids=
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
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

# shellcheck disable=SC2086 # one word a driver
sh "$(dirname "$init")/initramfs.sh" "$dir/initrd.gz" "$tossup" "$stand_in" "$init" \
    "$guest" "$(modules_of "$release")" $drivers
echo "$arch: $emulator, kernel $release, initramfs of $(wc -c <"$dir/initrd.gz") bytes"

args32="console=$console video=Virtual-1:800x600-32 tossup_drm=bochs"
args16="console=$console $args16"

# How long QEMU under qemu-user gets to show the kernel's first line.
first_line_limit=480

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

# Waits for the first line of boot NAME's console, QEMU's pid $2 and
# device $3, prints it, and sets $reached to the device and how long it
# took; fails with QEMU's messages if QEMU ended or timed out first. Run
# in this shell, not a subshell, which would not see QEMU end.
first_line() {
	while :; do
		line=$(sed -n '/Linux/{p;q}' "$dir/$1.serial" 2>/dev/null)
		[ -z "$line" ] || break
		waited=$(($(date +%s) - began))
		if ! kill -0 "$2" 2>/dev/null || [ "$waited" -ge "$first_line_limit" ]; then
			echo "FAIL: $emulator with $3 did not reach the kernel's first line ($waited s)"
			cat "$dir/$1.qemu"
			return 1
		fi
		sleep 1
	done
	reached="$3 in $(($(date +%s) - began)) s"
	echo "$1: $line"
}

if [ -z "$guest" ] && [ "${TOSSUP_QEMU_ON_HOST:-}" = 1 ]; then
	began=$(date +%s)
	# shellcheck disable=SC2086 # the machine's options are words
	start_console drm32 "$args32" $machine -device "$device32"
	console32=$!
	# shellcheck disable=SC2086
	start_console "$name16" "$args16" $machine -device "$device16" $options16
	console16=$!
	first_line drm32 "$console32" "$device32" || exit 1
	reached32=$reached
	first_line "$name16" "$console16" "$device16" || exit 1
	echo "fb_qemu: $arch: $emulator here reached the kernel's first line on the serial console with" \
	    "$reached32 and with $reached; the pixel boots are left to the host's QEMU (TOSSUP_QEMU_ON_HOST)"
	exit 0
fi

# One boot in the background: NAME XRES YRES BPP FACE KERNEL_ARGS OPTION...
start() {
	name=$1
	shift
	mkdir "$dir/$name"
	"$fb_qemu" "$qemu" "$kernel" "$dir/initrd.gz" "$dir/$name" "$@" \
	    >"$dir/$name.txt" 2>&1 &
	pids="$pids $!"
}

# The two boots run side by side; each QEMU ends with its fb_qemu.
began=$(date +%s)
# shellcheck disable=SC2086 # the machine's options are words
start drm32 800 600 32 Heads "$args32" $machine -device "$device32"
drm32=$!
# shellcheck disable=SC2086
start "$name16" 640 480 16 Tails "$args16" $machine -device "$device16" $options16
boot16=$!

status32=0
status16=0
wait "$drm32" || status32=$?
wait "$boot16" || status16=$?
pids=
echo "== bochs DRM framebuffer, 32 bits per pixel"
cat "$dir/drm32.txt"
echo "== $title16, 16 bits per pixel"
cat "$dir/$name16.txt"
echo "both boots took $(($(date +%s) - began)) s"

[ "$status32" -eq 0 ] && [ "$status16" -eq 0 ] || exit 1
if [ -n "${TOSSUP_QEMU_SCREENS:-}" ]; then
	cp "$dir/drm32/final.ppm" "$TOSSUP_QEMU_SCREENS/drm32.ppm"
	cp "$dir/$name16/final.ppm" "$TOSSUP_QEMU_SCREENS/$name16.ppm"
fi
