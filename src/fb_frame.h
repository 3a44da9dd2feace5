/*
 * fb_frame.h draws one frame of the framebuffer coin,
 * draw_fb_detailed_coin. It works out the coin's rows, composes them
 * and writes them with the zeros around them in one pass over the
 * mapping, each byte once with its final value, so that a display
 * scanning the memory never shows the coin black. It is part of
 * animation.cpp and file-local to it; only the view and the tests and
 * benchmark of a frame include it.
 */
#ifndef TOSSUP_FB_FRAME_H
#define TOSSUP_FB_FRAME_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fb_compose.h"
#include "fb_disc.h"
#include "fb_writer.h"

namespace {

constexpr uint32_t fb_radius_share = 8;	/* The full radius is the smaller side over this. */
constexpr int64_t fb_rows_ahead = 512;	/* A frame holds this many rows from the centre up. */
constexpr size_t fb_zeros_ahead = 4096;	/* Rows worked out ahead lie at least this many zeros apart. */

/* A screen is the mapping, its size in pixels, depth and stride, as the device gives them. */
struct fb_screen {
	unsigned char *pixels;
	size_t length;
	uint32_t xres, yres, bits_per_pixel, stride;
};

/*
 * A frame works in 51 KB of scratch besides the mapping: the rows held,
 * the colours, and the composer's buffer, zero around the row it holds,
 * with a block to spare on each side. The caller owns it and hands it
 * to every frame, so that the frame keeps no state of its own.
 */
struct fb_scratch {
	fb_row held[fb_rows_ahead];
	fb_colours colours;
	unsigned char buffer[fb_block + fb_row_piece + fb_block];
};

/*
 * A frame's coin has rows y0 to y1. Rows y0 to worked - 1 have been
 * worked out, and each that lies j < fb_rows_ahead rows above the centre
 * or on it is held in held[j], for itself when it was worked out ahead,
 * and for its twin j rows below the centre, whose spans are the same.
 */
struct fb_frame_rows {
	fb_disc disc;
	int64_t y0, y1, worked;
	fb_row *held;
};

/* Takes row y of the coin from its twin where the twin is held, and works it out otherwise. */
inline void
get_row(fb_frame_rows &rows, int64_t y, fb_row &row)
{
	const int64_t l = y - rows.disc.cy;
	const int64_t j = std::abs(l);
	const int64_t twin = rows.disc.cy - j;

	if (j < fb_rows_ahead && twin >= rows.y0 && twin < rows.worked) {
		row = rows.held[j];
		place_mark(rows.disc, l, row);
		return;
	}
	work_out_row(rows.disc, y, row);
	if (l <= 0 && j < fb_rows_ahead)
		rows.held[j] = row;
	rows.worked = y + 1;
}

/*
 * Works out the rows down to the centre while the zeros above the coin,
 * up to its first byte at offset first, are written: one after each
 * equal share of them, where the shares are large enough.
 */
inline void
work_out_ahead(fb_writer &w, fb_frame_rows &rows, size_t first)
{
	const int64_t upper = std::min(rows.disc.cy, rows.y1) - rows.y0 + 1;
	const size_t room = first - static_cast<size_t>(w.at - w.begin);
	const int64_t ahead = upper <= 0 || rows.disc.cy - rows.y0 >= fb_rows_ahead ? 0 :
	    std::min<int64_t>(upper, static_cast<int64_t>(room / fb_zeros_ahead));
	const size_t share = ahead > 0 ? room / static_cast<size_t>(ahead) / fb_block * fb_block : 0;

	for (int64_t i = 0; i < ahead; i++) {
		zero_to(w, w.at + share);
		fb_row row;
		get_row(rows, rows.y0 + i, row);
	}
}

/*
 * A placed row is written as the bytes from offset from to offset to,
 * out of the buffer at source, after zeros up to from. Where the blocks
 * that the row touches hold no other row of the coin, they go out
 * whole, with the buffer's zeros around the row, and nothing is merged.
 */
struct fb_placed_row {
	size_t from, to;
	const unsigned char *source;
	bool whole_blocks;
};

/* Places row, whose row of pixels begins at row_offset; the next one's pixels at next_row. */
inline fb_placed_row
place_row(const fb_writer &w, const fb_composer &composer, const fb_row &row,
    size_t row_offset, uint64_t next_row)
{
	const size_t first = row_offset + static_cast<size_t>(row.e[0]) * composer.pixel_bytes;
	const size_t past = row_offset + static_cast<size_t>(row.e[7]) * composer.pixel_bytes;
	const size_t a = block_start(w, first);
	const size_t z = block_start(w, past + fb_block - 1);
	const size_t at = static_cast<size_t>(w.at - w.begin);
	const size_t length = static_cast<size_t>(w.end - w.begin);
	/* The buffer's column x0 lies at this offset of the mapping. */
	const auto x0_at = static_cast<std::ptrdiff_t>(row_offset + static_cast<size_t>(composer.x0) *
	    composer.pixel_bytes);
	const auto source = [&](size_t o) {
		return composer.cols + (static_cast<std::ptrdiff_t>(o) - x0_at);
	};

	if (a != SIZE_MAX && a >= at && z != SIZE_MAX && z <= length && z <= next_row)
		return {a, z, source(a), true};
	return {first, past, source(first), false};
}

/* Writes the zeros up to a placed row: whole blocks after a row written whole. */
inline void
zero_to_row(fb_writer &w, const fb_placed_row &place)
{
	const size_t at = static_cast<size_t>(w.at - w.begin);

	if (place.whole_blocks && block_start(w, at) == at)
		write_blocks(w, nullptr, place.from - at);
	else
		zero_to(w, w.begin + place.from);
}

/*
 * Writes the rows of a coin whose columns fit in the composer's buffer,
 * each made from the row before. The next row is worked out while this
 * row's zeros are on their way.
 */
inline void
write_composed_rows(fb_writer &w, const fb_screen &screen, fb_frame_rows &rows,
    fb_composer &composer)
{
	const uint32_t pixel_bytes = composer.pixel_bytes;
	fb_row row;
	get_row(rows, rows.y0, row);
	for (int64_t y = rows.y0; y <= rows.y1; y++) {
		const bool last = y == rows.y1;
		if (row.e[0] >= row.e[7]) {
			/* Nothing written: the buffer still holds the row before. */
			if (!last)
				get_row(rows, y + 1, row);
			continue;
		}
		const size_t row_offset = static_cast<size_t>(y) * screen.stride;
		/* The next row's pixels begin at column x0 at the earliest. */
		const uint64_t next_row = uint64_t{row_offset} + screen.stride +
		    static_cast<uint64_t>(composer.x0) * pixel_bytes;
		compose_row(composer, row);
		const fb_placed_row place = place_row(w, composer, row, row_offset, next_row);
		zero_to_row(w, place);
		fb_row next;
		if (!last)
			get_row(rows, y + 1, next);
		if (place.whole_blocks)
			write_blocks(w, place.source, place.to - place.from);
		else
			write_run(w, place.source, place.to - place.from);
		if (!last)
			row = next;
	}
}

/*
 * Writes the rows of a coin wider than the composer's buffer, each
 * composed afresh a piece at a time into piece, which has room for
 * fb_row_piece bytes and a unit to spare on each side.
 */
inline void
write_wide_rows(fb_writer &w, const fb_screen &screen, fb_frame_rows &rows,
    const fb_colours &colours, uint32_t pixel_bytes, unsigned char *piece)
{
	const int64_t per_piece = static_cast<int64_t>(fb_row_piece / pixel_bytes);

	for (int64_t y = rows.y0; y <= rows.y1; y++) {
		unsigned char *pixels = screen.pixels + static_cast<size_t>(y) * screen.stride;
		fb_row row;
		get_row(rows, y, row);
		for (int64_t c0 = row.e[0]; c0 < row.e[7]; c0 += per_piece) {
			const int64_t c1 = std::min(c0 + per_piece, row.e[7]);

			compose_piece(piece, c0, c1, pixel_bytes, row, colours);
			if (c0 == row.e[0])
				zero_to(w, pixels + static_cast<size_t>(c0) * pixel_bytes);
			write_run(w, piece, static_cast<size_t>(c1 - c0) * pixel_bytes);
		}
	}
}

/* Writes the coin's rows, all of them visible, with the zeros before them. */
inline void
write_coin_rows(fb_writer &w, const fb_screen &screen, fb_frame_rows &rows,
    fb_scratch &scratch)
{
	const fb_disc &disc = rows.disc;
	const uint32_t pixel_bytes = screen.bits_per_pixel / 8;
	make_colours(scratch.colours, pixel_bytes, disc);
	memset(scratch.buffer, 0, sizeof scratch.buffer);

	const size_t first = static_cast<size_t>(rows.y0) * screen.stride +
	    static_cast<size_t>(disc.x0) * pixel_bytes;
	work_out_ahead(w, rows, first);
	if ((disc.x1 - disc.x0 + 1) * int64_t{pixel_bytes} > int64_t{fb_row_piece}) {
		write_wide_rows(w, screen, rows, scratch.colours, pixel_bytes,
		    scratch.buffer + fb_unit);
		return;
	}
	fb_composer composer = {scratch.buffer + fb_block, disc.x0, pixel_bytes,
	    &scratch.colours, {}, false};
	write_composed_rows(w, screen, rows, composer);
}

/*
 * Draws one frame: the coin centred on (cx, cy), its mark for a
 * non-empty label, and zeros in every other byte of the mapping. Only
 * pixels that are visible and lie within their row of the stride and
 * within the mapping are stored, so that none wraps into another row.
 * It is never inlined, since the view first runs it on a small coin so
 * that the frames meet this very code warm; nor cloned, as GCC would
 * otherwise give the spin frames' constant empty label a copy of its
 * own, which that first run never meets.
 */
#if __has_cpp_attribute(gnu::noclone)
[[gnu::noinline, gnu::noclone]]
#else
[[gnu::noinline]]
#endif
inline void
draw_fb_detailed_coin(fb_scratch &scratch, const fb_screen &screen, int cx, int cy, int radius,
    const char *label)
{
	fb_writer w = start_frame(screen.pixels, screen.length);

	/* A negative radius is no coin at all, not even the mark's centre. */
	if ((screen.bits_per_pixel != 32 && screen.bits_per_pixel != 16) ||
	    screen.stride == 0 || radius < 0) {
		zero_to(w, w.end);
		finish_frame(w);
		return;
	}
	const uint32_t pixel_bytes = screen.bits_per_pixel / 8;
	const int64_t width = std::min<uint64_t>(screen.xres, screen.stride / pixel_bytes);
	const int64_t height = std::min<uint64_t>(screen.yres, screen.length / screen.stride);
	const int64_t y0 = std::max<int64_t>(int64_t{cy} - radius, 0);
	const int64_t y1 = std::min<int64_t>(int64_t{cy} + radius, height - 1);
	const int64_t x0 = std::max<int64_t>(int64_t{cx} - radius, 0);
	const int64_t x1 = std::min<int64_t>(int64_t{cx} + radius, width - 1);

	const fb_mark mark = mark_of(label);

	/* A coin of radius 0 is its mark alone, which only the final frame has. */
	if (y0 <= y1 && x0 <= x1 && (radius > 0 || mark != fb_no_mark)) {
		fb_frame_rows rows = {make_disc(cx, cy, radius, mark, x0, x1), y0, y1, y0,
		    scratch.held};
		write_coin_rows(w, screen, rows, scratch);
	}
	zero_to(w, w.end);
	finish_frame(w);
}

}  // namespace

#endif
