/*
 * animation.cpp: the console animation. The coin spins in the Linux
 * framebuffer when /dev/fb0 can be opened, and as text frames on
 * standard output when it cannot.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tossup.h"

namespace {

constexpr char fb_path[] = "/dev/fb0";

constexpr int text_full_radius = 12;
constexpr int text_half_height = 6;
constexpr float text_rim_inner = 0.85f;
constexpr char text_clear_screen[] = "\33[H\33[J";
constexpr useconds_t text_frame_delay = 30000;
constexpr unsigned text_final_hold = 2;

constexpr float fb_rim_inner = 0.9f;
constexpr float fb_ring_middle = 0.5f;
constexpr float fb_ring_half_width = 0.05f;
constexpr useconds_t fb_frame_delay = 50000;
constexpr useconds_t fb_final_hold = 2000000;

/*
 * One frame of the text coin: 13 rows of an ellipse radius cells wide
 * on each side of the centre and 6 rows high, "#" on the rim and a
 * chequer of dots on the face, then the label line.
 */
void
draw_ascii_coin(int radius, const char *label)
{
	const float rf = static_cast<float>(radius);

	for (int i = -text_half_height; i <= text_half_height; i++) {
		const float row = static_cast<float>(i) / static_cast<float>(text_half_height);
		const float row_sq = row * row;

		for (int j = -radius; j <= radius; j++) {
			const float col = static_cast<float>(j) / rf;
			const float d = col * col + row_sq;
			char cell = ' ';

			if (d <= 1.0f) {
				if (d > text_rim_inner)
					cell = '#';
				else if ((i + j) % 2 == 0)
					cell = '.';
			}
			putchar(cell);
		}
		putchar('\n');
	}

	if (label[0] == '\0') {
		putchar('\n');
		return;
	}
	/* The count leaves out the brackets, so the label sits one cell right of centre. */
	const int n = (2 * radius + 1) - static_cast<int>(strlen(label));
	if (n > 1)
		printf("%*s", n / 2, "");
	printf("[%s]\n", label);
}

/*
 * Stores one pixel of colour rgb at (x, y). The caller has clipped
 * (x, y) to the area that is both visible and inside the mapping.
 */
void
store_pixel(unsigned char *pixels, uint32_t line_length, uint32_t bytes,
    int64_t x, int64_t y, uint32_t rgb)
{
	unsigned char *p = pixels + static_cast<size_t>(y) * line_length +
	    static_cast<size_t>(x) * bytes;

	if (bytes == 4) {
		const uint32_t word = rgb;
		memcpy(p, &word, sizeof word);
	} else {
		/* Low 16 bits as they stand: green and blue, no 5-6-5 packing. */
		const uint16_t word = static_cast<uint16_t>(rgb);
		memcpy(p, &word, sizeof word);
	}
}

/*
 * One frame of the framebuffer coin: a disc of rim, inner ring and
 * face centred on (cx, cy), and for a non-empty label the hatched mark
 * whose diagonals rise for "Heads" and fall otherwise. Rows are
 * line_length bytes apart. Only pixels that are visible, lie within a
 * line and lie within the length bytes of the mapping are stored; a
 * pixel off the edge is dropped, never wrapped into another row.
 */
void
draw_fb_detailed_coin(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label)
{
	if ((bits_per_pixel != 32 && bits_per_pixel != 16) || line_length == 0)
		return;
	const uint32_t bytes = bits_per_pixel / 8;
	const int64_t width = std::min<uint64_t>(xres, line_length / bytes);
	const int64_t height = std::min<uint64_t>(yres, length / line_length);

	const float rf = static_cast<float>(radius);
	const int64_t y0 = std::max<int64_t>(int64_t{cy} - radius, 0);
	const int64_t y1 = std::min<int64_t>(int64_t{cy} + radius, height - 1);
	const int64_t x0 = std::max<int64_t>(int64_t{cx} - radius, 0);
	const int64_t x1 = std::min<int64_t>(int64_t{cx} + radius, width - 1);

	for (int64_t y = y0; y <= y1; y++) {
		const float row = static_cast<float>(y - cy) / rf;
		const float row_sq = row * row;

		for (int64_t x = x0; x <= x1; x++) {
			const float col = static_cast<float>(x - cx) / rf;
			const float d = col * col + row_sq;

			if (!(d <= 1.0f))	/* also drops the NaN of radius 0 */
				continue;
			const float g = sqrtf(d);
			uint32_t rgb = coin_face_rgb;
			if (g > fb_rim_inner)
				rgb = coin_rim_rgb;
			else if (fabsf(g - fb_ring_middle) < fb_ring_half_width)
				rgb = coin_ring_rgb;
			store_pixel(pixels, line_length, bytes, x, y, rgb);
		}
	}

	if (label[0] == '\0')
		return;
	const bool rising = strcmp(label, "Heads") == 0;
	const int q = radius / 4;
	const int64_t l0 = std::max<int64_t>(-q, -int64_t{cy});
	const int64_t l1 = std::min<int64_t>(q, height - 1 - cy);
	const int64_t m0 = std::max<int64_t>(-q, -int64_t{cx});
	const int64_t m1 = std::min<int64_t>(q, width - 1 - cx);

	for (int64_t l = l0; l <= l1; l++)
		for (int64_t m = m0; m <= m1; m++)
			if ((rising ? l + m : m - l) % 3 == 0)
				store_pixel(pixels, line_length, bytes, cx + m, cy + l,
				    coin_rim_rgb);
}

void
run_text_view(const char *label)
{
	for (int k = 0; k < spin_frames; k++) {
		fputs(text_clear_screen, stdout);
		draw_ascii_coin(spin_radius(k, text_full_radius), "");
		usleep(text_frame_delay);
	}
	fputs(text_clear_screen, stdout);
	draw_ascii_coin(text_full_radius, label);
	printf("\nFinal Result: %s\n", label);
	sleep(text_final_hold);
}

/* Plays the spin on the opened device fd, which the caller closes. */
void
run_fb_view(int fd, const char *label)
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
	/* In 64 bits: a 32-bit product of two device fields can wrap. */
	const size_t length = static_cast<size_t>(var.yres_virtual) * fix.line_length;
	void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		perror("Error: failed to map framebuffer device to memory");
		return;
	}
	unsigned char *pixels = static_cast<unsigned char *>(map);
	const int cx = static_cast<int>(var.xres / 2);
	const int cy = static_cast<int>(var.yres / 2);
	const int full_radius = static_cast<int>(std::min(var.xres, var.yres) / 8);

	for (int k = 0; k < spin_frames; k++) {
		memset(pixels, 0, length);
		draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
		    var.bits_per_pixel, fix.line_length, cx, cy,
		    spin_radius(k, full_radius), "");
		usleep(fb_frame_delay);
	}
	memset(pixels, 0, length);
	draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
	    var.bits_per_pixel, fix.line_length, cx, cy, full_radius, label);
	usleep(fb_final_hold);
	munmap(map, length);
}

}  // namespace

void
run_animation(const char *label)
{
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
	run_fb_view(fd, label);
	close(fd);
}
