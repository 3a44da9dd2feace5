/*
 * fb_reference.h: the framebuffer coin read pixel by pixel, one test per
 * pixel exactly as the rules say, to hold the real rasteriser against.
 * Slow and plain on purpose. The store rule is the program's: rows are
 * line_length bytes apart, and a pixel is stored only when it is
 * visible, within its line and on a row that lies wholly in the length
 * bytes of the mapping.
 */
#ifndef FB_REFERENCE_H
#define FB_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tossup.h"

inline void
reference_fb_store(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bytes, uint32_t line_length, int64_t x, int64_t y,
    uint32_t rgb)
{
	if (x < 0 || y < 0 || x >= xres || y >= yres)
		return;
	if (static_cast<uint64_t>(x + 1) * bytes > line_length)
		return;
	if (static_cast<uint64_t>(y + 1) * line_length > length)
		return;
	unsigned char *p = pixels + static_cast<size_t>(y) * line_length +
	    static_cast<size_t>(x) * bytes;
	if (bytes == 4) {
		const uint32_t word = rgb;
		memcpy(p, &word, 4);
	} else {
		const uint16_t word = static_cast<uint16_t>(rgb);
		memcpy(p, &word, 2);
	}
}

inline void
reference_fb_coin(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label)
{
	if ((bits_per_pixel != 32 && bits_per_pixel != 16) || line_length == 0)
		return;
	const uint32_t bytes = bits_per_pixel / 8;
	const float rf = static_cast<float>(radius);

	for (int64_t j = -radius; j <= radius; j++) {
		/* A row off the screen holds no stored pixel: pass it whole. */
		if (cy + j < 0 || cy + j >= yres)
			continue;
		for (int64_t k = -radius; k <= radius; k++) {
			const float col = static_cast<float>(k) / rf;
			const float row = static_cast<float>(j) / rf;
			const float d = col * col + row * row;
			if (!(d <= 1.0f))
				continue;
			const float g = sqrtf(d);
			uint32_t rgb = coin_face_rgb;
			if (g > 0.9f)
				rgb = coin_rim_rgb;
			else if (fabsf(g - 0.5f) < 0.05f)
				rgb = coin_ring_rgb;
			reference_fb_store(pixels, length, xres, yres, bytes,
			    line_length, cx + k, cy + j, rgb);
		}
	}

	if (label[0] == '\0')
		return;
	const bool rising = strcmp(label, "Heads") == 0;
	const int q = radius / 4;
	for (int64_t l = -q; l <= q; l++)
		for (int64_t m = -q; m <= q; m++)
			if ((rising ? l + m : m - l) % 3 == 0)
				reference_fb_store(pixels, length, xres, yres, bytes,
				    line_length, cx + m, cy + l, coin_rim_rgb);
}

#endif
