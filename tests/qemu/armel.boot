# armel's real-kernel boots, read by tests/fb_qemu_test.sh: QEMU's
# Raspberry Pi Zero, whose kernel has no DRM driver for its display. The
# Pi's firmware framebuffer shows from reset, and the kernel learns of it
# from a simple-framebuffer node of its device tree, as the firmware would
# add one; simplefb drives it at 32 bits per pixel and at 16.
emulator=qemu-system-arm
qemu_package=qemu-system-arm
# The Pi Zero has 512 MiB, the last 64 of them the VideoCore's.
machine='-M raspi0 -m 512'
console=ttyAMA0

# fdtput writes each boot's device tree from the kernel package's own
# (device_tree below); the firmware framebuffer is 1 MiB into the
# VideoCore's memory.
boot_tool=fdtput
boot_tool_package=device-tree-compiler
dtb=bcm2835-rpi-zero.dtb
framebuffer=0x1C100000

# pixo=0 shows the 32-bit words as XRGB, pixo=1 the 16-bit ones as RGB565.
name32=simplefb32
title32='Raspberry Pi firmware framebuffer (simplefb)'
options32='-global bcm2835-fb.xres=800 -global bcm2835-fb.yres=600
    -global bcm2835-fb.bpp=32 -global bcm2835-fb.pixo=0'

name16=simplefb16
title16='Raspberry Pi firmware framebuffer (simplefb)'
options16='-global bcm2835-fb.xres=640 -global bcm2835-fb.yres=480
    -global bcm2835-fb.bpp=16 -global bcm2835-fb.pixo=1'

# Writes the device tree OUT from the kernel package's TREE, with the
# firmware framebuffer's node, and without the power domains' bus bridge
# registers, which QEMU's Pi lacks (the kernel would stop on a bus fault
# reading them): TREE OUT XRES YRES BPP.
device_tree() {
	node=/framebuffer@${framebuffer#0x}
	format=x8r8g8b8
	[ "$5" -eq 32 ] || format=r5g6b5
	cp "$1" "$2"
	fdtput -t x "$2" /soc/watchdog@7e100000 reg 0x7e100000 0x114
	fdtput -t s "$2" /soc/watchdog@7e100000 reg-names pm
	fdtput -c "$2" "$node"
	fdtput -t s "$2" "$node" compatible simple-framebuffer
	fdtput -t x "$2" "$node" reg "$framebuffer" $(($3 * $4 * $5 / 8))
	fdtput -t u "$2" "$node" width "$3"
	fdtput -t u "$2" "$node" height "$4"
	fdtput -t u "$2" "$node" stride $(($3 * $5 / 8))
	fdtput -t s "$2" "$node" format "$format"
}
