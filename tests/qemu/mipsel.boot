# mipsel's real-kernel boots, read by tests/fb_qemu_test.sh: QEMU's malta
# board with a bochs display, driven by the bochs DRM driver at 32 bits
# per pixel, and a cirrus card, driven by its fbdev driver cirrusfb at 16:
# Debian's malta kernel has cirrusfb built in, which takes the card
# before any DRM module could.
emulator=qemu-system-mipsel
qemu_package=qemu-system-mips
machine='-M malta'
console=ttyS0
drivers=bochs

# The cards' option ROMs are not asked for (romfile=): malta's firmware,
# QEMU's own few words of loader, has no BIOS to run them.
name32=drm32
title32='bochs DRM framebuffer'
options32='-device bochs-display,romfile='
args32='video=Virtual-1:800x600-32 tossup_drm=bochs'

name16=cirrusfb16
title16='cirrusfb framebuffer'
options16='-device cirrus-vga,romfile='
args16='video=cirrusfb:640x480-16'
