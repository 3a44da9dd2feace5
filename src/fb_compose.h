/*
 * fb_compose.h: the framebuffer coin's rows composed in memory of the
 * program's own, as the device stores them: the spans filled with the
 * zones' colours and the label mark painted over them. Part of
 * animation.cpp, file-local to it; included by it and by the tests of
 * the composer.
 *
 * When the coin's columns fit in the composer's buffer, the buffer holds
 * the row before, and a row is made from it by composing only the
 * columns that differ between the two: a few around each span end, and
 * the mark's. A wider coin is composed afresh on each row, a piece at a
 * time.
 */
#ifndef TOSSUP_FB_COMPOSE_H
#define TOSSUP_FB_COMPOSE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fb_disc.h"
#include "tossup.h"

namespace {

constexpr size_t fb_fill_block = 32;	/* bytes: one vector store, whole pixels at either depth */
constexpr size_t fb_mend_width = 16;	/* bytes composed on each side of a span end that moved */
constexpr size_t fb_row_piece = 4096;	/* bytes of a row composed at once: whole pixels at either depth */
constexpr size_t fb_marked_bytes = fb_row_piece / 4 + fb_mend_width;

/*
 * Writes the colour rgb, stored as a word of pixel_bytes, over the size
 * bytes at p, from its pixel phase on: pixel i takes the colour when
 * (i + phase) % period == 0 and is left as it is otherwise; period 1
 * colours every pixel. At 16 bits the word is the colour's low 16 bits
 * as they stand, green and blue, with no 5-6-5 packing.
 */
inline void
paint_pixels(unsigned char *p, size_t size, uint32_t pixel_bytes, uint32_t rgb,
    size_t period, size_t phase)
{
	for (size_t i = (period - phase % period) % period; i * pixel_bytes < size; i += period) {
		const uint32_t word32 = rgb;
		const uint16_t word16 = static_cast<uint16_t>(rgb);
		if (pixel_bytes == 4)
			memcpy(p + i * pixel_bytes, &word32, sizeof word32);
		else
			memcpy(p + i * pixel_bytes, &word16, sizeof word16);
	}
}

/*
 * Stores the first and the last size bytes of the n bytes at p,
 * size <= n < 2 * size: the two copies overlap and cover all n.
 */
template <size_t size>
inline void
fill_ends(unsigned char *p, size_t n, const unsigned char *block)
{
	memcpy(p, block, size);
	memcpy(p + n - size, block, size);
}

/*
 * Stores n bytes, a whole number of pixels, at p out of a block of the
 * colour, in copies of constant size, which compile to vector stores.
 * Copies may overlap and store a pixel twice in the same colour, since
 * every offset is a whole number of pixels.
 */
inline void
fill_pixels(unsigned char *p, size_t n, const unsigned char *colour)
{
	/* A copy of its own, which no store through p can change: it stays in a register. */
	unsigned char block[fb_fill_block];
	memcpy(block, colour, sizeof block);

	if (n >= fb_fill_block) {
		for (size_t o = 0; o + fb_fill_block < n; o += fb_fill_block)
			memcpy(p + o, block, fb_fill_block);
		memcpy(p + n - fb_fill_block, block, fb_fill_block);
	} else if (n >= 16) {
		fill_ends<16>(p, n, block);
	} else if (n >= 8) {
		fill_ends<8>(p, n, block);
	} else if (n >= 4) {
		fill_ends<4>(p, n, block);
	} else if (n >= 2) {
		fill_ends<2>(p, n, block);
	}
}

/*
 * The colours of a frame's rows at the device's depth: a block of each,
 * the nine spans' in the order of fb_row, and the mark's pixels over
 * the middle face at any phase, as wide as the widest mark that a row
 * piece holds plus two pixels.
 */
struct fb_colours {
	unsigned char ground[fb_fill_block], face[fb_fill_block];
	unsigned char rim[fb_fill_block], ring[fb_fill_block];
	const unsigned char *span[9];
	unsigned char marked[fb_marked_bytes];	/* face, rim at phase 0 of the mark */
	int64_t marked_columns;
};

inline void
make_colours(fb_colours &c, uint32_t pixel_bytes, const fb_disc &disc)
{
	memset(c.ground, 0, sizeof c.ground);
	paint_pixels(c.face, sizeof c.face, pixel_bytes, coin_face_rgb, 1, 0);
	paint_pixels(c.rim, sizeof c.rim, pixel_bytes, coin_rim_rgb, 1, 0);
	paint_pixels(c.ring, sizeof c.ring, pixel_bytes, coin_ring_rgb, 1, 0);
	const unsigned char *const span[9] = {c.ground, c.rim, c.face, c.ring, c.face,
	    c.ring, c.face, c.rim, c.ground};
	std::copy(span, span + 9, c.span);
	c.marked_columns = std::min<int64_t>(2 * disc.q + 3,
	    static_cast<int64_t>(sizeof c.marked / pixel_bytes));
	if (disc.labelled) {
		const size_t n = static_cast<size_t>(c.marked_columns) * pixel_bytes;
		fill_pixels(c.marked, n, c.face);
		paint_pixels(c.marked, n, pixel_bytes, coin_rim_rgb, fb_mark_period, 0);
	}
}

/*
 * Composes columns c0 to c1 - 1 of the row at piece, the mark over the
 * spans; a column left of e[0] or from e[7] on takes the ground's colour.
 */
inline void
compose_piece(unsigned char *piece, int64_t c0, int64_t c1, uint32_t pixel_bytes,
    const fb_row &row, const fb_colours &colours)
{
	int s = 0;
	while (s < 8 && row.e[s] <= c0)
		s++;
	for (int64_t c = c0; c < c1; s++) {
		const int64_t to = s < 8 ? std::min(row.e[s], c1) : c1;
		if (c < to)
			fill_pixels(piece + static_cast<size_t>(c - c0) * pixel_bytes,
			    static_cast<size_t>(to - c) * pixel_bytes, colours.span[s]);
		c = std::max(c, to);
	}
	const int64_t from = std::max(row.mark_from, c0);
	const int64_t to = std::min(row.mark_to, c1);
	if (from < to)
		paint_pixels(piece + static_cast<size_t>(from - c0) * pixel_bytes,
		    static_cast<size_t>(to - from) * pixel_bytes, pixel_bytes, coin_rim_rgb,
		    fb_mark_period, static_cast<size_t>(mark_phase(row, from)));
}

/*
 * A frame's rows as they are composed: column c of the row at
 * cols + (c - x0) * pixel_bytes, zero outside the coin, with
 * fb_mend_width bytes to spare on each side. prev is the row that the
 * buffer holds, once has_prev.
 */
struct fb_composer {
	unsigned char *cols;
	int64_t x0;
	uint32_t pixel_bytes;
	const fb_colours *colours;
	fb_row prev;
	bool has_prev;
};

/* Where column c of the row lies in the buffer. */
inline unsigned char *
column(const fb_composer &composer, int64_t c)
{
	return composer.cols + (c - composer.x0) * static_cast<int64_t>(composer.pixel_bytes);
}

/* Composes columns c0 to c1 - 1 of row into the buffer, in place. */
inline void
compose_columns(fb_composer &composer, const fb_row &row, int64_t c0, int64_t c1)
{
	if (c0 < c1)
		compose_piece(column(composer, c0), c0, c1, composer.pixel_bytes, row,
		    *composer.colours);
}

/*
 * Sets the columns within fb_mend_width bytes of each span end to the
 * colours of the spans they lie in: a block of the colour left of each
 * end, from the last end to the first, then one of the colour right of
 * it, from the first to the last. Where a span is narrower, the overrun
 * into the spans beyond is written again by the block of a later end,
 * so each column is left with the colour of its own span; and every
 * column that an end passed on its way is reached, if none moved
 * further. Sixteen stores that always happen, with everything they need
 * loaded before the first of them, and no branch on which ends moved.
 */
inline void
mend_ends(fb_composer &composer, const fb_row &row)
{
	unsigned char *end[8];
	unsigned char colour[9][fb_mend_width];

#pragma GCC unroll 8
	for (int s = 0; s < 8; s++)
		end[s] = column(composer, row.e[s]);
#pragma GCC unroll 9
	for (int s = 0; s < 9; s++)
		memcpy(colour[s], composer.colours->span[s], fb_mend_width);
#pragma GCC unroll 8
	for (int s = 7; s >= 0; s--)
		memcpy(end[s] - fb_mend_width, colour[s], fb_mend_width);
#pragma GCC unroll 8
	for (int s = 0; s < 8; s++)
		memcpy(end[s], colour[s + 1], fb_mend_width);
}

/*
 * Composes the row's mark over its spans. Where it lies within the
 * middle face, as it does unless the coin is cut off, its pixels are
 * one copy out of the marked face, from the pixel of the row's phase on.
 */
inline void
compose_mark(fb_composer &composer, const fb_row &row)
{
	const int64_t n = row.mark_to - row.mark_from;
	if (n <= 0)
		return;
	if (row.mark_from < row.e[3] || row.mark_to > row.e[4] ||
	    n + 2 > composer.colours->marked_columns) {
		compose_columns(composer, row, row.mark_from, row.mark_to);
		return;
	}
	memcpy(column(composer, row.mark_from),
	    composer.colours->marked + mark_phase(row, row.mark_from) * composer.pixel_bytes,
	    static_cast<size_t>(n) * composer.pixel_bytes);
}

/*
 * Makes the buffer hold row. A column changes span between the row
 * before and this one only between where some span end lies on each,
 * and a mark pixel only within either row's mark.
 */
inline void
compose_row(fb_composer &composer, const fb_row &row)
{
	if (!composer.has_prev) {
		compose_columns(composer, row, row.e[0], row.e[7]);
		composer.prev = row;
		composer.has_prev = true;
		return;
	}
	const fb_row &old = composer.prev;
	const int64_t reach = static_cast<int64_t>(composer.pixel_bytes == 4 ?
	    fb_mend_width / 4 : fb_mend_width / 2);	/* columns mended, without a division */
	bool near = true, moved = false;
	for (int s = 0; s < 8; s++) {
		near &= std::abs(old.e[s] - row.e[s]) <= reach;
		moved |= old.e[s] != row.e[s];
	}
	if (near && moved)
		mend_ends(composer, row);
	/* An end that moved further, as on the disc's first and last rows: what it passed, composed. */
	for (int s = 0; s < 8 && !near; s++)
		compose_columns(composer, row, std::min(old.e[s], row.e[s]),
		    std::max(old.e[s], row.e[s]));
	if (old.mark_from != row.mark_from || old.mark_to != row.mark_to)
		compose_columns(composer, row, old.mark_from, old.mark_to);
	compose_mark(composer, row);
	composer.prev = row;
}

}  // namespace

#endif
