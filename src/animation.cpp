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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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
constexpr size_t fb_fill_block = 32;	/* bytes: one vector store, whole pixels at either depth */
constexpr int fb_edge_walk = 8;	/* steps to walk to a boundary before searching */
constexpr size_t fb_mark_chunk = 16;	/* bytes: whole pixels at either depth */
constexpr size_t fb_mark_period = 3 * fb_mark_chunk;	/* whole periods of 3 pixels at either depth */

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
			const float col_sq = col * col;
			const float d = col_sq + row_sq;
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
 * Writes the colour rgb in the stored form of the depth (bytes per
 * pixel) over the size bytes at block, from its pixel phase on: block
 * pixel i takes the colour when (i + phase) % period == 0 and keeps
 * what it holds otherwise; period 1 colours every pixel.
 */
void
paint_block(unsigned char *block, size_t size, uint32_t bytes, uint32_t rgb,
    size_t period, size_t phase)
{
	for (size_t i = (period - phase % period) % period; i * bytes < size; i += period) {
		if (bytes == 4) {
			const uint32_t word = rgb;
			memcpy(block + i * bytes, &word, sizeof word);
		} else {
			/* Low 16 bits as they stand: green and blue, no 5-6-5 packing. */
			const uint16_t word = static_cast<uint16_t>(rgb);
			memcpy(block + i * bytes, &word, sizeof word);
		}
	}
}

/*
 * Stores the first and the last size bytes of the n bytes at p,
 * size <= n < 2 * size: the two copies overlap and cover all n.
 */
template <size_t size>
void
fill_ends(unsigned char *p, size_t n, const unsigned char *block)
{
	memcpy(p, block, size);
	memcpy(p + n - size, block, size);
}

/*
 * Stores n bytes, a whole number of pixels, at p out of a block of the
 * colour. Copies of constant size compile to vector stores, where a
 * store per pixel would cost more than clearing the screen. Copies may
 * overlap and store a pixel twice in the same colour, since every
 * offset is a whole number of pixels: a span of up to four blocks
 * takes four copies and no loop.
 */
void
fill_pixels(unsigned char *p, size_t n, const unsigned char *colour)
{
	/* A copy of its own, which no store through p can change: it stays in a register. */
	unsigned char block[fb_fill_block];
	memcpy(block, colour, sizeof block);

	if (n >= 4 * fb_fill_block) {
		const size_t last = n - 4 * fb_fill_block;
		for (size_t o = 0; o < last; o += fb_fill_block)
			memcpy(p + o, block, fb_fill_block);
		p += last;
		n = 4 * fb_fill_block;
	}
	if (n >= fb_fill_block) {
		/* From both ends and towards the middle, one to four blocks. */
		const size_t b = std::min(fb_fill_block, n - fb_fill_block);
		const size_t c = n >= 2 * fb_fill_block ? n - 2 * fb_fill_block : 0;
		const size_t d = n - fb_fill_block;
		memcpy(p, block, fb_fill_block);
		memcpy(p + b, block, fb_fill_block);
		memcpy(p + c, block, fb_fill_block);
		memcpy(p + d, block, fb_fill_block);
	} else if (n >= 16) {
		fill_ends<16>(p, n, block);
	} else if (n >= 8) {
		fill_ends<8>(p, n, block);
	} else if (n >= 4) {
		fill_ends<4>(p, n, block);
	} else if (n >= 2) {
		fill_ends<2>(p, n, block);
	}
}

/* Stores columns from to to - 1 of the row; nothing when the span is empty. */
inline void
fill_span(unsigned char *row, uint32_t bytes, int64_t from, int64_t to,
    const unsigned char *block)
{
	if (from < to)
		fill_pixels(row + static_cast<size_t>(from) * bytes,
		    static_cast<size_t>(to - from) * bytes, block);
}

/* The boundaries between a row's zones, each met where its test turns true. */
enum fb_edge { fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out };

