// The framebuffer coin's rows as the composer makes them in its buffer,
// each from the row before (the span ends mended, the marked face
// copied in), held byte for byte to the same row composed afresh by
// compose_piece into a zeroed buffer: over every row of coins of many
// radii, whole and cut, at both depths, labelled and not. The buffer's
// bytes around the row count too, since a row that fills its cache
// lines goes out with them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fb_compose.h"
#include "fb_reference.h"

namespace fb_compose_check {

// The frame's buffer: a row piece with a cache line to spare on each side.
constexpr size_t margin = 64;
constexpr size_t buffer_size = margin + fb_row_piece + margin;

// The visible columns of a coin, as offsets from its centre.
struct cut {
	const char *name;
	int64_t from, to;
};

std::string
composed_row_name(const fb_disc &disc, uint32_t bytes, const char *label, const cut &c, int64_t l)
{
	return "radius " + std::to_string(disc.radius) + " at " + std::to_string(8 * bytes) +
	    " bits, label \"" + label + "\", " + c.name + ", row offset " + std::to_string(l);
}

// The coin's rows top to bottom, as a frame composes them, each against
// the row composed afresh. Returns the first difference, or "".
std::string
check_composed_rows(int radius, uint32_t bytes, const char *label, const cut &c)
{
	const int64_t cx = 1000 + radius, cy = 700;
	const int64_t x0 = cx + c.from, x1 = cx + c.to;
	const fb_disc disc = make_disc(cx, cy, radius, mark_of(label), x0, x1);
	fb_colours colours;
	make_colours(colours, bytes, disc);
	std::vector<unsigned char> made(buffer_size, 0), fresh(buffer_size);
	fb_composer composer = {made.data() + margin, x0, bytes, &colours, {}, false};

	for (int64_t l = -radius; l <= radius; l++) {
		fb_row row;
		work_out_row(disc, cy + l, row);
		// As in a frame: no row to write, nothing composed; the buffer keeps the row before.
		if (row.e[0] >= row.e[7])
			continue;
		compose_row(composer, row);
		std::fill(fresh.begin(), fresh.end(), 0);
		compose_piece(fresh.data() + margin + static_cast<size_t>(row.e[0] - x0) * bytes,
		    row.e[0], row.e[7], bytes, row, colours);
		// The buffer's row piece as the mapping, its margins as the guards.
		const std::string diff = fb_reference::first_difference(made.data(), fresh.data(),
		    buffer_size, margin, fb_row_piece, 0);
		if (!diff.empty())
			return composed_row_name(disc, bytes, label, c, l) + ": " + diff;
	}
	return "";
}

// Every label and a few cuts of a coin at one depth; its columns fit the buffer.
std::string
check_radius(int radius, uint32_t bytes)
{
	const int64_t r = radius;
	const cut cuts[] = {{"whole", -r, r}, {"cut on the left", -r / 3, r},
	    {"cut at the centre", -r, 0}, {"cut on both sides", -r + 2, r / 2 + 1}};
	for (const char *label : {"", "Heads", "Tails"})
		for (const cut &c : cuts) {
			// A frame draws no coin of radius 0 unlabelled.
			if ((radius == 0 && label[0] == '\0') || c.from > c.to)
				continue;
			const std::string diff = check_composed_rows(radius, bytes, label, c);
			if (!diff.empty())
				return diff;
		}
	return "";
}

}  // namespace fb_compose_check

// Every radius up to 300, and larger ones up to the widest coin whose
// columns the buffer holds, at each depth.
TEST(FbComposeRows, MadeFromTheRowBeforeAsAfresh)
{
	for (uint32_t bytes : {4u, 2u}) {
		for (int radius = 0; radius <= 300; radius++)
			ASSERT_EQ(fb_compose_check::check_radius(radius, bytes), "");
		const int widest = static_cast<int>(fb_row_piece / bytes - 1) / 2;
		for (int radius : {301, 357, 400, 450, widest - 1, widest})
			ASSERT_EQ(fb_compose_check::check_radius(radius, bytes), "");
	}
}
