// The framebuffer rasteriser fills spans between searched boundaries;
// these tests hold its frames, byte for byte, against the plain
// per-pixel reading in fb_reference.h drawn on a zeroed mapping: every
// radius up to 300 on whole and clipped coins, sample rows of coins up
// to radius 1100, and whole frames of coins taller than the rows a
// frame holds worked out. The rasteriser is file-local to the console
// view; its header fb_frame.h is included here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fb_frame.h"
#include "fb_reference.h"

namespace fb_exact_check {

using fb_reference::device;

fb_scratch scratch;	// the frames' scratch, static as the view's own

// A device with rows of xres pixels plus pad bytes and rows rows mapped.
device
make_screen(uint32_t xres, uint32_t yres, uint32_t bits_per_pixel,
    uint32_t pad, uint32_t rows)
{
	const uint32_t stride = xres * (bits_per_pixel / 8) + pad;
	return {xres, yres, bits_per_pixel, stride, static_cast<size_t>(rows) * stride};
}

// Draws a frame, its mapping offset bytes past a block, and holds it to
// the reference's (fb_reference::check_frame); returns the first
// difference, or "".
std::string
compare(const device &s, int cx, int cy, int radius, const char *label, size_t offset = 0)
{
	static fb_reference::guarded_memory memory;	// kept from frame to frame
	return fb_reference::check_frame(scratch, memory, s, {cx, cy, radius, label}, offset);
}

struct Placement {
	const char *name;
	uint32_t bits_per_pixel;
	uint32_t pad;		// bytes after each line's pixels
	int rows_less;		// mapped rows short of yres, or past it if negative
	int cx, cy;		// centre; -1 means the last column or row
};

// A failure names the placement, not the bytes of the struct.
void
PrintTo(const Placement &p, std::ostream *os)
{
	*os << p.name << " at " << p.bits_per_pixel << " bits";
}

class FbExact : public testing::TestWithParam<Placement> {};

TEST_P(FbExact, EveryRadiusTo300MatchesReference)
{
	const Placement &p = GetParam();
	const uint32_t xres = 700, yres = 500;
	const device s = make_screen(xres, yres, p.bits_per_pixel, p.pad,
	    static_cast<uint32_t>(static_cast<int>(yres) - p.rows_less));
	const int cx = p.cx < 0 ? static_cast<int>(xres) - 1 : p.cx;
	const int cy = p.cy < 0 ? static_cast<int>(yres) - 1 : p.cy;

	for (int radius = 0; radius <= 300; radius++)
		for (const char *label : {"", "Heads", "Tails"}) {
			const std::string diff = compare(s, cx, cy, radius, label);
			ASSERT_EQ(diff, "");
		}
}

std::vector<Placement>
placements()
{
	std::vector<Placement> all;
	for (uint32_t bpp : {32u, 16u}) {
		all.push_back({"centre", bpp, 0, 0, 350, 250});
		all.push_back({"padded_centre", bpp, 24, -3, 350, 250});
		all.push_back({"top_left", bpp, 0, 0, 0, 0});
		all.push_back({"top_right", bpp, 8, 0, -1, 0});
		all.push_back({"bottom_left", bpp, 0, 0, 0, -1});
		all.push_back({"bottom_right", bpp, 6, 0, -1, -1});
		all.push_back({"off_screen_above_left", bpp, 0, 0, -37, -21});
		// A mapping that ends 7 rows short of the screen, across the coin.
		all.push_back({"short_mapping", bpp, 2, 7, 400, 380});
	}
	return all;
}

INSTANTIATE_TEST_SUITE_P(Placements, FbExact, testing::ValuesIn(placements()),
    [](const testing::TestParamInfo<Placement> &info) {
	    return std::string(info.param.name) + "_" +
		std::to_string(info.param.bits_per_pixel);
    });

TEST(FbExactLarge, SampleRowsTo1100MatchReference)
{
	// A screen a few rows high that the coin's centre is moved over, so
	// only the sample rows are visible and drawn (clipping included).
	const uint32_t xres = 2300, yres = 6;

	for (uint32_t bpp : {32u, 16u}) {
		const device s = make_screen(xres, yres, bpp, 4, yres);
		for (int radius = 301; radius <= 1100; radius++) {
			const int samples[] = {0, radius / 7, radius / 3,
			    radius * 45 / 100, radius / 2, radius * 55 / 100,
			    radius * 2 / 3, radius * 9 / 10, radius - 5};
			for (int j0 : samples) {
				// Rows j0 to j0 + 5 below the centre, then above it.
				ASSERT_EQ(compare(s, 1150, -j0, radius,
				    j0 == 0 ? "Heads" : ""), "");
				ASSERT_EQ(compare(s, 1150, static_cast<int>(yres) - 1 + j0,
				    radius, j0 == 0 ? "Tails" : ""), "");
			}
		}
	}
}

// A frame holds the rows from the centre up to fb_rows_ahead (512) worked
// out, for their twins below it: coins taller than that, whole on the
// screen, at both depths, so that rows further than 512 from the centre
// show above and below it. At 32 bits these coins are also wider than
// the composer's buffer of a row. An 8K screen (7680 by 4320) at its
// full radius, 540, and coins just past the bound and to radius 600.
TEST(FbExactLarge, CoinsTallerThanTheRowsHeldMatchReference)
{
	struct {
		uint32_t xres, yres;
		int cx, cy, radius;
		const char *label;
	} cases[] = {
	    {7680, 4320, 3840, 2160, 540, "Heads"},
	    {1300, 1210, 650, 605, 600, "Tails"},
	    {1300, 1210, 640, 600, 513, ""},
	    // Rows to 550 above the centre on the screen, the rest below it.
	    {1300, 1210, 650, 550, 600, ""},
	};
	for (uint32_t bpp : {32u, 16u})
		for (const auto &c : cases) {
			const device s = make_screen(c.xres, c.yres, bpp, 0, c.yres);
			ASSERT_EQ(compare(s, c.cx, c.cy, c.radius, c.label), "") <<
			    c.xres << "x" << c.yres << " at " << bpp << " bits";
		}
}

// A frame is written in 16-byte units, and only the two at the ends of
// the mapping may be written in part: the mapping begins at every offset
// from a unit boundary, is shorter than one unit or a few, and has lines
// that begin part-way into a unit. Nothing before or after it changes.
TEST(FbExactLarge, MappingAtAnyOffsetLeavesItsSurroundings)
{
	const device screens[] = {
	    make_screen(3, 1, 32, 0, 1),	// 12 bytes, within one unit or two
	    make_screen(5, 3, 16, 0, 3),
	    make_screen(9, 9, 32, 0, 9),
	    make_screen(17, 9, 16, 1, 9),	// odd lines, every row at another offset
	    make_screen(40, 30, 32, 12, 30),
	    make_screen(33, 20, 16, 6, 17),	// a short mapping
	};
	for (const device &s : screens)
		for (size_t offset = 0; offset < 16; offset++)
			for (int radius : {0, 1, 2, 4, 9, 20})
				for (const char *label : {"", "Tails"}) {
					const int cx = static_cast<int>(s.xres / 2), cy = static_cast<int>(s.yres / 2);
					ASSERT_EQ(compare(s, cx, cy, radius, label, offset), "") <<
					    "mapping at offset " << offset << " from a block";
				}
}

}  // namespace fb_exact_check
