/*
 * fb_compose.h composes the framebuffer coin's rows as the device
 * stores them, the spans in the zones' colours and the label mark over
 * them, in memory of the program's own, since the mapping is written
 * once and never read. It is part of animation.cpp and file-local to
 * it; only the view and the tests of the composer include it.
 *
 * Where the coin's columns fit in the composer's buffer, the buffer
 * holds the row before, and only the columns that differ are composed:
 * a few around each span end, and the mark's. A wider coin's rows are
 * composed afresh, a piece at a time.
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

constexpr size_t fb_swatch = 32;	/* A colour's swatch is one vector store of whole pixels. */
constexpr size_t fb_mend_width = 16;	/* This many bytes are set on each side of a span end. */
constexpr size_t fb_row_piece = 4096;	/* A row is composed this many bytes, whole pixels, at a time. */
constexpr size_t fb_widest_pixel = 4;	/* A pixel takes at most 4 bytes, at 32 bits. */
/*
 * The marked face holds the widest mark of a coin whose row fits a row
 * piece, a quarter of its width, and the pixels of one period more,
 * since a row's copy begins at the phase of its first column.
 */
constexpr size_t fb_marked_bytes = fb_row_piece / static_cast<size_t>(fb_mark_quarter) +
    static_cast<size_t>(fb_mark_period) * fb_widest_pixel;

/*
 * Stores the colour rgb in pixel i of the size bytes at p where
 * (i + phase) % period == 0, as a word of pixel_bytes: at 16 bits its
 * low 16 bits as they stand, green and blue, with no 5-6-5 packing.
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
 * Stores n bytes, whole pixels, at p out of the colour's swatch: whole
 * swatches, then what is left in halving sizes, each a copy of constant
 * size once unrolled, so that each compiles to one vector store.
 */
inline void
fill_pixels(unsigned char *p, size_t n, const unsigned char *colour)
{
	/* A copy of its own, which no store through p can change: it stays in a register. */
	unsigned char swatch[fb_swatch];
	memcpy(swatch, colour, sizeof swatch);
	size_t o = 0;

	for (; o + fb_swatch <= n; o += fb_swatch)
		memcpy(p + o, swatch, fb_swatch);
#pragma GCC unroll 4
	for (size_t size = fb_swatch / 2; size >= 2; size /= 2)
		if (n - o >= size) {
			memcpy(p + o, swatch, size);
			o += size;
		}
}

/*
 * A frame's colours are, at the device's depth, a swatch of each colour,
 * the nine spans' in the order of fb_row, and the marked face, out of
 * which each row's mark is one copy.
 */
struct fb_colours {
	unsigned char ground[fb_swatch], face[fb_swatch];
	unsigned char rim[fb_swatch], ring[fb_swatch];
	const unsigned char *span[9];
	unsigned char marked[fb_marked_bytes];	/* It is face, and rim at the mark's phase 0. */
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
	/*
	 * A row's copy begins at its phase, so the face spans the mark's side,
	 * 2q + 1, and a period less one.
	 */
	c.marked_columns = std::min<int64_t>(2 * disc.q + 1 + (fb_mark_period - 1),
	    static_cast<int64_t>(sizeof c.marked / pixel_bytes));
	if (disc.has_mark) {
		const size_t n = static_cast<size_t>(c.marked_columns) * pixel_bytes;
		fill_pixels(c.marked, n, c.face);
		paint_pixels(c.marked, n, pixel_bytes, coin_rim_rgb, fb_mark_period, 0);
	}
}

/* Composes columns c0 to c1 - 1 of the row at piece, the spans and the mark over them. */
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
 * The composer holds a frame's rows as they are composed: column c at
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

inline unsigned char *
column(const fb_composer &composer, int64_t c)
{
	return composer.cols + (c - composer.x0) * static_cast<int64_t>(composer.pixel_bytes);
}

inline void
compose_columns(fb_composer &composer, const fb_row &row, int64_t c0, int64_t c1)
{
	if (c0 < c1)
		compose_piece(column(composer, c0), c0, c1, composer.pixel_bytes, row,
		    *composer.colours);
}

/*
 * Sets the columns within fb_mend_width bytes of each span end to their
 * spans' colours: the colour left of each end, from the last end to the
 * first, then the colour right of it, from the first to the last. An
 * overrun into a narrower span is written again by a later end's store.
 * Sixteen stores that always happen, all they need loaded first, and no
 * branch on which ends moved.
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
 * Composes the row's mark. Within the middle face, as it is unless the
 * coin is cut off, it is one copy out of the marked face, from the
 * pixel of the row's phase on.
 */
inline void
compose_mark(fb_composer &composer, const fb_row &row)
{
	const int64_t n = row.mark_to - row.mark_from;

	if (row.mark_from < row.e[3] || row.mark_to > row.e[4] ||
	    n + (fb_mark_period - 1) > composer.colours->marked_columns)
		compose_columns(composer, row, row.mark_from, row.mark_to);
	else if (n > 0)
		memcpy(column(composer, row.mark_from),
		    composer.colours->marked + mark_phase(row, row.mark_from) * composer.pixel_bytes,
		    static_cast<size_t>(n) * composer.pixel_bytes);
}

/*
 * Makes the buffer hold row. A column changes between the row before
 * and this one only between where a span end lies on each, or within
 * either row's mark.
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
	/* The columns that mend_ends sets beside an end, chosen rather than divided out. */
	const int64_t reach = static_cast<int64_t>(composer.pixel_bytes == 4 ?
	    fb_mend_width / 4 : fb_mend_width / 2);
	bool near = true, moved = false;
	for (int s = 0; s < 8; s++) {
		near &= std::abs(old.e[s] - row.e[s]) <= reach;
		moved |= old.e[s] != row.e[s];
	}
	if (near && moved)
		mend_ends(composer, row);
	/* Where an end moved further, as on the disc's first and last rows, what it passed is composed. */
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
