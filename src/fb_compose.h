/*
 * fb_compose.h: the framebuffer coin's rows composed in memory of the
 * program's own, as the device stores them: the spans filled with the
 * zones' colours and the label mark painted over them. Part of
 * animation.cpp, file-local to it; included by it and by the tests of
 * the composer.
 *
 * A row of the coin is composed in a buffer that stays in the L1 cache.
 * When the coin's columns fit in it, the buffer holds the row before,
 * and a row is made from it by composing only the columns that differ
 * between the two: a few around each span end, and the mark's. A wider
 * coin is composed afresh on each row, a piece at a time.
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
 * Writes the colour rgb in the stored form of the depth (bytes per
 * pixel) over the size bytes at block, from its pixel phase on: block
 * pixel i takes the colour when (i + phase) % period == 0 and is left
 * as it is otherwise; period 1 colours every pixel.
 */
inline void
paint_block(unsigned char *block, size_t size, uint32_t bytes, uint32_t rgb,
    size_t period, size_t phase)
{
	for (size_t i = (period - phase % period) % period; i * bytes < size; i += period) {
		if (bytes == 4) {
			const uint32_t word = rgb;
			memcpy(block + i * bytes, &word, sizeof word);
		} else {
			/* Low 16 bits as they stand: green and blue, no 5-6-5 packing. */
			const uint16_t word = static_cast<uint16_t>(rgb);
			memcpy(block + i * bytes, &word, sizeof word);
		}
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
 * colour. Copies of constant size compile to vector stores, where a
 * store per pixel would cost more than clearing the screen. Copies may
 * overlap and store a pixel twice in the same colour, since every
 * offset is a whole number of pixels: a span of up to four blocks
 * takes four copies and no loop.
 */
inline void
fill_pixels(unsigned char *p, size_t n, const unsigned char *colour)
{
	/* A copy of its own, which no store through p can change: it stays in a register. */
	unsigned char block[fb_fill_block];
	memcpy(block, colour, sizeof block);

	if (n >= 4 * fb_fill_block) {
		const size_t last = n - 4 * fb_fill_block;
		for (size_t o = 0; o < last; o += fb_fill_block)
			memcpy(p + o, block, fb_fill_block);
		p += last;
		n = 4 * fb_fill_block;
	}
	if (n >= fb_fill_block) {
		/* From both ends and towards the middle, one to four blocks. */
		const size_t b = std::min(fb_fill_block, n - fb_fill_block);
		const size_t c = n >= 2 * fb_fill_block ? n - 2 * fb_fill_block : 0;
		const size_t d = n - fb_fill_block;
		memcpy(p, block, fb_fill_block);
		memcpy(p + b, block, fb_fill_block);
		memcpy(p + c, block, fb_fill_block);
		memcpy(p + d, block, fb_fill_block);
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
 * the nine spans' in the order of fb_row, and the mark's rows over the
 * middle face at any phase (the mark of the widest coin a row piece
 * holds, a quarter of it, and two pixels).
 */
struct fb_colours {
	unsigned char ground[fb_fill_block], face[fb_fill_block];
	unsigned char rim[fb_fill_block], ring[fb_fill_block];
	const unsigned char *span[9];
	unsigned char marked[fb_marked_bytes];	/* face, rim at every third pixel from the first */
	int64_t marked_columns;
};

inline void
make_colours(fb_colours &c, uint32_t bytes, const fb_disc &disc)
{
	memset(c.ground, 0, sizeof c.ground);
	paint_block(c.face, sizeof c.face, bytes, coin_face_rgb, 1, 0);
	paint_block(c.rim, sizeof c.rim, bytes, coin_rim_rgb, 1, 0);
	paint_block(c.ring, sizeof c.ring, bytes, coin_ring_rgb, 1, 0);
	const unsigned char *const span[9] = {c.ground, c.rim, c.face, c.ring, c.face,
	    c.ring, c.face, c.rim, c.ground};
	std::copy(span, span + 9, c.span);
	c.marked_columns = std::min<int64_t>(2 * disc.q + 3,
	    static_cast<int64_t>(sizeof c.marked / bytes));
	if (disc.labelled) {
		const size_t n = static_cast<size_t>(c.marked_columns) * bytes;
		fill_pixels(c.marked, n, c.face);
		paint_block(c.marked, n, bytes, coin_rim_rgb, 3, 0);
	}
}

/*
 * Composes columns c0 to c1 - 1 of the row at piece, the mark over the
 * spans; a column left of e[0] or from e[7] on takes the ground's colour.
 */
inline void
compose_piece(unsigned char *piece, int64_t c0, int64_t c1, uint32_t bytes,
    const fb_row &row, const fb_colours &colours)
{
	int s = 0;
	while (s < 8 && row.e[s] <= c0)
		s++;
	for (int64_t c = c0; c < c1; s++) {
		const int64_t to = s < 8 ? std::min(row.e[s], c1) : c1;
		if (c < to)
			fill_pixels(piece + static_cast<size_t>(c - c0) * bytes,
			    static_cast<size_t>(to - c) * bytes, colours.span[s]);
		c = std::max(c, to);
	}
	const int64_t from = std::max(row.mark_from, c0);
	const int64_t to = std::min(row.mark_to, c1);
	if (from < to)
		paint_block(piece + static_cast<size_t>(from - c0) * bytes,
		    static_cast<size_t>(to - from) * bytes, bytes, coin_rim_rgb, 3,
		    static_cast<size_t>(((from + row.mark_shift) % 3 + 3) % 3));
}

/*
 * A frame's rows as they are composed: column c of the row shown at
 * cols + (c - x0) * bytes, zero outside the coin, with fb_mend_width
 * bytes to spare on each side. shown is the row that cols holds, when
 * showing.
 */
struct fb_composer {
	unsigned char *cols;
	int64_t x0;
	uint32_t bytes;
	const fb_colours *colours;
	fb_row shown;
	bool showing;
};

/* Where column c of the row lies in the buffer. */
inline unsigned char *
column(const fb_composer &composer, int64_t c)
{
	return composer.cols + (c - composer.x0) * static_cast<int64_t>(composer.bytes);
}

/* Composes columns c0 to c1 - 1 of row into the buffer, in place. */
inline void
compose_columns(fb_composer &composer, const fb_row &row, int64_t c0, int64_t c1)
{
	if (c0 < c1)
		compose_piece(column(composer, c0), c0, c1, composer.bytes, row,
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
 * further. Sixteen stores that always happen, where testing which ends
 * moved would cost a branch misprediction at many of them.
 */
inline void
mend_ends(fb_composer &composer, const fb_row &row)
{
	/*
	 * Everything is loaded before the first store, each in a variable
	 * of its own: a load after a store into the buffer would wait until
	 * the processor knew that the store had not aliased it.
	 */
	const fb_colours &colours = *composer.colours;
	unsigned char *const e0 = column(composer, row.e[0]), *const e1 = column(composer, row.e[1]);
	unsigned char *const e2 = column(composer, row.e[2]), *const e3 = column(composer, row.e[3]);
	unsigned char *const e4 = column(composer, row.e[4]), *const e5 = column(composer, row.e[5]);
	unsigned char *const e6 = column(composer, row.e[6]), *const e7 = column(composer, row.e[7]);
	unsigned char c0[fb_mend_width], c1[fb_mend_width], c2[fb_mend_width];
	unsigned char c3[fb_mend_width], c4[fb_mend_width], c5[fb_mend_width];
	unsigned char c6[fb_mend_width], c7[fb_mend_width], c8[fb_mend_width];
	memcpy(c0, colours.span[0], fb_mend_width);
	memcpy(c1, colours.span[1], fb_mend_width);
	memcpy(c2, colours.span[2], fb_mend_width);
	memcpy(c3, colours.span[3], fb_mend_width);
	memcpy(c4, colours.span[4], fb_mend_width);
	memcpy(c5, colours.span[5], fb_mend_width);
	memcpy(c6, colours.span[6], fb_mend_width);
	memcpy(c7, colours.span[7], fb_mend_width);
	memcpy(c8, colours.span[8], fb_mend_width);

	memcpy(e7 - fb_mend_width, c7, fb_mend_width);
	memcpy(e6 - fb_mend_width, c6, fb_mend_width);
	memcpy(e5 - fb_mend_width, c5, fb_mend_width);
	memcpy(e4 - fb_mend_width, c4, fb_mend_width);
	memcpy(e3 - fb_mend_width, c3, fb_mend_width);
	memcpy(e2 - fb_mend_width, c2, fb_mend_width);
	memcpy(e1 - fb_mend_width, c1, fb_mend_width);
	memcpy(e0 - fb_mend_width, c0, fb_mend_width);
	memcpy(e0, c1, fb_mend_width);
	memcpy(e1, c2, fb_mend_width);
	memcpy(e2, c3, fb_mend_width);
	memcpy(e3, c4, fb_mend_width);
	memcpy(e4, c5, fb_mend_width);
	memcpy(e5, c6, fb_mend_width);
	memcpy(e6, c7, fb_mend_width);
	memcpy(e7, c8, fb_mend_width);
}

/*
 * Composes the row's mark over its spans. Where it lies within the
 * middle face, as it does unless the coin is cut off, its pixels are
 * one copy out of the marked face, from the pixel of the right phase on.
 */
inline void
compose_mark(fb_composer &composer, const fb_row &row)
{
	const fb_colours &colours = *composer.colours;
	const int64_t n = row.mark_to - row.mark_from;
	if (n <= 0)
		return;
	if (row.mark_from < row.e[3] || row.mark_to > row.e[4] || n + 2 > colours.marked_columns) {
		compose_columns(composer, row, row.mark_from, row.mark_to);
		return;
	}
	const int64_t phase = ((row.mark_from + row.mark_shift) % 3 + 3) % 3;
	memcpy(column(composer, row.mark_from), colours.marked + phase * composer.bytes,
	    static_cast<size_t>(n) * composer.bytes);
}

/*
 * Makes the buffer hold row. A column changes span between the row
 * shown and this one only between where some span end lies on each,
 * and a mark pixel only within either row's mark.
 */
inline void
compose_row(fb_composer &composer, const fb_row &row)
{
	if (!composer.showing) {
		compose_columns(composer, row, row.e[0], row.e[7]);
		composer.shown = row;
		composer.showing = true;
		return;
	}
	const fb_row &old = composer.shown;
	const int64_t reach = static_cast<int64_t>(composer.bytes == 4 ?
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
	composer.shown = row;
}

}  // namespace

#endif
