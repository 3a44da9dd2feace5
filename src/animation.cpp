/*
 * animation.cpp plays the console animation: the coin spins in the
 * Linux framebuffer when /dev/fb0 can be opened, and as text frames on
 * standard output when it cannot. The private headers beside it draw a
 * frame, one part each, so that each part is tested alone: text_coin.h
 * the text coin, fb_frame.h a framebuffer frame out of the disc's rows
 * (fb_disc.h), their composition (fb_compose.h) and the writer
 * (fb_writer.h) over the processor's stores (fb_stores.h).
 */
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fb_frame.h"
#include "text_coin.h"
#include "tossup.h"

namespace {

constexpr char fb_path[] = "/dev/fb0";

constexpr useconds_t text_frame_delay = 30000;
constexpr unsigned text_final_hold = 2;

constexpr useconds_t fb_frame_delay = 50000;
constexpr useconds_t fb_final_hold = 2000000;
constexpr uint32_t fb_warm_side = 64;	/* The frame's code first runs on a square of this side. */

void
run_text_view(const char *label)
{
	for (int frame = 0; frame < spin_frames; frame++) {
		fputs(text_clear_screen, stdout);
		draw_ascii_coin(spin_radius(frame, text_full_radius), "");
		usleep(text_frame_delay);
	}
	fputs(text_clear_screen, stdout);
	draw_ascii_coin(text_full_radius, label);
	printf("\nFinal Result: %s\n", label);
	sleep(text_final_hold);
}

/*
 * Writes the frame's scratch and runs the frame's code once on a small
 * labelled coin of the program's own: code and memory used for the
 * first time cost page faults and cache misses, which would otherwise
 * fall in the first frames and in the final one, the first with a mark.
 * The coin's pixels are static: on a stack frame of their size, the
 * stack probes of a build with -fstack-clash-protection on 32-bit ARM
 * reach below the stack pointer, where valgrind grows no stack.
 */
void
warm_frame_code(fb_scratch &scratch, uint32_t bits_per_pixel, const char *label)
{
	static unsigned char pixels[fb_warm_side * fb_warm_side * fb_widest_pixel];
	const fb_screen screen = {pixels, sizeof pixels, fb_warm_side, fb_warm_side,
	    bits_per_pixel, fb_warm_side * fb_widest_pixel};
	const int centre = fb_warm_side / 2;

	memset(&scratch, 0, sizeof scratch);
	draw_fb_detailed_coin(scratch, screen, centre, centre, fb_warm_side / fb_radius_share,
	    label);
}

/* Plays the spin at the radii given, then the final frame, on the mapped screen. */
void
play_fb_frames(fb_scratch &scratch, const fb_screen &screen, const int radii[spin_frames],
    int full_radius, const char *label)
{
	const int cx = static_cast<int>(screen.xres / 2);
	const int cy = static_cast<int>(screen.yres / 2);

	for (int frame = 0; frame < spin_frames; frame++) {
		draw_fb_detailed_coin(scratch, screen, cx, cy, radii[frame], "");
		usleep(fb_frame_delay);
	}
	draw_fb_detailed_coin(scratch, screen, cx, cy, full_radius, label);
	usleep(fb_final_hold);
}

/*
 * Plays the spin on the opened device fd, which the caller closes. The
 * radii are worked out before the device is mapped, since the sine's
 * first calls fault in libm's code and tables.
 */
void
run_fb_view(fb_scratch &scratch, int fd, const char *label)
{
	struct fb_fix_screeninfo fix;
	struct fb_var_screeninfo var;

	if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
		perror("Error reading fixed information");
		return;
	}
	if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
		perror("Error reading variable information");
		return;
	}
	const int full_radius = static_cast<int>(std::min(var.xres, var.yres) / fb_radius_share);
	int radii[spin_frames];
	for (int frame = 0; frame < spin_frames; frame++)
		radii[frame] = spin_radius(frame, full_radius);
	warm_frame_code(scratch, var.bits_per_pixel, label);
	/* The length is taken in 64 bits, as a 32-bit product can wrap; too long a one is refused. */
	const uint64_t length64 = uint64_t{var.yres_virtual} * fix.line_length;
	const size_t length = static_cast<size_t>(length64);
	void *map = MAP_FAILED;
	if (length64 > SIZE_MAX)
		errno = ENOMEM;
	else
		map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		perror("Error: failed to map framebuffer device to memory");
		return;
	}
	const fb_screen screen = {static_cast<unsigned char *>(map), length, var.xres,
	    var.yres, var.bits_per_pixel, fix.line_length};
	play_fb_frames(scratch, screen, radii, full_radius, label);
	munmap(map, length);
}

}  // namespace

void
run_animation(const char *label)
{
	/*
	 * The frames' scratch is static storage, not the stack: the view
	 * writes it once before the device is mapped, so that its page faults
	 * fall there and no frame grows the stack by 51 KB.
	 */
	static fb_scratch scratch;

	/* Only a device we may open at all is worth a framebuffer view. */
	int fd = open(fb_path, O_RDWR);
	if (fd < 0) {
		run_text_view(label);
		return;
	}
	close(fd);

	fd = open(fb_path, O_RDWR);
	if (fd < 0) {
		perror("Error opening /dev/fb0");
		return;
	}
	run_fb_view(scratch, fd, label);
	close(fd);
}
