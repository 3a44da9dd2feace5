// The framebuffer coin: the frames draw_fb_detailed_coin writes into a
// mapping of our own, read back as pictures of zone letters and held to
// the per-pixel reading of fb_reference.h, and the bytes around the
// mapping that it must leave alone. The rasteriser is file-local to the
// console view; its header fb_frame.h is included here.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fb_frame.h"
#include "fb_reference.h"

namespace fb_coin_check {

// A mapping between two guards (fb_reference::guarded_memory): its
// geometry, the length the rasteriser is told, and the last frame drawn.
struct Surface {
	uint32_t xres, yres, bpp, stride;
	size_t length;
	fb_reference::guarded_memory memory;

	const unsigned char *
	mapping() const
	{
		return memory.mapping();
	}

	fb_reference::device
	device() const
	{
		return {xres, yres, bpp, stride, length};
	}

	fb_reference::stored_area
	area() const
	{
		return fb_reference::storable_area(length, xres, yres, bpp, stride);
	}
};

Surface
make_surface(uint32_t xres, uint32_t yres, uint32_t bpp, uint32_t stride,
    size_t length)
{
	return Surface{xres, yres, bpp, stride, length, {}};
}

// Gives the surface another geometry, keeping its memory for the next frame.
void
reshape(Surface &s, uint32_t xres, uint32_t yres, uint32_t bpp, uint32_t stride,
    size_t length)
{
	s.xres = xres;
	s.yres = yres;
	s.bpp = bpp;
	s.stride = stride;
	s.length = length;
}

// Rows packed, xres * B bytes apart, and the mapping just the visible area.
Surface
make_surface(uint32_t xres, uint32_t yres, uint32_t bpp)
{
	const uint32_t stride = xres * (bpp == 16 ? 2 : 4);
	return make_surface(xres, yres, bpp, stride, size_t{yres} * stride);
}

// The zone letter of the word at (x, y): F face, R rim or mark, I inner
// ring, '.' zero or a pixel that may not be stored, '?' anything else.
char
zone_at(const Surface &s, int64_t x, int64_t y)
{
	const fb_reference::stored_area area = s.area();
	if (!fb_reference::storable(area, x, y))
		return '.';
	const unsigned char *p = s.mapping() + fb_reference::pixel_offset(area, x, y);
	uint32_t word;
	if (s.bpp == 32) {
		memcpy(&word, p, 4);
	} else {
		uint16_t half;
		memcpy(&half, p, 2);
		word = half;
	}
	const uint32_t mask = s.bpp == 32 ? 0xFFFFFFFF : 0xFFFF;
	if (word == 0)
		return '.';
	if (word == (fb_reference::face & mask))
		return 'F';
	if (word == (fb_reference::rim & mask))
		return 'R';
	if (word == (fb_reference::ring & mask))
		return 'I';
	return '?';
}

// Draws a frame on the surface and holds it to the reference's frame
// (fb_reference::check_frame): the zeroed mapping with the reference
// coin drawn on it, and the guards untouched.
void
draw_checked(Surface &s, int cx, int cy, int radius, const char *label)
{
	static fb_scratch scratch;	// static, as the view's own is
	const std::string diff = fb_reference::check_frame(scratch, s.memory, s.device(),
	    {cx, cy, radius, label});
	if (!diff.empty())
		ADD_FAILURE() << diff;
}

// Rows of zone letters of the area x0..x1, y0..y1.
std::vector<std::string>
zones(const Surface &s, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
	std::vector<std::string> rows;
	for (int64_t y = y0; y <= y1; y++) {
		std::string row;
		for (int64_t x = x0; x <= x1; x++)
			row += zone_at(s, x, y);
		rows.push_back(row);
	}
	return rows;
}

std::vector<std::string>
zones(const Surface &s)
{
	return zones(s, 0, 0, int64_t{s.xres} - 1, int64_t{s.yres} - 1);
}

// A coin of the given radius alone on a surface just its size, as rows
// of zone letters from offset -radius to radius.
std::vector<std::string>
coin(int radius, const char *label, uint32_t bpp = 32)
{
	const uint32_t side = 2 * radius + 1;
	Surface s = make_surface(side, side, bpp);
	draw_checked(s, radius, radius, radius, label);
	return zones(s);
}

const std::vector<std::string> coin4 = {
    "....R....",
    "..RFFFR..",
    ".RFFIFFR.",
    ".FFFFFFF.",
    "RFIFFFIFR",
    ".FFFFFFF.",
    ".RFFIFFR.",
    "..RFFFR..",
    "....R....",
};

// coin4 with the mark pixels, as (k, j) offsets, turned to rim.
std::vector<std::string>
coin4_marked(std::initializer_list<std::pair<int, int>> mark)
{
	std::vector<std::string> rows = coin4;
	for (const auto &p : mark)
		rows[4 + p.second][4 + p.first] = 'R';
	return rows;
}

TEST(FbCoin, RadiusFourIsTheWorkedExampleAtBothDepths)
{
	for (uint32_t bpp : {32u, 16u}) {
		EXPECT_EQ(coin(4, "", bpp), coin4) << bpp << " bits";
		EXPECT_EQ(coin(4, "Heads", bpp),
		    coin4_marked({{1, -1}, {0, 0}, {-1, 1}})) << bpp << " bits";
		EXPECT_EQ(coin(4, "Tails", bpp),
		    coin4_marked({{-1, -1}, {0, 0}, {1, 1}})) << bpp << " bits";
	}
}

TEST(FbCoin, ColoursAreWordsInTheMachinesByteOrder)
{
	Surface s = make_surface(9, 9, 32);
	draw_checked(s, 4, 4, 4, "");
	uint32_t word;
	memcpy(&word, s.mapping() + 4 * 4, 4);	// (4, 0), rim
	EXPECT_EQ(word, 0xB8860Bu);
	memcpy(&word, s.mapping() + (4 * 9 + 4) * 4, 4);	// centre, face
	EXPECT_EQ(word, 0xFFD700u);
	memcpy(&word, s.mapping() + (4 * 9 + 2) * 4, 4);	// (2, 4), ring
	EXPECT_EQ(word, 0x8B7500u);
	memcpy(&word, s.mapping(), 4);	// (0, 0), outside the disc
	EXPECT_EQ(word, 0u);

	Surface h = make_surface(9, 9, 16);
	draw_checked(h, 4, 4, 4, "");
	uint16_t half;
	memcpy(&half, h.mapping() + 4 * 2, 2);
	EXPECT_EQ(half, 0x860B);
	memcpy(&half, h.mapping() + (4 * 9 + 4) * 2, 2);
	EXPECT_EQ(half, 0xD700);
	memcpy(&half, h.mapping() + (4 * 9 + 2) * 2, 2);
	EXPECT_EQ(half, 0x7500);
	memcpy(&half, h.mapping(), 2);
	EXPECT_EQ(half, 0);
}

// The 5 by 5 mark of radii 8 to 11 over the face, 'X' for a mark pixel.
TEST(FbCoin, MarkRisesForHeadsAndFallsOtherwise)
{
	const std::vector<std::string> rising = {
	    ".X..X", "X..X.", "..X..", ".X..X", "X..X."};
	const std::vector<std::string> falling = {
	    "X..X.", ".X..X", "..X..", "X..X.", ".X..X"};
	struct {
		const char *label;
		const std::vector<std::string> &mark;
	} cases[] = {
	    {"Heads", rising}, {"Tails", falling}, {"heads", falling},
	    {"HEADS", falling}, {"Head", falling}, {"Heads ", falling},
	    {"x", falling},
	};
	for (int radius = 8; radius <= 11; radius++) {
		const std::vector<std::string> plain = coin(radius, "");
		for (const auto &c : cases) {
			std::vector<std::string> expected = plain;
			for (int l = -2; l <= 2; l++)
				for (int m = -2; m <= 2; m++) {
					char &z = expected[radius + l][radius + m];
					EXPECT_EQ(z, 'F') << "mark on face only";
					if (c.mark[2 + l][2 + m] == 'X')
						z = 'R';
				}
			EXPECT_EQ(coin(radius, c.label), expected)
			    << "radius " << radius << " label \"" << c.label << "\"";
		}
	}
}

TEST(FbCoin, RadiusOneIsAPlusAndRadiusZeroTheMarkAlone)
{
	const std::vector<std::string> plus = {".R.", "RFR", ".R."};
	const std::vector<std::string> plus_marked = {".R.", "RRR", ".R."};
	EXPECT_EQ(coin(1, ""), plus);
	EXPECT_EQ(coin(1, "Heads"), plus_marked);
	EXPECT_EQ(coin(1, "Tails"), plus_marked);
	EXPECT_EQ(coin(0, ""), std::vector<std::string>{"."});
	EXPECT_EQ(coin(0, "Heads"), std::vector<std::string>{"R"});
	EXPECT_EQ(coin(0, "Tails"), std::vector<std::string>{"R"});

	// Radius 0 in a larger area: still the one pixel and nothing else.
	Surface s = make_surface(5, 5, 16);
	draw_checked(s, 2, 2, 0, "Tails");
	EXPECT_EQ(zones(s), (std::vector<std::string>{
	    ".....", ".....", "..R..", ".....", "....."}));

	// No caller passes a negative radius; it draws no coin and no mark.
	for (int radius : {-1, -3, -4, -100}) {
		Surface n = make_surface(5, 5, 32);
		draw_checked(n, 2, 2, radius, "Heads");
		EXPECT_EQ(zones(n), (std::vector<std::string>(5, "....."))) << radius;
	}
}

// Zone at offsets (k, j) of a coin drawn alone: these pixels sit where
// single precision, the order of the operations or a strict test decide.
struct EdgePixel {
	int radius;
	int k, j;
	char zone;
};

TEST(FbCoin, EdgePixelsFallAsSinglePrecisionPutsThem)
{
	const EdgePixel cases[] = {
	    {10, 9, 0, 'F'}, {10, -9, 0, 'F'}, {10, 0, 9, 'F'}, {10, 0, -9, 'F'},
	    {10, 10, 0, 'R'}, {10, -10, 0, 'R'}, {10, 0, 10, 'R'}, {10, 0, -10, 'R'},
	    {20, 10, 0, 'I'}, {20, -10, 0, 'I'}, {20, 0, 10, 'I'}, {20, 0, -10, 'I'},
	    {20, 9, 0, 'F'}, {20, -9, 0, 'F'}, {20, 11, 0, 'F'}, {20, 0, -11, 'F'},
	    {20, 18, 0, 'F'}, {20, 0, -18, 'F'}, {20, 19, 0, 'R'}, {20, 0, -19, 'R'},
	    {13, 12, 5, 'R'}, {13, -12, 5, 'R'}, {13, 5, -12, 'R'}, {13, -5, -12, 'R'},
	    {50, 36, 27, 'R'}, {50, -36, -27, 'R'}, {50, 27, 36, 'R'},
	    {50, 45, 0, 'F'}, {50, -45, 0, 'F'}, {50, 46, 0, 'R'}, {50, 0, -46, 'R'},
	    {265, 247, 96, '.'}, {265, -247, 96, '.'}, {265, 96, -247, '.'},
	    {265, 247, 95, 'R'},
	};
	int drawn = -1;
	std::vector<std::string> rows;
	for (const EdgePixel &c : cases) {
		if (c.radius != drawn) {
			rows = coin(c.radius, "");
			drawn = c.radius;
		}
		EXPECT_EQ(rows[c.radius + c.j][c.radius + c.k], c.zone)
		    << "radius " << c.radius << " (" << c.k << ", " << c.j << ")";
	}
}

TEST(FbCoin, CentreRowZonesFollowTheStrictTests)
{
	struct {
		int radius;
		std::string line;
	} cases[] = {
	    {10, "RFFFFIFFFFFFFFFIFFFFR"},
	    {20, "RRFFFFFFFFIFFFFFFFFFFFFFFFFFFFIFFFFFFFFRR"},
	};
	for (const auto &c : cases) {
		const std::vector<std::string> rows = coin(c.radius, "");
		std::string column;
		for (const std::string &row : rows)
			column += row[c.radius];
		EXPECT_EQ(rows[c.radius], c.line) << "radius " << c.radius;
		EXPECT_EQ(column, c.line) << "radius " << c.radius;
	}
}

TEST(FbCoin, SmallCoinsHaveTheirInnerRingPixelsOnly)
{
	const std::vector<std::string> three = coin(3, "");
	std::string ring;
	for (int j = -3; j <= 3; j++)
		for (int k = -3; k <= 3; k++)
			if (three[3 + j][3 + k] == 'I')
				ring += "(" + std::to_string(k) + "," + std::to_string(j) + ")";
	EXPECT_EQ(ring, "(-1,-1)(1,-1)(-1,1)(1,1)");
	for (int j : {-2, 2})
		for (int k : {-2, 2})
			EXPECT_EQ(three[3 + j][3 + k], 'R') << "(" << k << ", " << j << ")";

	for (int radius : {1, 5}) {
		std::string all;
		for (const std::string &row : coin(radius, ""))
			all += row;
		EXPECT_EQ(all.find('I'), std::string::npos) << "radius " << radius;
	}
}

// At any other depth the frame is the cleared mapping alone, on a
// small surface and a larger one.
TEST(FbCoin, OtherDepthsStoreNothing)
{
	struct {
		uint32_t xres, yres;
		int cx, cy, radius;
	} cases[] = {{24, 20, 12, 10, 8}, {100, 100, 50, 50, 40}};
	for (const auto &c : cases)
		for (uint32_t bpp : {0u, 1u, 8u, 15u, 24u, 31u, 33u, 64u}) {
			Surface s = make_surface(c.xres, c.yres, 32);
			s.bpp = bpp;
			draw_checked(s, c.cx, c.cy, c.radius, "Heads");
			EXPECT_TRUE(std::all_of(s.mapping(), s.mapping() + s.length,
			    [](unsigned char b) { return b == 0; })) << c.xres << "x" << c.yres <<
			    " at " << bpp << " bits";
		}
}

// A coin centred on a corner of a 24 by 20 area: only the quarter that
// lies inside is stored, nothing wraps to the other end of a row or to
// another row, and nothing is stored at x = xres or y = yres.
TEST(FbCoin, CornerCoinsNeitherWrapNorPassTheEdges)
{
	const std::vector<std::string> whole = coin(8, "Heads");
	struct {
		int cx, cy;
	} cases[] = {{0, 0}, {23, 0}, {0, 19}, {23, 19}, {-1, 5}, {24, 5}, {5, -1}, {5, 20}};
	for (uint32_t bpp : {32u, 16u})
		for (const auto &c : cases) {
			Surface s = make_surface(24, 20, bpp);
			draw_checked(s, c.cx, c.cy, 8, "Heads");
			std::vector<std::string> expected(20, std::string(24, '.'));
			for (int j = -8; j <= 8; j++)
				for (int k = -8; k <= 8; k++) {
					const int x = c.cx + k, y = c.cy + j;
					if (x >= 0 && x < 24 && y >= 0 && y < 20)
						expected[y][x] = whole[8 + j][8 + k];
				}
			EXPECT_EQ(zones(s), expected) << bpp << " bits, centre (" <<
			    c.cx << ", " << c.cy << ")";
		}
}

// Rows are stride bytes apart; the padding after each row is zero and
// the picture is the one of tightly packed rows.
TEST(FbCoin, PaddingAfterEachLineStaysZero)
{
	for (uint32_t bpp : {32u, 16u}) {
		const uint32_t b = bpp / 8;
		Surface tight = make_surface(24, 20, bpp);
		draw_checked(tight, 12, 10, 9, "Tails");
		for (uint32_t pad : {2u, 32u, 4u * 24}) {
			Surface padded = make_surface(24, 20, bpp, 24 * b + pad,
			    20 * (24 * b + pad));
			draw_checked(padded, 12, 10, 9, "Tails");
			const std::vector<unsigned char> zeros(pad, 0);
			for (uint32_t y = 0; y < 20; y++) {
				const unsigned char *row = padded.mapping() + y * padded.stride;
				EXPECT_EQ(0, memcmp(row, tight.mapping() + y * tight.stride, 24 * b))
				    << bpp << " bits, pad " << pad << ", row " << y;
				EXPECT_EQ(0, memcmp(row + 24 * b, zeros.data(), pad))
				    << bpp << " bits, pad " << pad << ", row " << y;
			}
		}
	}
}

// A device whose lines are shorter than the visible width, or whose
// mapping is shorter than the visible height: what lies within is drawn
// as ever, and the rest of the mapping is zero.
TEST(FbCoin, ShortLinesAndMappingsDrawWhatLiesWithin)
{
	struct {
		uint32_t bpp, stride;
		size_t length;
		uint32_t width, height;	// what stays drawable
	} cases[] = {
	    {32, 16 * 4, SIZE_MAX, 16, 20},
	    {16, 16 * 2, SIZE_MAX, 16, 20},
	    {32, 23 * 4 + 2, SIZE_MAX, 23, 20},	// the last pixel would straddle two lines
	    {16, 7, SIZE_MAX, 3, 20},
	    {32, 24 * 4, 12 * 24 * 4, 24, 12},
	    {16, 24 * 2, 12 * 24 * 2 + 6, 24, 12},	// a part row, left of the coin
	    {32, 24 * 4, 12 * 24 * 4 + 15 * 4, 24, 12},	// a part row across the coin: not drawn
	    {32, 16 * 4, 5 * 16 * 4, 16, 5},
	    {32, 24 * 4, 0, 0, 0},
	    {32, 24 * 4, 24 * 4 - 1, 0, 0},
	    {32, 0, 4096, 0, 0},
	    {32, 3, 4096, 0, 0},
	    {16, 1, 4096, 0, 0},
	};
	for (const auto &c : cases) {
		Surface full = make_surface(24, 20, c.bpp);
		draw_checked(full, 12, 10, 9, "Heads");
		Surface s = make_surface(24, 20, c.bpp, c.stride,
		    c.length == SIZE_MAX ? size_t{20} * c.stride : c.length);
		draw_checked(s, 12, 10, 9, "Heads");

		std::vector<std::string> expected(20, std::string(24, '.'));
		for (uint32_t y = 0; y < c.height; y++)
			for (uint32_t x = 0; x < c.width; x++)
				expected[y][x] = zone_at(full, x, y);
		EXPECT_EQ(zones(s), expected) << c.bpp << " bits, stride " <<
		    c.stride << ", length " << s.length;
	}
}

// Every radius to 300, whole, with a margin of zeros around it, against
// the reference (draw holds each frame to it); at 16 bits on padded rows.
TEST(FbCoin, WholeCoinsMatchReference)
{
	const char *labels[] = {"", "Heads", "Tails"};
	Surface s = make_surface(1, 1, 32);
	for (int radius = 0; radius <= 300; radius++) {
		const uint32_t side = 2 * radius + 5;
		reshape(s, side, side, 32, side * 4, size_t{side} * side * 4);
		draw_checked(s, radius + 2, radius + 2, radius, labels[radius % 3]);
		if (radius % 7 == 0) {
			reshape(s, side, side, 16, side * 2 + 6, size_t{side} * (side * 2 + 6));
			draw_checked(s, radius + 2, radius + 2, radius, labels[radius % 3]);
		}
	}
}

TEST(FbCoin, ClippedCoinsMatchReference)
{
	const int xs[] = {INT_MIN, -70, -9, -1, 0, 1, 17, 38, 39, 40, 48, 90, INT_MAX};
	const int ys[] = {INT_MIN, -61, -3, 0, 1, 14, 28, 29, 30, 35, 80, INT_MAX};
	const int radii[] = {0, 1, 2, 3, 4, 7, 8, 13, 20, 31, 50, 60};
	Surface s = make_surface(40, 30, 16, 40 * 2 + 8, 30 * (40 * 2 + 8));
	Surface w = make_surface(40, 30, 32);
	for (int radius : radii)
		for (int cx : xs)
			for (int cy : ys) {
				const char *label = (cx ^ cy) & 1 ? "Heads" : "Tails";
				draw_checked(s, cx, cy, radius, label);
				draw_checked(w, cx, cy, radius, label);
			}
}

}  // namespace fb_coin_check
