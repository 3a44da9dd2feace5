# shellcheck shell=sh disable=SC2034
# arch-packages.sh: the Debian packages of the real-kernel test for an
# architecture, and the test tools that Debian does not build there, in
# one place for scripts/deps.sh, scripts/arch-check.sh and the tests.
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
	ppc64el) kernel=linux-image-powerpc64le qemu=qemu-system-ppc emulator=qemu-system-ppc64 ;;
	riscv64) kernel=linux-image-riscv64 qemu=qemu-system-misc emulator=qemu-system-riscv64 ;;
	mips64el) kernel=linux-image-5kc-malta qemu=qemu-system-mips emulator=qemu-system-mips64el ;;
	mipsel) kernel=linux-image-4kc-malta qemu=qemu-system-mips emulator=qemu-system-mipsel ;;
	*) kernel='' qemu='' emulator='' ;;
	esac
}

# unbuilt_tools ARCH sets unbuilt to the tools of the test suite that
# Debian does not build for the architecture: the suite leaves their
# tests out (tests/tools.cmake), with a line that names them, and
# scripts/deps.sh finds them missing from apt's lists. Valgrind has no
# port to armel's processors, nor, in Debian 13, to riscv64.
unbuilt_tools()
{
	case $1 in
	armel | riscv64) unbuilt=valgrind ;;
	*) unbuilt='' ;;
	esac
}
