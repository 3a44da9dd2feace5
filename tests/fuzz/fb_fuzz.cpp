/*
 * fb_fuzz.cpp: a libFuzzer target over the framebuffer rasteriser, called
 * the way the console view calls it, on device geometry decoded from the
 * fuzzer's bytes. The rasteriser is file-local to the console view; its
 * header fb_frame.h is included here.
 *
 * Input layout (little-endian; missing bytes read as 0):
 *   byte 0        mode: 0 spin frame, 1 final frame, 2 free centre/radius
 *   bytes 1-16    xres, yres, line_length, yres_virtual (u32 each)
 *   byte 17       depth: 0 -> 32, 1 -> 16, 2 -> 24, 3 -> byte 18 as is
 *   byte 19       spin frame k (mod 60), or the label choice of mode 1
 *   bytes 20-31   mode 2: centre x, centre y, radius (i32 each)
 *   bytes 32-     mode 2: the label, up to the first NUL
 *
 * The buffer is exactly the mapping length the view would map, filled
 * with a sentinel, so that the sanitizer sees any store past it. After
 * the draw it must hold the frame as the view writes it: the whole
 * mapping zero, with the coin of the per-pixel reading in fb_reference.h
 * drawn on it by the store rule.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fb_frame.h"
#include "tossup.h"
#include "../fb_reference.h"

namespace fuzz {

/* Larger devices would not map on a real machine either, and slow the fuzzer. */
constexpr size_t max_mapping = size_t{4} << 20;
constexpr unsigned char sentinel = 0xA5;
constexpr size_t label_max = 64;

fb_scratch scratch;	/* the frames' scratch, static as the view's own */

struct reader {
	const uint8_t *data;
	size_t size;
	size_t at;
};

uint32_t
take(reader &r, size_t bytes)
{
	uint32_t v = 0;
	for (size_t i = 0; i < bytes; i++, r.at++)
		if (r.at < r.size)
			v |= static_cast<uint32_t>(r.data[r.at]) << (8 * i);
	return v;
}

/* Reports the first byte where the frame is not the reference's, and aborts. */
[[noreturn]] void
fail(const unsigned char *got, const unsigned char *want, size_t length,
    uint32_t line_length)
{
	size_t i = 0;
	while (i < length && got[i] == want[i])
		i++;
	fprintf(stderr, "fb_fuzz: frame differs from the reference at %s: 0x%02x, expected 0x%02x\n",
	    fb_reference::place_of(i, 0, length, line_length).c_str(), got[i], want[i]);
	abort();
}

}  // namespace fuzz

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::reader r{data, size, 0};
	const uint32_t mode = fuzz::take(r, 1) % 3;
	const uint32_t xres = fuzz::take(r, 4);
	const uint32_t yres = fuzz::take(r, 4);
	const uint32_t line_length = fuzz::take(r, 4);
	const uint32_t yres_virtual = fuzz::take(r, 4);
	const uint32_t depth_choice = fuzz::take(r, 1) % 4;
	const uint32_t depth_raw = fuzz::take(r, 1);
	const uint32_t choice = fuzz::take(r, 1);
	static const uint32_t depths[] = {32, 16, 24};
	const uint32_t bpp = depth_choice < 3 ? depths[depth_choice] : depth_raw;

	const size_t length = static_cast<size_t>(yres_virtual) * line_length;
	if (length > fuzz::max_mapping)
		return -1;

	/* What the console view derives from the device. */
	int cx = static_cast<int>(xres / 2);
	int cy = static_cast<int>(yres / 2);
	const int full_radius = static_cast<int>(std::min(xres, yres) / 8);
	int radius;
	char label[fuzz::label_max + 1] = "";

	switch (mode) {
	case 0:
		radius = spin_radius(static_cast<int>(choice % spin_frames), full_radius);
		break;
	case 1:
		radius = full_radius;
		strcpy(label, choice & 1 ? "Tails" : "Heads");
		break;
	default:
		cx = static_cast<int>(fuzz::take(r, 4));
		cy = static_cast<int>(fuzz::take(r, 4));
		radius = static_cast<int>(fuzz::take(r, 4));
		for (size_t i = 0; i < fuzz::label_max && r.at < size && data[r.at] != 0; i++)
			label[i] = static_cast<char>(data[r.at++]);
		break;
	}

	/* Exactly the mapping's length, so the sanitizer sees any overrun. */
	unsigned char *frame = static_cast<unsigned char *>(malloc(length ? length : 1));
	unsigned char *want = static_cast<unsigned char *>(malloc(length ? length : 1));
	if (frame == nullptr || want == nullptr) {
		free(frame);
		free(want);
		return 0;
	}
	memset(frame, fuzz::sentinel, length);
	draw_fb_detailed_coin(fuzz::scratch, {frame, length, xres, yres, bpp, line_length},
	    cx, cy, radius, label);
	fb_reference::draw_frame(want, length, xres, yres, bpp, line_length, cx, cy,
	    radius, label);
	if (memcmp(frame, want, length) != 0)
		fuzz::fail(frame, want, length, line_length);
	free(frame);
	free(want);
	return 0;
}
