// The framebuffer coin: the words draw_fb_detailed_coin stores into a
// pixel memory of our own, and the bytes it must leave alone. The
// rasteriser is file-local, so its source is compiled into this test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../src/animation.cpp"
#include "fb_reference.h"

namespace {

// What the memory holds before a draw; no colour is made of these bytes.
constexpr unsigned char sentinel = 0xA5;
// Bytes after the mapping that must stay untouched.
constexpr size_t guard_bytes = 256;

// A pixel memory: its geometry, the mapping length the rasteriser is
// told, and a guard region after it.
struct Surface {
	uint32_t xres, yres, bpp, line_length;
	size_t length;
	std::vector<unsigned char> bytes;

	uint32_t
	pixel_bytes() const
	{
		return bpp == 16 ? 2 : 4;
	}
};

Surface
make_surface(uint32_t xres, uint32_t yres, uint32_t bpp, uint32_t line_length,
    size_t length)
{
	Surface s{xres, yres, bpp, line_length, length, {}};
	s.bytes.assign(length + guard_bytes, sentinel);
	return s;
}

// Rows packed, xres * B bytes apart, and the mapping just the visible area.
Surface
make_surface(uint32_t xres, uint32_t yres, uint32_t bpp)
{
	const uint32_t line_length = xres * (bpp == 16 ? 2 : 4);
	return make_surface(xres, yres, bpp, line_length, size_t{yres} * line_length);
}

// Whether pixel (x, y) may be stored at all: visible, and wholly within
// its line and within the mapping.
bool
storable(const Surface &s, int64_t x, int64_t y)
{
	const uint64_t b = s.pixel_bytes();
	return x >= 0 && y >= 0 && x < int64_t{s.xres} && y < int64_t{s.yres} &&
	    (x + 1) * b <= s.line_length &&
	    uint64_t(y) * s.line_length + (x + 1) * b <= s.length;
}

// The zone letter of the word stored at (x, y): F face, R rim or mark,
// I inner ring, '.' untouched, '?' anything else.
char
zone_at(const Surface &s, int64_t x, int64_t y)
{
	if (!storable(s, x, y))
		return '.';
	const unsigned char *p = s.bytes.data() + y * s.line_length +
	    x * s.pixel_bytes();
	uint32_t word;
	if (s.bpp == 32) {
		memcpy(&word, p, 4);
		if (word == 0xA5A5A5A5)
			return '.';
	} else {
		uint16_t half;
		memcpy(&half, p, 2);
		if (half == 0xA5A5)
			return '.';
		word = half;
	}
	if (s.bpp == 32) {
		switch (word) {
		case 0xFFD700: return 'F';
		case 0xB8860B: return 'R';
		case 0x8B7500: return 'I';
		}
	} else {
		switch (word) {
		case 0xD700: return 'F';
		case 0x860B: return 'R';
		case 0x7500: return 'I';
		}
	}
	return '?';
}

// Number of bytes changed outside every storable pixel: the padding at
// the end of the lines, a partial pixel, the rows past the mapping and
// the guard.
size_t
stray_bytes(const Surface &s)
{
	std::vector<bool> owned(s.bytes.size(), false);
	for (uint32_t y = 0; y < s.yres; y++)
		for (uint32_t x = 0; x < s.xres; x++)
			if (storable(s, x, y)) {
				const size_t at = size_t{y} * s.line_length +
				    size_t{x} * s.pixel_bytes();
				for (size_t i = 0; i < s.pixel_bytes(); i++)
					owned[at + i] = true;
			}
	size_t n = 0;
	for (size_t i = 0; i < s.bytes.size(); i++)
		if (!owned[i] && s.bytes[i] != sentinel)
			n++;
	return n;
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

void
draw(Surface &s, int cx, int cy, int radius, const char *label)
{
	draw_fb_detailed_coin(s.bytes.data(), s.length, s.xres, s.yres, s.bpp,
	    s.line_length, cx, cy, radius, label, fb_ground_kept);
	EXPECT_EQ(stray_bytes(s), 0u) << "radius " << radius << " centre (" <<
	    cx << ", " << cy << ")";
}

// A coin of the given radius alone on a surface just its size, as rows
// of zone letters from offset -radius to radius.
std::vector<std::string>
coin(int radius, const char *label, uint32_t bpp = 32)
{
	const uint32_t side = 2 * radius + 1;
	Surface s = make_surface(side, side, bpp);
	draw(s, radius, radius, radius, label);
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

TEST(FbCoin, RadiusFourAtBothDepths)
{
	for (uint32_t bpp : {32u, 16u}) {
		EXPECT_EQ(coin(4, "", bpp), coin4) << bpp << " bits";
		EXPECT_EQ(coin(4, "Heads", bpp),
		    coin4_marked({{1, -1}, {0, 0}, {-1, 1}})) << bpp << " bits";
		EXPECT_EQ(coin(4, "Tails", bpp),
		    coin4_marked({{-1, -1}, {0, 0}, {1, 1}})) << bpp << " bits";
	}
}

TEST(FbCoin, WordsInMemoryOrder)
{
	Surface s = make_surface(9, 9, 32);
	draw(s, 4, 4, 4, "");
	uint32_t word;
	memcpy(&word, s.bytes.data() + 4 * 4, 4);	// (4, 0), rim
	EXPECT_EQ(word, 0xB8860Bu);
	memcpy(&word, s.bytes.data() + (4 * 9 + 4) * 4, 4);	// centre, face
	EXPECT_EQ(word, 0xFFD700u);
	memcpy(&word, s.bytes.data() + (4 * 9 + 2) * 4, 4);	// (2, 4), ring
	EXPECT_EQ(word, 0x8B7500u);

	Surface h = make_surface(9, 9, 16);
	draw(h, 4, 4, 4, "");
	uint16_t half;
	memcpy(&half, h.bytes.data() + 4 * 2, 2);
	EXPECT_EQ(half, 0x860B);
	memcpy(&half, h.bytes.data() + (4 * 9 + 4) * 2, 2);
	EXPECT_EQ(half, 0xD700);
	memcpy(&half, h.bytes.data() + (4 * 9 + 2) * 2, 2);
	EXPECT_EQ(half, 0x7500);
}

// The 5 by 5 mark of radii 8 to 11 over the face, 'X' for a mark pixel.
TEST(FbCoin, MarkPatterns)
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

TEST(FbCoin, SmallestRadii)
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
	draw(s, 2, 2, 0, "Tails");
	EXPECT_EQ(zones(s), (std::vector<std::string>{
	    ".....", ".....", "..R..", ".....", "....."}));

	// No caller passes a negative radius; it draws no coin and no mark.
	for (int radius : {-1, -3, -4, -100}) {
		Surface n = make_surface(5, 5, 32);
		draw(n, 2, 2, radius, "Heads");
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

TEST(FbCoin, EdgePixels)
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

TEST(FbCoin, CentreLines)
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

TEST(FbCoin, InnerRingOfSmallCoins)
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

TEST(FbCoin, OtherDepthsStoreNothing)
{
	for (uint32_t bpp : {0u, 1u, 8u, 15u, 24u, 31u, 33u, 64u}) {
		Surface s = make_surface(24, 20, 32);
		s.bpp = bpp;
		draw_fb_detailed_coin(s.bytes.data(), s.length, s.xres, s.yres,
		    bpp, s.line_length, 12, 10, 8, "Heads", fb_ground_kept);
		EXPECT_EQ(std::vector<unsigned char>(s.bytes.size(), sentinel),
		    s.bytes) << bpp << " bits";
	}
}

// A coin centred on a corner of a 24 by 20 area: only the quarter that
// lies inside is stored, nothing wraps to the other end of a row or to
// another row, and nothing is stored at x = xres or y = yres.
TEST(FbCoin, ClippedAtTheCorners)
{
	const std::vector<std::string> whole = coin(8, "Heads");
	struct {
		int cx, cy;
	} cases[] = {{0, 0}, {23, 0}, {0, 19}, {23, 19}, {-1, 5}, {24, 5}, {5, -1}, {5, 20}};
	for (uint32_t bpp : {32u, 16u})
		for (const auto &c : cases) {
			Surface s = make_surface(24, 20, bpp);
			draw(s, c.cx, c.cy, 8, "Heads");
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

// Rows are line_length bytes apart; the padding after each line is never
// touched and the picture is the one of tightly packed rows.
TEST(FbCoin, PaddedLines)
{
	for (uint32_t bpp : {32u, 16u}) {
		const uint32_t b = bpp / 8;
		Surface tight = make_surface(24, 20, bpp);
		draw(tight, 12, 10, 9, "Tails");
		for (uint32_t pad : {2u, 32u, 4u * 24}) {
			Surface padded = make_surface(24, 20, bpp, 24 * b + pad,
			    20 * (24 * b + pad));
			draw(padded, 12, 10, 9, "Tails");
			for (uint32_t y = 0; y < 20; y++)
				EXPECT_EQ(0, memcmp(padded.bytes.data() + y * padded.line_length,
				    tight.bytes.data() + y * tight.line_length, 24 * b))
				    << bpp << " bits, pad " << pad << ", row " << y;
		}
	}
}

// A device whose lines are shorter than the visible width, or whose
// mapping is shorter than the visible height: what lies within is drawn
// as ever and nothing beyond is stored.
TEST(FbCoin, ShortLinesAndShortMappings)
{
	struct {
		uint32_t bpp, line_length;
		size_t length;
		uint32_t width, height;	// what stays drawable
	} cases[] = {
	    {32, 16 * 4, SIZE_MAX, 16, 20},
	    {16, 16 * 2, SIZE_MAX, 16, 20},
	    {32, 23 * 4 + 2, SIZE_MAX, 23, 20},	// the last pixel would straddle two lines
	    {16, 7, SIZE_MAX, 3, 20},
	    {32, 24 * 4, 12 * 24 * 4, 24, 12},
	    {16, 24 * 2, 12 * 24 * 2 + 6, 24, 12},	// a part row, left of the coin
	    {32, 16 * 4, 5 * 16 * 4, 16, 5},
	    {32, 24 * 4, 0, 0, 0},
	    {32, 24 * 4, 24 * 4 - 1, 0, 0},
	    {32, 0, 4096, 0, 0},
	    {32, 3, 4096, 0, 0},
	    {16, 1, 4096, 0, 0},
	};
	for (const auto &c : cases) {
		Surface full = make_surface(24, 20, c.bpp);
		draw(full, 12, 10, 9, "Heads");
		Surface s = make_surface(24, 20, c.bpp, c.line_length,
		    c.length == SIZE_MAX ? size_t{20} * c.line_length : c.length);
		draw(s, 12, 10, 9, "Heads");

		std::vector<std::string> expected(20, std::string(24, '.'));
		for (uint32_t y = 0; y < c.height; y++)
			for (uint32_t x = 0; x < c.width; x++)
				expected[y][x] = zone_at(full, x, y);
		EXPECT_EQ(zones(s), expected) << c.bpp << " bits, line " <<
		    c.line_length << ", length " << s.length;
	}
}

// Every stored word and every untouched byte, against the pixel-by-pixel
// reading in fb_reference.h.
void
expect_as_reference(Surface &s, int cx, int cy, int radius, const char *label)
{
	std::vector<unsigned char> want(s.bytes.size(), sentinel);
	fb_reference_draw(want.data(), s.length, s.xres, s.yres, s.bpp,
	    s.line_length, cx, cy, radius, label);
	std::fill(s.bytes.begin(), s.bytes.end(), sentinel);
	draw_fb_detailed_coin(s.bytes.data(), s.length, s.xres, s.yres, s.bpp,
	    s.line_length, cx, cy, radius, label, fb_ground_kept);
	if (s.bytes == want)
		return;
	for (uint32_t y = 0; y < s.yres; y++)
		for (uint32_t x = 0; x < s.xres; x++) {
			const size_t at = size_t{y} * s.line_length + size_t{x} *
			    s.pixel_bytes();
			if (at + s.pixel_bytes() <= s.bytes.size() &&
			    memcmp(&s.bytes[at], &want[at], s.pixel_bytes()) != 0) {
				ADD_FAILURE() << "radius " << radius << " label \"" <<
				    label << "\" centre (" << cx << ", " << cy <<
				    "): first difference at (" << x << ", " << y << ")";
				return;
			}
		}
	ADD_FAILURE() << "radius " << radius << " centre (" << cx << ", " <<
	    cy << "): a byte outside every pixel differs";
}

TEST(FbCoin, WholeCoinsMatchReference)
{
	const char *labels[] = {"", "Heads", "Tails"};
	Surface s = make_surface(601, 601, 32);
	for (int radius = 0; radius <= 300; radius++)
		expect_as_reference(s, 300, 300, radius, labels[radius % 3]);
	Surface h = make_surface(601, 601, 16, 601 * 2 + 6, 601 * (601 * 2 + 6));
	for (int radius = 0; radius <= 300; radius += 7)
		expect_as_reference(h, 300, 300, radius, labels[radius % 3]);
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
				expect_as_reference(s, cx, cy, radius, label);
				expect_as_reference(w, cx, cy, radius, label);
			}
}

}  // namespace