/*
 * Whether a pixel whose normalised squared distance is d lies at or
 * beyond the edge, by the zone rules as they stand: outside is not
 * d <= 1, rim is g > 0.9, and the ring test |g - 0.5| < 0.05 is split
 * into its halves -0.05 < g - 0.5 and g - 0.5 < 0.05, exactly, since
 * negation is exact.
 */
bool
fb_beyond(fb_edge edge, float d)
{
	const float g = sqrtf(d);
	const float off = g - fb_ring_middle;

	switch (edge) {
	case fb_edge_out:
		return !(d <= 1.0f);
	case fb_edge_rim:
		return g > fb_rim_inner;
	case fb_edge_ring_in:
		return off > -fb_ring_half_width;
	default:
		return !(off < fb_ring_half_width);
	}
}

/*
 * The largest d short of the edge, so that a pixel lies beyond it
 * exactly when its d is greater. There is one: the square root and the
 * subtraction are correctly rounded and so never decreasing, and each
 * test turns true once and stays so as d grows. It is found by walking
 * from its value in exact arithmetic, which lies within a few units in
 * the last place.
 */
float
fb_threshold(fb_edge edge)
{
	const float lo = fb_ring_middle - fb_ring_half_width;
	const float hi = fb_ring_middle + fb_ring_half_width;
	float d = 1.0f;

	if (edge == fb_edge_rim)
		d = fb_rim_inner * fb_rim_inner;
	else if (edge == fb_edge_ring_in)
		d = lo * lo;
	else if (edge == fb_edge_ring_out)
		d = hi * hi;
	while (fb_beyond(edge, d))
		d = nextafterf(d, 0.0f);
	while (!fb_beyond(edge, nextafterf(d, 2.0f)))
		d = nextafterf(d, 2.0f);
	return d;
}

/*
 * Whether the pixel at column offset k of a row whose squared row term
 * is row_sq lies beyond the edge of threshold t: d computed as for every
 * pixel, the same operations in the same order, each rounded to single
 * precision. Each of them (conversion, division by a positive radius,
 * squaring a non-negative quotient, adding) is correctly rounded and so
 * never decreasing in its argument, and -k gives the same d as k: the
 * test is false up to some |k| and true from there on, and never turns
 * false again as |j| grows. So a row's zones are spans, and their ends
 * can be searched for.
 */
bool
fb_past(float t, int64_t k, float rf, float row_sq)
{
	const float kf = static_cast<float>(k);
	const float col = kf / rf;
	const float col_sq = col * col;
	const float d = col_sq + row_sq;

	return d > t;
}

/*
 * The first column offset from start on at which the pixel lies
 * beyond the edge of threshold t, given that none before start does:
 * the boundary of the row one further from the centre. It lies at or
 * right of that one, usually a step or two, so it is walked to; a
 * longer way is searched, up to the offset radius + 1, which lies
 * beyond every edge.
 */
int64_t
find_edge(float t, int64_t start, int radius, float rf, float row_sq)
{
	int64_t lo = start;	/* none before here lies beyond */

	for (int steps = 0; steps < fb_edge_walk; steps++) {
		if (lo > radius || fb_past(t, lo, rf, row_sq))
			return lo;
		lo++;
	}
	int64_t hi = int64_t{radius} + 1;	/* beyond here, or past the end */
	while (lo < hi) {
		const int64_t mid = lo + (hi - lo) / 2;
		if (fb_past(t, mid, rf, row_sq))
			hi = mid;
		else
			lo = mid + 1;
	}
	return hi;
}

/* What a frame leaves in the bytes of the mapping that the coin does not cover. */
enum fb_ground { fb_ground_kept, fb_ground_zeroed };

/*
 * Sets the bytes in [from, to) to zero, stored past the cache where the
 * machine can. Nothing reads the mapping back, and 50 ms after a frame
 * its lines have mostly left the cache: an ordinary store would first
 * read in each line it clears, which costs a large screen more than the
 * writing itself. finish_zeros follows before the frame is shown.
 */
