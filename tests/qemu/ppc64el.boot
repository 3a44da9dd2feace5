# ppc64el's real-kernel boots, read by tests/fb_qemu_test.sh: QEMU's
# pseries machine with its standard VGA card, driven by the bochs DRM
# driver at 32 bits per pixel and, at 16, by offb, the Open Firmware
# framebuffer, in the mode that the firmware, SLOF, set.
emulator=qemu-system-ppc64
qemu_package=qemu-system-ppc
machine='-M pseries'
console=hvc0
drivers=bochs

# SLOF drives the card itself: its option ROM is not asked for
# (romfile=), and -g names the mode that SLOF sets for offb to take over.
name32=drm32
title32='bochs DRM framebuffer'
options32='-device VGA,romfile='
args32='video=Virtual-1:800x600-32 tossup_drm=bochs'

name16=offb16
title16='Open Firmware framebuffer (offb)'
options16='-device VGA,romfile= -g 640x480x16'
args16='tossup_bind=of-display.0:of-display'
