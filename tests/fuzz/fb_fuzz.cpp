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
 * The frame is checked as every frame test checks it
 * (fb_reference::check_frame): the mapping the view would map, between
 * guards, must hold the frame as the view writes it, the whole mapping
 * zero with the coin of the per-pixel reading in fb_reference.h drawn on
 * it by the store rule, and the guards untouched. A store past the
 * guards is the sanitizer's to see.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fb_frame.h"
#include "tossup.h"
#include "../fb_reference.h"

namespace fuzz {

/*
 * Larger mappings, such as the 8 MB of a 1920 by 1080 screen at 32 bits,
 * slow the fuzzer more than they add: fb_exact_test draws such screens
 * whole.
 */
constexpr size_t max_mapping = size_t{4} << 20;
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

/* A device and a coin decoded from the input; label holds the coin's label. */
struct frame_input {
	fb_reference::device device;
	fb_reference::coin coin;
	char label[label_max + 1];
};

/* The device of bytes 1 to 18; false when its mapping is past max_mapping. */
bool
take_device(reader &r, fb_reference::device &d)
{
	static const uint32_t depths[] = {32, 16, 24};
	d.xres = take(r, 4);
	d.yres = take(r, 4);
	d.stride = take(r, 4);
	const uint32_t yres_virtual = take(r, 4);
	const uint32_t depth_choice = take(r, 1) % 4;
	const uint32_t depth_raw = take(r, 1);
	d.bits_per_pixel = depth_choice < 3 ? depths[depth_choice] : depth_raw;
	d.length = static_cast<size_t>(yres_virtual) * d.stride;
	return d.length <= max_mapping;
}

/* The coin of mode 0 or 1 as the console view derives it from the device, or of mode 2 as given. */
void
take_coin(reader &r, uint32_t mode, uint32_t choice, frame_input &in)
{
	const fb_reference::device &d = in.device;
	const int full_radius = static_cast<int>(std::min(d.xres, d.yres) / fb_radius_share);
	in.coin = {static_cast<int>(d.xres / 2), static_cast<int>(d.yres / 2), full_radius,
	    in.label};
	in.label[0] = '\0';
	if (mode == 0) {
		in.coin.radius = spin_radius(static_cast<int>(choice % spin_frames), full_radius);
	} else if (mode == 1) {
		strcpy(in.label, choice & 1 ? "Tails" : "Heads");
	} else {
		in.coin.cx = static_cast<int>(take(r, 4));
		in.coin.cy = static_cast<int>(take(r, 4));
		in.coin.radius = static_cast<int>(take(r, 4));
		size_t i = 0;
		for (; i < label_max && r.at < r.size && r.data[r.at] != 0; i++)
			in.label[i] = static_cast<char>(r.data[r.at++]);
		in.label[i] = '\0';
	}
}

}  // namespace fuzz

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::reader r{data, size, 0};
	fuzz::frame_input in;
	const uint32_t mode = fuzz::take(r, 1) % 3;
	if (!fuzz::take_device(r, in.device))
		return -1;
	const uint32_t choice = fuzz::take(r, 1);
	fuzz::take_coin(r, mode, choice, in);

	static fb_reference::guarded_memory memory;	/* kept from input to input */
	const std::string diff = fb_reference::check_frame(fuzz::scratch, memory, in.device,
	    in.coin);
	if (!diff.empty()) {
		fprintf(stderr, "fb_fuzz: frame differs from the reference: %s\n", diff.c_str());
		abort();
	}
	return 0;
}