void
zero_bytes(unsigned char *from, unsigned char *to)
{
#if defined(__SSE2__)
	const __m128i zero = _mm_setzero_si128();

	while (from < to && reinterpret_cast<uintptr_t>(from) % sizeof zero != 0)
		*from++ = 0;
	while (to > from && reinterpret_cast<uintptr_t>(to) % sizeof zero != 0)
		*--to = 0;
	for (; from < to; from += sizeof zero)
		_mm_stream_si128(reinterpret_cast<__m128i *>(from), zero);
#else
	memset(from, 0, static_cast<size_t>(to - from));
#endif
}

/* Orders the zeros of zero_bytes before every later store. */
void
finish_zeros()
{
#if defined(__SSE2__)
	_mm_sfence();
#endif
}

/*
 * Writes one row of the coin, the seven spans between the columns e[0]
 * and e[7], with colour[s] from e[s] on; or, when same is a row already
 * written with these spans, a copy of its bytes, which costs less than
 * filling the spans again. With a zeroed ground it first sets to zero
 * the bytes between the row and what has been written on its side of
 * the centre: a frame is written in two sweeps towards the middle, the
 * rows above the centre from the mapping's first byte on (top, where
 * the next gap begins), the rows below from its last byte back (bottom,
 * where the last gap ends), so that every byte between the coin's rows
 * is written once.
 */
void
write_fb_row(unsigned char *row, uint32_t bytes, const int64_t e[8],
    const unsigned char *const colour[7], const unsigned char *same,
    fb_ground ground, bool upper, unsigned char *&top, unsigned char *&bottom)
{
	const size_t from = static_cast<size_t>(e[0]) * bytes;
	const size_t to = static_cast<size_t>(e[7]) * bytes;

	if (ground == fb_ground_zeroed) {
		if (upper)
			zero_bytes(top, row + from);
		else
			zero_bytes(row + to, bottom);
	}
	if (same != nullptr)
		memcpy(row + from, same + from, to - from);
	else
		for (int s = 0; s < 7; s++)
			fill_span(row, bytes, e[s], e[s + 1], colour[s]);
	if (upper)
		top = row + to;
	else
		bottom = row + from;
}

/*
 * The disc of the framebuffer coin over the visible rows y0 to y1 and
 * columns x0 to x1. Rows j and -j share their spans, so both are
 * written in one step, working inwards from the visible row furthest
 * from the centre; the row below the centre is a copy of its twin
 * above when that one is visible.
 */
void
draw_fb_disc(unsigned char *pixels, uint32_t line_length, uint32_t bytes,
    int64_t cx, int64_t cy, int radius, int64_t x0, int64_t x1, int64_t y0,
    int64_t y1, fb_ground ground, unsigned char *&top, unsigned char *&bottom)
{
	const float rf = static_cast<float>(radius);
	unsigned char face[fb_fill_block] = {}, rim[fb_fill_block] = {};
	unsigned char ring[fb_fill_block] = {};
	const unsigned char *const colour[7] = {rim, face, ring, face, ring, face, rim};

	paint_block(face, sizeof face, bytes, coin_face_rgb, 1, 0);
	paint_block(rim, sizeof rim, bytes, coin_rim_rgb, 1, 0);
	paint_block(ring, sizeof ring, bytes, coin_ring_rgb, 1, 0);

	/* The row offsets |j| of the visible rows, on either side. */
	const int64_t near = (y0 <= cy && cy <= y1) ? 0 :
	    std::min(std::abs(y0 - cy), std::abs(y1 - cy));
	const int64_t far = std::max(std::abs(y0 - cy), std::abs(y1 - cy));
	const float t_out = fb_threshold(fb_edge_out);
	const float t_rim = fb_threshold(fb_edge_rim);
	const float t_ring_in = fb_threshold(fb_edge_ring_in);
	const float t_ring_out = fb_threshold(fb_edge_ring_out);
	int64_t out = 0, rim_at = 0, ring_in = 0, ring_out = 0;

	for (int64_t j = far; j >= near; j--) {
		const float jf = static_cast<float>(j);
		const float row = jf / rf;
		const float row_sq = row * row;

		out = find_edge(t_out, out, radius, rf, row_sq);
		rim_at = find_edge(t_rim, rim_at, radius, rf, row_sq);
		ring_in = find_edge(t_ring_in, ring_in, radius, rf, row_sq);
		ring_out = find_edge(t_ring_out, ring_out, radius, rf, row_sq);

		/*
		 * On each side of the centre the row is face up to offset s0,
		 * inner ring up to s1, face up to r and rim up to a, each end
		 * excluded: seven spans from the left rim to the right one,
		 * here as the columns where they begin, cut to the visible ones.
		 */
		const int64_t a = out;
		const int64_t r = std::min(rim_at, a);
		const int64_t s0 = std::min(ring_in, r);
		const int64_t s1 = std::min(std::max(ring_out, s0), r);
		const int64_t e[8] = {
		    std::clamp(cx - a + 1, x0, x1 + 1), std::clamp(cx - r + 1, x0, x1 + 1),
		    std::clamp(cx - s1 + 1, x0, x1 + 1), std::clamp(cx - s0 + 1, x0, x1 + 1),
		    std::clamp(cx + s0, x0, x1 + 1), std::clamp(cx + s1, x0, x1 + 1),
		    std::clamp(cx + r, x0, x1 + 1), std::clamp(cx + a, x0, x1 + 1)};

		unsigned char *above = nullptr;
		if (cy - j >= y0) {
			above = pixels + static_cast<size_t>(cy - j) * line_length;
			write_fb_row(above, bytes, e, colour, nullptr, ground, true, top, bottom);
		}
		if (j > 0 && cy + j <= y1)
			write_fb_row(pixels + static_cast<size_t>(cy + j) * line_length,
			    bytes, e, colour, above, ground, false, top, bottom);
	}
}

