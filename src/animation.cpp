/*
 * animation.cpp: the console animation. The coin spins in the Linux
 * framebuffer when /dev/fb0 can be opened, and as text frames on
 * standard output when it cannot.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr size_t fb_fill_block = 64;	/* bytes; a whole number of pixels at either depth */
constexpr int fb_edge_walk = 8;	/* steps to walk to a boundary before searching */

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
 * Stores count pixels of colour rgb from p on, in whole blocks of the
 * colour repeated: a constant-size copy compiles to a few vector stores,
 * where one store per pixel would cost more than clearing the screen.
 */
void
fill_pixels(unsigned char *p, int64_t count, uint32_t bytes, uint32_t rgb)
{
	unsigned char block[fb_fill_block];

	if (count <= 0)
		return;
	for (size_t i = 0; i < sizeof block; i += bytes)
		store_pixel(block, 0, bytes, static_cast<int64_t>(i / bytes), 0, rgb);
	size_t left = static_cast<size_t>(count) * bytes;
	for (; left >= sizeof block; left -= sizeof block, p += sizeof block)
		memcpy(p, block, sizeof block);
	memcpy(p, block, left);
}

/* The boundaries of one row's zones, each found by its own test. */
enum fb_edge { fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out };

/*
 * Whether the pixel at column offset k of a row whose squared row term
 * is row_sq lies at or beyond the given boundary. The arithmetic is the
 * per-pixel rule itself: the same operations in the same order, each
 * rounded to single precision. Every step of it (conversion, division
 * by a positive radius, squaring a non-negative quotient, adding, the
 * square root, subtracting 0.5) is a correctly rounded operation and so
 * never decreasing in its argument, and -k gives the same d as k. Each
 * test is therefore false up to some |k| and true from there on, and
 * equally never turns false again as |j| grows: a row's zones are spans
 * whose ends can be searched for. The ring test |g - 0.5| < 0.05 is
 * split into its two halves, -0.05 < g - 0.5 and g - 0.5 < 0.05, which
 * is exact since negation is.
 */
bool
fb_beyond(fb_edge edge, int64_t k, float rf, float row_sq)
{
	const float col = static_cast<float>(k) / rf;
	const float d = col * col + row_sq;

	if (edge == fb_edge_out)
		return !(d <= 1.0f);
	const float g = sqrtf(d);
	switch (edge) {
	case fb_edge_rim:
		return g > fb_rim_inner;
	case fb_edge_ring_in:
		return g - fb_ring_middle > -fb_ring_half_width;
	default:
		return !(g - fb_ring_middle < fb_ring_half_width);
	}
}

/*
 * The first column offset in 0 to limit at which the edge's test holds,
 * limit + 1 when there is none, given that it holds at start (or start
 * is limit + 1). A row's boundary lies at or left of the previous row's,
 * usually a step or two, so it is walked to; a longer way is searched.
 */
int64_t
find_edge(fb_edge edge, int64_t start, float rf, float row_sq)
{
	int64_t hi = start;	/* the test holds here, or it is past the end */

	for (int steps = 0; steps < fb_edge_walk; steps++) {
		if (hi == 0 || !fb_beyond(edge, hi - 1, rf, row_sq))
			return hi;
		hi--;
	}
	int64_t lo = 0;	/* the first offset where the test may hold */
	while (lo < hi) {
		const int64_t mid = lo + (hi - lo) / 2;
		if (fb_beyond(edge, mid, rf, row_sq))
			hi = mid;
		else
			lo = mid + 1;
	}
	return hi;
}

/*
 * Stores the pixels of column offsets a to b (inclusive) of one row at
 * row pointer line, cut to the columns x0 to x1.
 */
void
fill_span(unsigned char *line, uint32_t bytes, int64_t cx, int64_t x0,
    int64_t x1, int64_t a, int64_t b, uint32_t rgb)
{
	const int64_t from = std::max(cx + a, x0);
	const int64_t to = std::min(cx + b, x1);

	if (from <= to)
		fill_pixels(line + static_cast<size_t>(from) * bytes, to - from + 1,
		    bytes, rgb);
}

/*
 * One frame of the framebuffer coin: a disc of rim, inner ring and
 * face centred on (cx, cy), and for a non-empty label the hatched mark
 * whose diagonals rise for "Heads" and fall otherwise. Rows are
 * line_length bytes apart. Only pixels that are visible, lie within a
 * line and lie within the length bytes of the mapping are stored; a
 * pixel off the edge is dropped, never wrapped into another row.
 *
 * Every pixel gets the colour that testing it alone would give it, but
 * the tests are made only at the ends of each row's spans (rim, face,
 * ring, face, ring, face, rim), and the spans are filled: rows j and -j
 * share their spans, and the ends move little from one row to the next.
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

	/*
	 * Radius 0 has only the centre, whose d is 0 / 0, not a number,
	 * and so outside; a negative radius has no pixel at all.
	 */
	if (radius > 0 && y0 <= y1 && x0 <= x1) {
		/* The row offsets |j| of the visible rows, on either side. */
		const int64_t near = (y0 <= cy && cy <= y1) ? 0 :
		    std::min(std::abs(y0 - cy), std::abs(y1 - cy));
		const int64_t far = std::max(std::abs(y0 - cy), std::abs(y1 - cy));
		const int64_t none = int64_t{radius} + 1;
		int64_t out = none, rim = none, ring_in = none, ring_out = none;

		for (int64_t j = near; j <= far; j++) {
			const float row = static_cast<float>(j) / rf;
			const float row_sq = row * row;

			out = find_edge(fb_edge_out, out, rf, row_sq);
			rim = find_edge(fb_edge_rim, rim, rf, row_sq);
			ring_in = find_edge(fb_edge_ring_in, ring_in, rf, row_sq);
			ring_out = find_edge(fb_edge_ring_out, ring_out, rf, row_sq);

			/* Ends on the right half: face to s0, ring to s1, face to r, rim to a. */
			const int64_t a = out;
			const int64_t r = std::min(rim, a);
			const int64_t s0 = std::min(ring_in, r);
			const int64_t s1 = std::min(std::max(ring_out, s0), r);

			for (int side = 0; side < 2; side++) {
				if (side == 1 && j == 0)
					break;
				const int64_t y = side == 0 ? cy + j : cy - j;
				if (y < y0 || y > y1)
					continue;
				unsigned char *line = pixels + static_cast<size_t>(y) * line_length;
				fill_span(line, bytes, cx, x0, x1, -(a - 1), -r, coin_rim_rgb);
				fill_span(line, bytes, cx, x0, x1, -(r - 1), -s1, coin_face_rgb);
				fill_span(line, bytes, cx, x0, x1, -(s1 - 1), -s0, coin_ring_rgb);
				fill_span(line, bytes, cx, x0, x1, -(s0 - 1), s0 - 1, coin_face_rgb);
				fill_span(line, bytes, cx, x0, x1, s0, s1 - 1, coin_ring_rgb);
				fill_span(line, bytes, cx, x0, x1, s1, r - 1, coin_face_rgb);
				fill_span(line, bytes, cx, x0, x1, r, a - 1, coin_rim_rgb);
			}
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

	for (int64_t l = l0; l <= l1; l++) {
		/* Every third column: the first m from m0 on with l + m (or m - l) divisible by 3. */
		const int64_t phase = ((rising ? l + m0 : m0 - l) % 3 + 3) % 3;
		for (int64_t m = m0 + (3 - phase) % 3; m <= m1; m += 3)
			store_pixel(pixels, line_length, bytes, cx + m, cy + l,
			    coin_rim_rgb);
	}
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
