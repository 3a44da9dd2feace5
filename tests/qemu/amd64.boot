# amd64's real-kernel boots, read by tests/fb_qemu_test.sh: a PC with
# QEMU's standard VGA card, driven by the bochs DRM driver at 32 bits per
# pixel and by the VESA framebuffer at 16.
emulator=qemu-system-x86_64
qemu_package=qemu-system-x86
console=ttyS0
# The kernel's check of the IO-APIC's timer counts ticks in a busy loop:
# on a starved emulated processor it misses them and panics, so the
# boots skip it, as virtual machines are booted.
boot_args=no_timer_check
drivers=bochs

name32=drm32
title32='bochs DRM framebuffer'
options32='-device VGA'
args32='video=Virtual-1:800x600-32 tossup_drm=bochs'

# vga= takes VESA mode 0x111, 640x480 with 16 bits per pixel, plus 0x200.
name16=vesa16
title16='VESA framebuffer'
options16='-device VGA'
args16=vga=0x311
