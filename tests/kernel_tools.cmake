# kernel_tools.cmake: what the real-kernel test (fb_qemu) boots and what
# it boots with, for tools.cmake. The kernel and busybox are Debian's
# packages unpacked into the user's cache by scripts/boot-files.sh, in
# the directory that it names (TOSSUP_BOOT_FILES): TOSSUP_KERNEL_ROOT
# and TOSSUP_BUSYBOX, which the test is given. QEMU and the tools that
# make the boot are this machine's programs. Where Debian builds no
# kernel for the architecture in this release, or the kernel has no
# framebuffer that QEMU drives (no boot file in tests/qemu/), the test
# says that it is not run and needs none of them. With
# TOSSUP_KERNEL_TEST=OFF the suite leaves it out and needs nothing of it.

execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/boot-files.sh --where
    OUTPUT_VARIABLE tossup_boot_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(TOSSUP_BOOT_FILES "${tossup_boot_files}" CACHE PATH
    "Where scripts/boot-files.sh unpacks the real-kernel test's kernel and busybox")
set(TOSSUP_KERNEL_ROOT ${TOSSUP_BOOT_FILES}/kernel)
find_program(TOSSUP_BUSYBOX busybox PATHS ${TOSSUP_BOOT_FILES}/busybox/bin NO_DEFAULT_PATH)

# Whether the cache holds a kernel image with its modules, as a kernel
# package unpacks them (Debian 13 puts the modules under usr/).
set(tossup_kernel_found FALSE)
file(GLOB tossup_images ${TOSSUP_KERNEL_ROOT}/boot/vmlinuz-* ${TOSSUP_KERNEL_ROOT}/boot/vmlinux-*)
foreach(image IN LISTS tossup_images)
  string(REGEX REPLACE "^.*/vmlinu[xz]-" "" release "${image}")
  if(EXISTS ${TOSSUP_KERNEL_ROOT}/lib/modules/${release}/modules.order OR
      EXISTS ${TOSSUP_KERNEL_ROOT}/usr/lib/modules/${release}/modules.order)
    set(tossup_kernel_found TRUE)
  endif()
endforeach()

if(TOSSUP_FB_QEMU_TEST AND tossup_kernel_built AND tossup_boot)
  set(tossup_unpacked ", which sh scripts/boot-files.sh unpacks")
  if(NOT tossup_kernel_found)
    set(tossup_no_KERNEL
        "no kernel unpacked in ${TOSSUP_KERNEL_ROOT} (Debian: ${tossup_kernel_package}${tossup_unpacked})")
    list(APPEND TOSSUP_TESTS_MISSING ${tossup_kernel_package})
  endif()
  if(NOT TOSSUP_BUSYBOX)
    set(tossup_no_BUSYBOX
        "no busybox in ${TOSSUP_BOOT_FILES}/busybox/bin (Debian: busybox-static${tossup_unpacked})")
    list(APPEND TOSSUP_TESTS_MISSING busybox-static)
  endif()
  tossup_find_program(QEMU ${tossup_emulator} ${tossup_qemu_package})
  set(tossup_boot_tools KERNEL BUSYBOX QEMU CPIO XZ DEPMOD READELF)
  if(tossup_boot_tool)
    tossup_find_program(BOOT_TOOL ${tossup_boot_tool} ${tossup_boot_tool_package})
    list(APPEND tossup_boot_tools BOOT_TOOL)
  endif()
  tossup_find_program(CPIO cpio cpio)
  tossup_find_program(XZ xz xz-utils)
  # An unpacked kernel has no modules.dep: the test works it out.
  tossup_find_program(DEPMOD depmod kmod)
  tossup_group_needs(FB_QEMU_TEST "the real-kernel test (fb_qemu)" ${tossup_boot_tools})
endif()
