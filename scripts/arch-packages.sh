# shellcheck shell=sh disable=SC2034
# arch-packages.sh: the Debian packages of the real-kernel test for an
# architecture, in one place for scripts/deps.sh and scripts/arch-check.sh.
# arch_packages ARCH sets kernel (the kernel's metapackage), qemu (the
# package of the QEMU system emulator that boots it) and emulator (that
# emulator's program); all three are empty where Debian's kernel has no
# framebuffer that QEMU can drive (s390x: no DRM), and the test says so.
# It also sets boot_tool, a program that the test runs beside QEMU to
# make the boot, and boot_tool_package, its package; both are empty
# where none is needed. armel's Raspberry Pi kernel learns of QEMU's
# framebuffer from a node that fdtput adds to its device tree, as the
# Pi's firmware would.
arch_packages()
{
	boot_tool='' boot_tool_package=''
	case $1 in
	amd64) kernel=linux-image-amd64 qemu=qemu-system-x86 emulator=qemu-system-x86_64 ;;
	i386) kernel=linux-image-686-pae qemu=qemu-system-x86 emulator=qemu-system-i386 ;;
	arm64) kernel=linux-image-arm64 qemu=qemu-system-arm emulator=qemu-system-aarch64 ;;
	armhf) kernel=linux-image-armmp qemu=qemu-system-arm emulator=qemu-system-arm ;;
	armel)
		kernel=linux-image-rpi qemu=qemu-system-arm emulator=qemu-system-arm
		boot_tool=fdtput boot_tool_package=device-tree-compiler
		;;
	*) kernel='' qemu='' emulator='' ;;
	esac
}
