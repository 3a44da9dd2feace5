#!/bin/sh
# fb_qemu_test.sh: tossup -A on a real kernel's framebuffer. Boots
# Debian's kernel under QEMU twice, with the bochs DRM driver at 32 bits
# per pixel and with the VESA framebuffer at 16, and lets fb_qemu check
# each run: the output and status, the screen during the spin and after
# it, and a run with /dev/null in the device's place. Fails, naming the
# package, when QEMU or a kernel to boot is not here.
#   fb_qemu_test.sh INIT TOSSUP STAND_IN FB_QEMU
# With TOSSUP_QEMU_SCREENS=DIR a run that passes leaves the screendumps
# of the final frames in DIR, as drm32.ppm and vesa16.ppm.
set -eu

init=$1
tossup=$2
stand_in=$3
fb_qemu=$4
missing() {
	echo "FAIL: $* (sh scripts/deps.sh test installs it)"
	exit 1
}

kernel_release() {
	for image in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
		release=${image#/boot/vmlinuz-}
		if [ -r "$image" ] && [ -f "/lib/modules/$release/modules.dep" ]; then
			echo "$release"
			return
		fi
	done
}

qemu=$(command -v qemu-system-x86_64) || missing "no qemu-system-x86_64 (Debian: qemu-system-x86)"
command -v cpio >/dev/null || missing "no cpio (Debian: cpio)"
[ -x /bin/busybox ] || missing "no /bin/busybox (Debian: busybox-static)"
release=$(kernel_release)
[ -n "$release" ] || missing "no kernel in /boot with its modules (Debian: linux-image-amd64)"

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

sh "$(dirname "$init")/initramfs.sh" "$dir/initrd.gz" "$tossup" "$stand_in" "$init" "$release"
echo "kernel $release, initramfs of $(wc -c <"$dir/initrd.gz") bytes"

# The two boots run side by side; each QEMU ends with its fb_qemu.
mkdir "$dir/drm32" "$dir/vesa16"
"$fb_qemu" "$qemu" "/boot/vmlinuz-$release" "$dir/initrd.gz" "$dir/drm32" \
    800 600 32 Heads "video=Virtual-1:800x600-32 tossup_drm=1" >"$dir/drm32.txt" 2>&1 &
pids="$pids $!"
drm32=$!
# VESA mode 0x111 is 640x480 with 16 bits per pixel; vga= takes it plus 0x200.
"$fb_qemu" "$qemu" "/boot/vmlinuz-$release" "$dir/initrd.gz" "$dir/vesa16" \
    640 480 16 Tails "vga=0x311" >"$dir/vesa16.txt" 2>&1 &
pids="$pids $!"
vesa16=$!

status32=0
status16=0
wait "$drm32" || status32=$?
wait "$vesa16" || status16=$?
pids=
echo "== bochs DRM framebuffer, 32 bits per pixel"
cat "$dir/drm32.txt"
echo "== VESA framebuffer, 16 bits per pixel"
cat "$dir/vesa16.txt"

[ "$status32" -eq 0 ] && [ "$status16" -eq 0 ] || exit 1
if [ -n "${TOSSUP_QEMU_SCREENS:-}" ]; then
	cp "$dir/drm32/final.ppm" "$TOSSUP_QEMU_SCREENS/drm32.ppm"
	cp "$dir/vesa16/final.ppm" "$TOSSUP_QEMU_SCREENS/vesa16.ppm"
fi
