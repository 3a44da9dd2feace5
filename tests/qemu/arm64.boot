# arm64's real-kernel boots, read by tests/fb_qemu_test.sh: QEMU's virt
# machine with a bochs display, driven by the bochs DRM driver at 32 bits
# per pixel, and a cirrus card, driven by the cirrus DRM driver at 16.
emulator=qemu-system-aarch64
qemu_package=qemu-system-arm
# virt's default processor is not one that the kernel runs on.
machine='-M virt -cpu cortex-a57'
console=ttyAMA0
drivers='bochs cirrus'

# The cards' option ROMs are not asked for (romfile=): virt's firmware
# has no BIOS to run them.
name32=drm32
title32='bochs DRM framebuffer'
options32='-device bochs-display,romfile='
args32='video=Virtual-1:800x600-32 tossup_drm=bochs'

# tossup_vga is where virt's PCI I/O window begins, with the VGA ports.
name16=cirrus16
title16='cirrus DRM framebuffer'
options16='-device cirrus-vga,romfile='
args16='video=VGA-1:640x480-16 tossup_drm=cirrus tossup_vga=0x3EFF0000'
