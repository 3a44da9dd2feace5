// The framebuffer rasteriser fills spans between searched boundaries;
// these tests hold it, pixel for pixel, against the plain per-pixel
// reading in fb_reference.h: every radius up to 300 on whole and clipped
// coins, and sample rows of coins up to radius 1100.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "animation.cpp"
#include "fb_reference.h"

namespace {

constexpr unsigned char untouched = 0xA5;

struct Screen {
	uint32_t xres, yres, bits_per_pixel, line_length;
	size_t length;
};

// Screen with rows of xres pixels plus pad bytes and rows rows mapped.
Screen
make_screen(uint32_t xres, uint32_t yres, uint32_t bits_per_pixel,
    uint32_t pad, uint32_t rows)
{
	const uint32_t line_length = xres * (bits_per_pixel / 8) + pad;
	return {xres, yres, bits_per_pixel, line_length,
	    static_cast<size_t>(rows) * line_length};
}

// Where two drawings first differ, or "" when they are the same.
std::string
first_difference(const std::vector<unsigned char> &got,
    const std::vector<unsigned char> &want, const Screen &s, int cx, int cy,
    int radius, const char *label, const char *ground)
{
	for (size_t i = 0; i < got.size(); i++)
		if (got[i] != want[i]) {
			const size_t y = i / s.line_length;
			const size_t x = i % s.line_length / (s.bits_per_pixel / 8);
			return std::string(ground) + " ground, radius " +
			    std::to_string(radius) + " label \"" + label +
			    "\" centre (" + std::to_string(cx) + ", " +
			    std::to_string(cy) + "): byte " + std::to_string(i) +
			    " (x " + std::to_string(x) + ", y " + std::to_string(y) +
			    ") is " + std::to_string(got[i]) + ", expected " +
			    std::to_string(want[i]);
		}
	return "";
}

// Draws with both rasterisers into memory that starts out patterned
// (with guard bytes past the mapping) and returns the first difference.
// The frame as the view writes it, with a zeroed ground, must be the
// same with every byte of the mapping that the coin leaves zero.
std::string
compare(const Screen &s, int cx, int cy, int radius, const char *label,
    bool few_rows = false)
{
	const size_t guard = 64;
	static std::vector<unsigned char> fast, slow, frame;

	fast.assign(s.length + guard, untouched);
	slow.assign(s.length + guard, untouched);
	draw_fb_detailed_coin(fast.data(), s.length, s.xres, s.yres,
	    s.bits_per_pixel, s.line_length, cx, cy, radius, label, fb_ground_kept);
	/* With few rows visible, the plain reading would pass over most of its square. */
	if (few_rows)
		fb_reference_draw_clipped(slow.data(), s.length, s.xres, s.yres,
		    s.bits_per_pixel, s.line_length, cx, cy, radius, label);
	else
		fb_reference_draw(slow.data(), s.length, s.xres, s.yres,
		    s.bits_per_pixel, s.line_length, cx, cy, radius, label);
	if (fast != slow)
		return first_difference(fast, slow, s, cx, cy, radius, label, "kept");

	frame.assign(s.length + guard, untouched);
	draw_fb_detailed_coin(frame.data(), s.length, s.xres, s.yres,
	    s.bits_per_pixel, s.line_length, cx, cy, radius, label, fb_ground_zeroed);
	std::replace(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(s.length),
	    untouched, static_cast<unsigned char>(0));
	if (frame != slow)
		return first_difference(frame, slow, s, cx, cy, radius, label, "zeroed");
	return "";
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

TEST_P(FbExact, EveryRadiusTo300)
{
	const Placement &p = GetParam();
	const uint32_t xres = 700, yres = 500;
	const Screen s = make_screen(xres, yres, p.bits_per_pixel, p.pad,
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
		// A mapping that ends 7 rows short of the screen, in a partial row.
		all.push_back({"short_mapping", bpp, 2, 7, 400, 380});
	}
	return all;
}

INSTANTIATE_TEST_SUITE_P(Placements, FbExact, testing::ValuesIn(placements()),
    [](const testing::TestParamInfo<Placement> &info) {
	    return std::string(info.param.name) + "_" +
		std::to_string(info.param.bits_per_pixel);
    });

TEST(FbExactLarge, SampleRowsTo1100)
{
	// A screen a few rows high that the coin's centre is moved over, so
	// only the sample rows are visible and drawn (clipping included).
	const uint32_t xres = 2300, yres = 6;

	for (uint32_t bpp : {32u, 16u}) {
		const Screen s = make_screen(xres, yres, bpp, 4, yres);
		for (int radius = 301; radius <= 1100; radius++) {
			const int samples[] = {0, radius / 7, radius / 3,
			    radius * 45 / 100, radius / 2, radius * 55 / 100,
			    radius * 2 / 3, radius * 9 / 10, radius - 5};
			for (int j0 : samples) {
				// Rows j0 to j0 + 5 below the centre, then above it.
				ASSERT_EQ(compare(s, 1150, -j0, radius,
				    j0 == 0 ? "Heads" : "", true), "");
				ASSERT_EQ(compare(s, 1150, static_cast<int>(yres) - 1 + j0,
				    radius, j0 == 0 ? "Tails" : "", true), "");
			}
		}
	}
}

// A frame is written in 16-byte units, and only the two at the ends of
// the mapping may be written in part: the mapping begins at every offset
// from a unit boundary, is shorter than one unit or a few, and has lines
// that begin part-way into a unit. Nothing before or after it changes.
TEST(FbExactLarge, MappingAtEveryOffsetFromAUnit)
{
	const Screen screens[] = {
	    make_screen(3, 1, 32, 0, 1),	// 12 bytes, within one unit or two
	    make_screen(5, 3, 16, 0, 3),
	    make_screen(9, 9, 32, 0, 9),
	    make_screen(17, 9, 16, 1, 9),	// odd lines, every row at another offset
	    make_screen(40, 30, 32, 12, 30),
	    make_screen(33, 20, 16, 6, 17),	// a short mapping
	};
	const size_t guard = 48;
	for (const Screen &s : screens)
		for (size_t offset = 0; offset < 16; offset++)
			for (int radius : {0, 1, 2, 4, 9, 20})
				for (const char *label : {"", "Tails"}) {
					// 16-byte aligned storage, then the mapping offset bytes in.
					std::vector<unsigned char> memory(guard + s.length + guard + 16, untouched);
					unsigned char *base = memory.data() + guard +
					    (16 - reinterpret_cast<uintptr_t>(memory.data() + guard) % 16) % 16 +
					    offset;
					std::vector<unsigned char> want(memory.size(), untouched);
					unsigned char *want_base = want.data() + (base - memory.data());
					std::fill(want_base, want_base + s.length, 0);
					const int cx = static_cast<int>(s.xres / 2), cy = static_cast<int>(s.yres / 2);
					fb_reference_draw_clipped(want_base, s.length, s.xres, s.yres,
					    s.bits_per_pixel, s.line_length, cx, cy, radius, label);
					draw_fb_detailed_coin(base, s.length, s.xres, s.yres,
					    s.bits_per_pixel, s.line_length, cx, cy, radius, label,
					    fb_ground_zeroed);
					ASSERT_EQ(memory, want) << s.xres << "x" << s.yres << " at " <<
					    s.bits_per_pixel << " bits, line " << s.line_length <<
					    ", offset " << offset << ", radius " << radius <<
					    " label \"" << label << "\"";
				}
}

TEST(FbExactLarge, OtherDepthsStoreNothing)
{
	for (uint32_t bpp : {24u, 8u, 0u}) {
		const Screen s = make_screen(100, 100, 32, 0, 100);
		const Screen other = {s.xres, s.yres, bpp, s.line_length, s.length};
		std::vector<unsigned char> memory(s.length, untouched);
		draw_fb_detailed_coin(memory.data(), other.length, other.xres,
		    other.yres, bpp, other.line_length, 50, 50, 40, "Heads", fb_ground_kept);
		EXPECT_EQ(memory, std::vector<unsigned char>(s.length, untouched));
		draw_fb_detailed_coin(memory.data(), other.length, other.xres,
		    other.yres, bpp, other.line_length, 50, 50, 40, "Heads", fb_ground_zeroed);
		EXPECT_EQ(memory, std::vector<unsigned char>(s.length, 0)) << "zeroed ground";
	}
}

}  // namespace