/*
 * The label mark, rows l of columns m0 to m1: rim where l + m (rising)
 * or m - l (falling) is divisible by 3. From radius 4 on the square
 * lies in the face zone, well inside the ring (its corners are 0.36 of
 * the radius out, the ring begins beyond 0.45), so the disc has stored
 * face in every pixel of it: each row is stored whole, face and rim, out
 * of blocks of the pattern, which leaves the face pixels as they were.
 * Blocks of 48 bytes hold whole periods of 3 pixels at either depth.
 */
void
draw_fb_mark(unsigned char *pixels, uint32_t line_length, uint32_t bytes,
    int64_t cx, int64_t cy, bool rising, int64_t l0, int64_t l1, int64_t m0,
    int64_t m1)
{
	unsigned char pattern[3][fb_mark_period + fb_mark_chunk] = {};

	for (size_t phase = 0; phase < 3; phase++) {
		paint_block(pattern[phase], sizeof pattern[phase], bytes,
		    coin_face_rgb, 1, 0);
		paint_block(pattern[phase], sizeof pattern[phase], bytes,
		    coin_rim_rgb, 3, phase);
	}
	const size_t n = static_cast<size_t>(m1 - m0 + 1) * bytes;
	for (int64_t l = l0; l <= l1; l++) {
		/* Pattern pixel i is rim when (i + phase) % 3 == 0, as column m0 + i must be. */
		const int64_t phase = ((rising ? l + m0 : m0 - l) % 3 + 3) % 3;
		const unsigned char *from = pattern[phase];
		unsigned char *p = pixels + static_cast<size_t>(cy + l) * line_length +
		    static_cast<size_t>(cx + m0) * bytes;

		if (n < fb_mark_chunk) {
			memcpy(p, from, n);
			continue;
		}
		size_t o = 0;
		for (; o + fb_mark_period <= n; o += fb_mark_period) {
			memcpy(p + o, from, fb_mark_chunk);
			memcpy(p + o + fb_mark_chunk, from + fb_mark_chunk, fb_mark_chunk);
			memcpy(p + o + 2 * fb_mark_chunk, from + 2 * fb_mark_chunk, fb_mark_chunk);
		}
		for (; o + fb_mark_chunk <= n; o += fb_mark_chunk)
			memcpy(p + o, from + o % fb_mark_period, fb_mark_chunk);
		if (o < n)
			memcpy(p + n - fb_mark_chunk, from + (n - fb_mark_chunk) % fb_mark_period, fb_mark_chunk);
	}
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
 * ring, face, ring, face, rim), and the spans are filled.
 *
 * With a zeroed ground every other byte of the length is set to zero
 * in the same pass, so that each byte is written once with its final
 * value: a display that scans the memory meanwhile never catches the
 * coin black, as it would between a clear and the drawing. Only the
 * mark is written over the face it lies on.
 */
