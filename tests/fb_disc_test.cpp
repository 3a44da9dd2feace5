// The framebuffer coin's rows as fb_disc.h works them out: the span ends
// and mark columns of each row, read back as colours pixel by pixel and
// held to the per-pixel reading of fb_reference.h, for whole coins and
// for coins cut at either side; and the zone thresholds that the span
// ends are searched by. A wrong span end shows in a whole frame as one
// pixel of one row of one radius; here each row is read on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fb_disc.h"
#include "fb_reference.h"

namespace fb_disc_check {

const char *const labels[] = {"", "Heads", "Tails"};

// The visible columns of a coin, as offsets from its centre.
struct columns {
	int64_t from, to;
};

// A coin of the radius cut on the left, on the right, on both sides,
// at the centre, and down to a single column.
std::vector<columns>
cuts(int64_t radius)
{
	const int64_t r = radius;
	const columns all[] = {{-r + 1, r}, {-r / 3, r}, {0, r}, {1, r}, {-r, r - 1},
	    {-r, r / 2}, {-r, 0}, {-r, -1}, {-r / 2, r / 3}, {-r + 3, r - 5}, {0, 0},
	    {-r, -r}, {r, r}, {r / 2, r / 2}, {-r * 9 / 10, -r * 9 / 10}};
	std::vector<columns> within;
	for (const columns &c : all)
		if (-r <= c.from && c.from <= c.to && c.to <= r)
			within.push_back(c);
	return within;
}

// The colours of a row as its spans and mark give them, from column c0
// on: span s from e[s - 1] to e[s] - 1, the mark rim at every third
// column over its own. The ends are in order.
void
read_colours(const fb_row &row, int64_t c0, std::vector<uint32_t> &colours)
{
	static const uint32_t span[9] = {0, fb_reference::rim, fb_reference::face,
	    fb_reference::ring, fb_reference::face, fb_reference::ring, fb_reference::face,
	    fb_reference::rim, 0};
	const int64_t c1 = c0 + static_cast<int64_t>(colours.size());
	const auto at = [&](int64_t c) {
		return colours.begin() + (std::clamp(c, c0, c1) - c0);
	};
	for (int s = 0; s < 9; s++)
		std::fill(at(s == 0 ? c0 : row.e[s - 1]), at(s == 8 ? c1 : row.e[s]), span[s]);
	for (int64_t c = std::max(row.mark_from, c0); c < std::min(row.mark_to, c1); c++)
		if ((c + row.mark_shift) % 3 == 0)
			*at(c) = fb_reference::rim;
}

// The reference's colours of row l from column c0 on: disc_row, by
// column offset from -radius, over the visible columns with the mark on
// it, and ground either side of them.
void
reference_colours(const fb_disc &disc, const char *label, int64_t l,
    const std::vector<uint32_t> &disc_row, int64_t c0, std::vector<uint32_t> &colours)
{
	std::fill(colours.begin(), colours.end(), 0);
	const auto offset = [&](int64_t c) { return static_cast<size_t>(c - disc.cx + disc.radius); };
	std::copy(disc_row.begin() + offset(disc.x0), disc_row.begin() + offset(disc.x1) + 1,
	    colours.begin() + (disc.x0 - c0));
	const int64_t q = disc.radius / 4;
	for (int64_t k = std::max(-q, disc.x0 - disc.cx); k <= std::min(q, disc.x1 - disc.cx); k++)
		if (fb_reference::mark_covers(disc.radius, label, k, l))
			colours[static_cast<size_t>(disc.cx + k - c0)] = fb_reference::rim;
}

std::string
row_name(const fb_disc &disc, const char *label, int64_t l, const fb_row &row)
{
	std::string text = "radius " + std::to_string(disc.radius) + " label \"" + label +
	    "\" centre column " + std::to_string(disc.cx) + ", columns " +
	    std::to_string(disc.x0) + " to " + std::to_string(disc.x1) + ", row offset " +
	    std::to_string(l) + ": e =";
	for (int64_t e : row.e)
		text += " " + std::to_string(e);
	return text + ", mark " + std::to_string(row.mark_from) + " to " +
	    std::to_string(row.mark_to) + " shift " + std::to_string(row.mark_shift);
}

// Row l of the coin, worked out, against the reference's colours of it
// (disc_row, by column offset from -radius), over the visible columns and
// two either side of them, which must be ground. Returns the first
// difference, or "".
std::string
check_row(const fb_disc &disc, const char *label, int64_t l,
    const std::vector<uint32_t> &disc_row)
{
	fb_row row;
	work_out_row(disc, disc.cy + l, row);
	const int64_t *e = row.e;
	const bool ordered = std::is_sorted(e, e + 8) && e[0] >= disc.x0 &&
	    e[7] <= disc.x1 + 1 && e[0] <= row.mark_from && row.mark_from <= row.mark_to &&
	    row.mark_to <= e[7];
	if (!ordered)
		return row_name(disc, label, l, row) + ": ends out of order or off the columns";
	static std::vector<uint32_t> got, want;
	const int64_t c0 = disc.x0 - 2;
	got.resize(static_cast<size_t>(disc.x1 + 3 - c0));
	want.resize(got.size());
	read_colours(row, c0, got);
	reference_colours(disc, label, l, disc_row, c0, want);
	if (got == want)
		return "";
	const size_t i = static_cast<size_t>(
	    std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
	char colours[64];
	snprintf(colours, sizeof colours, " reads %06X, the reference %06X", got[i], want[i]);
	return row_name(disc, label, l, row) + ": column " +
	    std::to_string(c0 + static_cast<int64_t>(i)) + colours;
}

// Rows l of a coin of the radius centred on (cx, cy), with every label
// and each cut, against the reference. Returns the first difference.
std::string
check_coin_rows(int radius, int64_t cx, int64_t cy, const std::vector<columns> &visible,
    const std::vector<int64_t> &rows)
{
	std::vector<fb_disc> discs;
	std::vector<const char *> disc_labels;
	for (const char *label : labels) {
		// A frame draws no coin of radius 0 unlabelled: its disc is empty.
		if (radius == 0 && label[0] == '\0')
			continue;
		for (const columns &c : visible) {
			discs.push_back(make_disc(cx, cy, radius, mark_of(label), cx + c.from,
			    cx + c.to));
			disc_labels.push_back(label);
		}
	}
	std::vector<uint32_t> disc_row(2 * static_cast<size_t>(radius) + 1);
	for (int64_t l : rows) {
		for (int64_t k = -radius; k <= radius; k++)
			disc_row[static_cast<size_t>(k + radius)] = fb_reference::disc_colour(radius, k, l);
		for (size_t i = 0; i < discs.size(); i++) {
			const std::string diff = check_row(discs[i], disc_labels[i], l, disc_row);
			if (!diff.empty())
				return diff;
		}
	}
	return "";
}

// Every step-th row offset of a coin, and those where spans begin, end
// or change most: the top and bottom two, the centre and its neighbours,
// and the mark's first and last rows and those just past them.
std::vector<int64_t>
rows_of(int radius, int step)
{
	const int64_t r = radius, q = radius / 4;
	std::vector<int64_t> rows;
	for (int64_t l = -r; l <= r; l += step)
		rows.push_back(l);
	const int64_t special[] = {-r, -r + 1, -q - 1, -q, -1, 0, 1, q, q + 1, r - 1, r};
	for (int64_t l : special)
		if (-r <= l && l <= r)
			rows.push_back(l);
	return rows;
}

// Whether d lies beyond the edge by the reference's zone rule: the zone
// from which on the edge's test holds, outward.
bool
beyond(fb_edge edge, float d)
{
	static const fb_reference::zone first_beyond[] = {fb_reference::outside,
	    fb_reference::rim_zone, fb_reference::ring_zone, fb_reference::outer_face};
	return fb_reference::zone_of(d) >= first_beyond[edge];
}

}  // namespace fb_disc_check

using fb_disc_check::check_coin_rows;
using fb_disc_check::rows_of;

// Every row of every whole coin up to radius 300.
TEST(FbDiscRows, WholeCoinRowsTo300ReadAsReference)
{
	for (int radius = 0; radius <= 300; radius++) {
		const std::vector<fb_disc_check::columns> whole = {{-radius, radius}};
		ASSERT_EQ(check_coin_rows(radius, 2000 + radius, 900, whole, rows_of(radius, 1)), "");
	}
}

// Every row of coins up to radius 300 cut at either side, at the
// centre, and down to one column.
TEST(FbDiscRows, CutCoinRowsTo300ReadAsReference)
{
	for (int radius = 0; radius <= 300; radius++)
		ASSERT_EQ(check_coin_rows(radius, 2000 + radius, 900, fb_disc_check::cuts(radius),
		    rows_of(radius, 1)), "");
}

// Sample rows of larger coins, whole and cut, up to radius 1100, those
// around the largest whose columns the composer's buffer holds among them.
TEST(FbDiscRows, LargeCoinRowsTo1100ReadAsReference)
{
	for (int radius : {301, 333, 400, 451, 510, 511, 512, 513, 600, 640, 719, 800, 997,
	    1000, 1022, 1023, 1024, 1025, 1080, 1100}) {
		std::vector<fb_disc_check::columns> visible = fb_disc_check::cuts(radius);
		visible.push_back({-radius, radius});
		ASSERT_EQ(check_coin_rows(radius, 5000 + radius, 3000, visible, rows_of(radius, 7)), "");
	}
}

// Each threshold is the largest d short of its edge, and the zone test
// turns at it, and only there, over the floats around it.
TEST(FbDisc, ThresholdsAreWhereTheZoneTestsTurn)
{
	const fb_edge edges[] = {fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out};
	const float near[] = {1.0f, 0.81f, 0.2025f, 0.3025f};
	for (int i = 0; i < 4; i++) {
		const float t = edge_threshold(edges[i]);
		EXPECT_NEAR(t, near[i], 1e-6f) << "edge " << i;
		EXPECT_FALSE(fb_disc_check::beyond(edges[i], t)) << "edge " << i << " at " << t;
		EXPECT_TRUE(fb_disc_check::beyond(edges[i], nextafterf(t, 2.0f))) << "edge " << i;
		float below = t, above = t;
		for (int step = 0; step < 1 << 16; step++) {
			below = nextafterf(below, 0.0f);
			above = nextafterf(above, 2.0f);
			ASSERT_FALSE(fb_disc_check::beyond(edges[i], below)) << "edge " << i << " at " << below;
			ASSERT_TRUE(fb_disc_check::beyond(edges[i], above)) << "edge " << i << " at " << above;
		}
	}
	EXPECT_EQ(edge_threshold(fb_edge_out), 1.0f);
}
