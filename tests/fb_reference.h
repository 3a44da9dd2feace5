/*
 * fb_reference.h: a slow, plain reading of how the framebuffer coin is
 * drawn, one pixel at a time, for tests and benchmarks to hold a faster
 * rasteriser to. Every pixel of the coin's square is worked out on its
 * own in single precision, in the order the rasteriser must keep:
 * k / r and j / r, each squared, then added, then the square root.
 */
#ifndef FB_REFERENCE_H
#define FB_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

/* Palette values, written out here rather than taken from the program. */
constexpr uint32_t fb_reference_face = 0xFFD700;
constexpr uint32_t fb_reference_rim = 0xB8860B;
constexpr uint32_t fb_reference_ring = 0x8B7500;

/*
 * Colour of the disc pixel at column offset k and row offset j from the
 * centre of a coin of the given radius, or 0 when the disc leaves it
 * alone.
 */
inline uint32_t
fb_reference_disc(int radius, int64_t k, int64_t j)
{
	const float rf = static_cast<float>(radius);
	const float a = static_cast<float>(k) / rf;
	const float b = static_cast<float>(j) / rf;
	const float a_sq = a * a;
	const float b_sq = b * b;
	const float d = a_sq + b_sq;

	if (!(d <= 1.0f))
		return 0;
	const float g = sqrtf(d);
	const float off = g - 0.5f;
	if (g > 0.9f)
		return fb_reference_rim;
	if (fabsf(off) < 0.05f)
		return fb_reference_ring;
	return fb_reference_face;
}

/* Whether the label mark covers column offset m, row offset l. */
inline bool
fb_reference_mark(int radius, const char *label, int64_t m, int64_t l)
{
	const int q = radius / 4;

	if (label[0] == '\0' || m < -q || m > q || l < -q || l > q)
		return false;
	if (strcmp(label, "Heads") == 0)
		return (l + m) % 3 == 0;
	return (m - l) % 3 == 0;
}

/*
 * Stores colour rgb at (x, y) when the pixel is visible, lies wholly
 * within its line and wholly within the length bytes of the memory.
 * The program draws whole lines only, so the two part ways on a line
 * cut short by the end of the memory; a device mapping is always a
 * whole number of lines.
 */
inline void
fb_reference_store(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int64_t x, int64_t y, uint32_t rgb)
{
	if (bits_per_pixel != 32 && bits_per_pixel != 16)
		return;
	const uint64_t bytes = bits_per_pixel / 8;
	if (x < 0 || y < 0 || x >= int64_t{xres} || y >= int64_t{yres})
		return;
	const uint64_t at = static_cast<uint64_t>(y) * line_length +
	    static_cast<uint64_t>(x) * bytes;
	if ((static_cast<uint64_t>(x) + 1) * bytes > line_length ||
	    at + bytes > length)
		return;
	if (bytes == 4) {
		const uint32_t word = rgb;
		memcpy(pixels + at, &word, sizeof word);
	} else {
		const uint16_t word = static_cast<uint16_t>(rgb);
		memcpy(pixels + at, &word, sizeof word);
	}
}

/*
 * The disc, then the mark, over the rows j and columns k of the coin's
 * square from jlo to jhi and from klo to khi.
 */
inline void
fb_reference_draw_within(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label,
    int64_t jlo, int64_t jhi, int64_t klo, int64_t khi)
{
	for (int64_t j = jlo; j <= jhi; j++)
		for (int64_t k = klo; k <= khi; k++) {
			const uint32_t rgb = fb_reference_disc(radius, k, j);
			if (rgb != 0)
				fb_reference_store(pixels, length, xres, yres,
				    bits_per_pixel, line_length, cx + k, cy + j, rgb);
		}
	const int64_t q = radius / 4;
	for (int64_t l = std::max(-q, jlo); l <= std::min(q, jhi); l++)
		for (int64_t m = std::max(-q, klo); m <= std::min(q, khi); m++)
			if (fb_reference_mark(radius, label, m, l))
				fb_reference_store(pixels, length, xres, yres,
				    bits_per_pixel, line_length, cx + m, cy + l,
				    fb_reference_rim);
}

/*
 * The whole frame, with the arguments of draw_fb_detailed_coin: the
 * disc over every pixel of the coin's square, then the mark.
 */
inline void
fb_reference_draw(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label)
{
	fb_reference_draw_within(pixels, length, xres, yres, bits_per_pixel,
	    line_length, cx, cy, radius, label, -radius, radius, -radius, radius);
}

/*
 * fb_reference_draw for coins far larger than the memory: the same
 * pixels, passing over the rows and columns of the square where
 * fb_reference_store can store none, so a huge radius costs only what
 * the memory holds.
 */
inline void
fb_reference_draw_clipped(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label)
{
	if (bits_per_pixel != 32 && bits_per_pixel != 16)
		return;
	const uint64_t bytes = bits_per_pixel / 8;
	/* A stored pixel lies in a visible column that its line holds whole... */
	const int64_t columns = static_cast<int64_t>(
	    std::min<uint64_t>(xres, line_length / bytes));
	/* ...and in a visible row whose first pixel the memory holds whole. */
	int64_t rows = 0;
	if (line_length >= bytes && length >= bytes)
		rows = static_cast<int64_t>(
		    std::min<uint64_t>(yres, (length - bytes) / line_length + 1));
	fb_reference_draw_within(pixels, length, xres, yres, bits_per_pixel,
	    line_length, cx, cy, radius, label,
	    std::max<int64_t>(-radius, -int64_t{cy}),
	    std::min<int64_t>(radius, rows - 1 - cy),
	    std::max<int64_t>(-radius, -int64_t{cx}),
	    std::min<int64_t>(radius, columns - 1 - cx));
}

#endif