void
draw_fb_detailed_coin(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label, fb_ground ground)
{
	/* A negative radius is no coin at all, not even the mark's centre. */
	if ((bits_per_pixel != 32 && bits_per_pixel != 16) || line_length == 0 ||
	    radius < 0) {
		if (ground == fb_ground_zeroed) {
			zero_bytes(pixels, pixels + length);
			finish_zeros();
		}
		return;
	}
	const uint32_t bytes = bits_per_pixel / 8;
	const int64_t width = std::min<uint64_t>(xres, line_length / bytes);
	const int64_t height = std::min<uint64_t>(yres, length / line_length);

	const int64_t y0 = std::max<int64_t>(int64_t{cy} - radius, 0);
	const int64_t y1 = std::min<int64_t>(int64_t{cy} + radius, height - 1);
	const int64_t x0 = std::max<int64_t>(int64_t{cx} - radius, 0);
	const int64_t x1 = std::min<int64_t>(int64_t{cx} + radius, width - 1);
	const bool labelled = label[0] != '\0';
	unsigned char *top = pixels, *bottom = pixels + length;	/* the gap still to zero */

	if (y0 <= y1 && x0 <= x1 && radius > 0) {
		draw_fb_disc(pixels, line_length, bytes, cx, cy, radius, x0, x1,
		    y0, y1, ground, top, bottom);
	} else if (y0 <= y1 && x0 <= x1 && labelled) {
		/*
		 * Radius 0 has only the centre, whose d is 0 / 0, not a number,
		 * and so outside: the mark's centre pixel is all there is, a
		 * row with a rim span one pixel wide.
		 */
		unsigned char rim[fb_fill_block] = {};
		const unsigned char *const colour[7] = {rim, rim, rim, rim, rim, rim, rim};
		const int64_t e[8] = {cx, cx + 1, cx + 1, cx + 1, cx + 1, cx + 1, cx + 1, cx + 1};

		paint_block(rim, sizeof rim, bytes, coin_rim_rgb, 1, 0);
		write_fb_row(pixels + static_cast<size_t>(cy) * line_length, bytes, e,
		    colour, nullptr, ground, true, top, bottom);
	}
	if (ground == fb_ground_zeroed) {
		zero_bytes(top, bottom);
		finish_zeros();
	}

	if (!labelled || radius == 0)
		return;
	const bool rising = strcmp(label, "Heads") == 0;
	const int q = radius / 4;
	const int64_t l0 = std::max<int64_t>(-q, -int64_t{cy});
	const int64_t l1 = std::min<int64_t>(q, height - 1 - cy);
	const int64_t m0 = std::max<int64_t>(-q, -int64_t{cx});
	const int64_t m1 = std::min<int64_t>(q, width - 1 - cx);

	if (l0 > l1 || m0 > m1)
		return;
	if (q == 0) {
		/* Radius 1 to 3: the centre pixel alone, over the face there. */
		unsigned char rim[fb_fill_block] = {};
		paint_block(rim, sizeof rim, bytes, coin_rim_rgb, 1, 0);
		memcpy(pixels + static_cast<size_t>(cy) * line_length +
		    static_cast<size_t>(cx) * bytes, rim, bytes);
		return;
	}
	draw_fb_mark(pixels, line_length, bytes, cx, cy, rising, l0, l1, m0, m1);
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
		draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
		    var.bits_per_pixel, fix.line_length, cx, cy,
		    spin_radius(k, full_radius), "", fb_ground_zeroed);
		usleep(fb_frame_delay);
	}
	draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
	    var.bits_per_pixel, fix.line_length, cx, cy, full_radius, label,
	    fb_ground_zeroed);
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
