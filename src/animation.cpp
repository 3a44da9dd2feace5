/*
 * animation.cpp: the console animation. The coin spins in the Linux
 * framebuffer when /dev/fb0 can be opened, and as text frames on
 * standard output when it cannot.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(TOSSUP_PORTABLE_STORES)
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tossup.h"

namespace {

constexpr char fb_path[] = "/dev/fb0";

constexpr int text_full_radius = 12;
constexpr int text_half_height = 6;
constexpr float text_rim_inner = 0.85f;
constexpr char text_clear_screen[] = "\33[H\33[J";
constexpr useconds_t text_frame_delay = 30000;
constexpr unsigned text_final_hold = 2;

constexpr float fb_rim_inner = 0.9f;
constexpr float fb_ring_middle = 0.5f;
constexpr float fb_ring_half_width = 0.05f;
constexpr useconds_t fb_frame_delay = 50000;
constexpr useconds_t fb_final_hold = 2000000;
constexpr size_t fb_fill_block = 32;	/* bytes: one vector store, whole pixels at either depth */
constexpr int fb_edge_walk = 4;	/* steps to walk from a guessed boundary before searching */
constexpr size_t fb_unit = 16;	/* bytes: one aligned store, the unit a frame is written in */
constexpr size_t fb_line = 4 * fb_unit;	/* bytes: a cache line, the units stored in one loop step */
constexpr size_t fb_row_piece = 4096;	/* bytes of a row composed at once: whole pixels at either depth */
constexpr int64_t fb_rows_kept = 512;	/* rows from the centre up that a frame keeps, worked out */
constexpr size_t fb_zeros_ahead = 4096;	/* bytes: the fewest zeros to leave while a row is worked out ahead */

/*
 * One frame of the text coin: 13 rows of an ellipse radius cells wide
 * on each side of the centre and 6 rows high, "#" on the rim and a
 * chequer of dots on the face, then the label line.
 */
void
draw_ascii_coin(int radius, const char *label)
{
	const float rf = static_cast<float>(radius);

	for (int i = -text_half_height; i <= text_half_height; i++) {
		const float row = static_cast<float>(i) / static_cast<float>(text_half_height);
		const float row_sq = row * row;

		for (int j = -radius; j <= radius; j++) {
			const float col = static_cast<float>(j) / rf;
			const float col_sq = col * col;
			const float d = col_sq + row_sq;
			char cell = ' ';

			if (d <= 1.0f) {
				if (d > text_rim_inner)
					cell = '#';
				else if ((i + j) % 2 == 0)
					cell = '.';
			}
			putchar(cell);
		}
		putchar('\n');
	}

	if (label[0] == '\0') {
		putchar('\n');
		return;
	}
	/* The count leaves out the brackets, so the label sits one cell right of centre. */
	const int n = (2 * radius + 1) - static_cast<int>(strlen(label));
	if (n > 1)
		printf("%*s", n / 2, "");
	printf("[%s]\n", label);
}

/*
 * Writes the colour rgb in the stored form of the depth (bytes per
 * pixel) over the size bytes at block, from its pixel phase on: block
 * pixel i takes the colour when (i + phase) % period == 0 and keeps
 * what it holds otherwise; period 1 colours every pixel.
 */
void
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
void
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
void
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

/* The boundaries between a row's zones, each met where its test turns true. */
enum fb_edge { fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out };

/*
 * Whether a pixel whose normalised squared distance is d lies at or
 * beyond the edge, by the zone rules as they stand: outside is not
 * d <= 1, rim is g > 0.9, and the ring test |g - 0.5| < 0.05 is split
 * into its halves -0.05 < g - 0.5 and g - 0.5 < 0.05, exactly, since
 * negation is exact.
 */
bool
fb_beyond(fb_edge edge, float d)
{
	const float g = sqrtf(d);
	const float off = g - fb_ring_middle;

	switch (edge) {
	case fb_edge_out:
		return !(d <= 1.0f);
	case fb_edge_rim:
		return g > fb_rim_inner;
	case fb_edge_ring_in:
		return off > -fb_ring_half_width;
	default:
		return !(off < fb_ring_half_width);
	}
}

/*
 * The largest d short of the edge, so that a pixel lies beyond it
 * exactly when its d is greater. There is one: the square root and the
 * subtraction are correctly rounded and so never decreasing, and each
 * test turns true once and stays so as d grows. It is found by walking
 * from its value in exact arithmetic, which lies within a few units in
 * the last place.
 */
float
fb_threshold(fb_edge edge)
{
	const float lo = fb_ring_middle - fb_ring_half_width;
	const float hi = fb_ring_middle + fb_ring_half_width;
	float d = 1.0f;

	if (edge == fb_edge_rim)
		d = fb_rim_inner * fb_rim_inner;
	else if (edge == fb_edge_ring_in)
		d = lo * lo;
	else if (edge == fb_edge_ring_out)
		d = hi * hi;
	while (fb_beyond(edge, d))
		d = nextafterf(d, 0.0f);
	while (!fb_beyond(edge, nextafterf(d, 2.0f)))
		d = nextafterf(d, 2.0f);
	return d;
}

/*
 * Whether the pixel at column offset k of a row whose squared row term
 * is row_sq lies beyond the edge of threshold t: d computed as for every
 * pixel, the same operations in the same order, each rounded to single
 * precision. Each of them (conversion, division by a positive radius,
 * squaring a non-negative quotient, adding) is correctly rounded and so
 * never decreasing in its argument, and -k gives the same d as k: the
 * test is false up to some |k| and true from there on, and never turns
 * false again as |j| grows. So a row's zones are spans, and their ends
 * can be searched for.
 */
bool
fb_past(float t, int64_t k, float rf, float row_sq)
{
	const float kf = static_cast<float>(k);
	const float col = kf / rf;
	const float col_sq = col * col;
	const float d = col_sq + row_sq;

	return d > t;
}

/*
 * The first column offset from 0 on at which the pixel lies beyond the
 * edge of threshold t, radius + 1 standing for none up to the radius.
 * In exact arithmetic it is the first k past rf * sqrt(t - row_sq); d
 * as rounded puts it there or a step away, so the guess is stepped to
 * the edge, which it nearly always is already. Guessed, rather than
 * walked to from the row before, the edge is found in a pair of tests
 * whose outcome the processor predicts.
 */
int64_t
find_edge(float t, int radius, float rf, float row_sq)
{
	const int64_t end = int64_t{radius} + 1;
	const auto beyond = [&](int64_t k) { return k == end || fb_past(t, k, rf, row_sq); };
	const float room = t - row_sq;
	const float x = room > 0.0f ? rf * sqrtf(room) : -1.0f;
	const int64_t guess = x < static_cast<float>(end) ? static_cast<int64_t>(x + 1.0f) : end;

	const bool down = beyond(guess);
	int64_t lo = down ? 0 : guess + 1;	/* none before lo lies beyond */
	int64_t hi = down ? guess : end;	/* hi lies beyond, or is the end */
	for (int i = 0; i < fb_edge_walk && lo < hi; i++) {
		if (down && beyond(hi - 1))
			hi--;
		else if (down)
			lo = hi;
		else if (beyond(lo))
			hi = lo;
		else
			lo++;
	}
	while (lo < hi) {
		const int64_t mid = lo + (hi - lo) / 2;
		if (beyond(mid))
			hi = mid;
		else
			lo = mid + 1;
	}
	return hi;
}

/* What a frame leaves in the bytes of the mapping that the coin does not cover. */
enum fb_ground { fb_ground_kept, fb_ground_zeroed };

/*
 * The machine's stores, all in this one place. zero_units sets the n
 * bytes at to, a whole number of units, to zero, and copy_units copies
 * them from from; merge_unit sets bytes off to off + k - 1 of the unit
 * at to to those of the unit at from, or to zero for a null from, and
 * keeps the others; finish_stores orders the stores before the frame is
 * shown.
 *
 * Nothing reads a framebuffer back, and 50 ms after a frame its lines
 * have mostly left the cache: an ordinary store into such a line first
 * reads it in, which costs a large screen as much as the writing. With
 * SSE2 (every x86-64) each unit is stored past the cache, whole aligned
 * lines without a read, and a unit is merged in one piece: a load of
 * bytes that were just stored in smaller pieces would wait until every
 * store before it, the streamed ones included, had left the core.
 * The units go out a line to a loop step: one store a step keeps the
 * core from issuing them as fast as the memory takes them. Where the
 * processor has AVX (most x86-64 machines, not all), a line is two
 * 32-byte stores instead of four: a store waits in the core until the
 * work before it is done, and the core holds a fixed number of stores,
 * not of bytes, so wider ones keep more of a frame leaving while a row
 * is worked out. Built with TOSSUP_SSE2_STORES, which the tests use, the
 * 16-byte stores are the only ones. zero_lines and copy_lines are
 * zero_units and copy_units for whole aligned lines, without the steps
 * for units before and after them.
 * Elsewhere, or built with TOSSUP_PORTABLE_STORES (which the tests use
 * to try this path on x86 too), they are ordinary stores, the zeros a
 * memset: on arm64 the C library's memset clears whole lines without
 * reading them (DC ZVA).
 */
#if defined(__SSE2__) && !defined(TOSSUP_PORTABLE_STORES)
/* Stores the unit at from to the unit at to, past the cache. */
void
stream_unit(unsigned char *to, const unsigned char *from)
{
	_mm_stream_si128(reinterpret_cast<__m128i *>(to),
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

#if !defined(TOSSUP_SSE2_STORES)
/* As stream_lines, with AVX. */
__attribute__((target("avx"))) void
stream_lines_avx(unsigned char *to, const unsigned char *from, size_t n)
{
	if (from == nullptr) {
		for (size_t o = 0; o < n; o += fb_line) {
			_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o),
			    _mm256_setzero_si256());
			_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o + 2 * fb_unit),
			    _mm256_setzero_si256());
		}
		return;
	}
	for (size_t o = 0; o < n; o += fb_line) {
		_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o),
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + o)));
		_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o + 2 * fb_unit),
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + o + 2 * fb_unit)));
	}
}
#endif

/*
 * Streams the n bytes at to, whole aligned lines, out of the bytes at
 * from, or zeros for a null from.
 */
void
stream_lines(unsigned char *to, const unsigned char *from, size_t n)
{
#if !defined(TOSSUP_SSE2_STORES)
	if (__builtin_cpu_supports("avx")) {
		stream_lines_avx(to, from, n);
		return;
	}
#endif
	static constexpr unsigned char zero[fb_unit] = {};
	if (from == nullptr) {
		for (size_t o = 0; o < n; o += fb_line) {
			stream_unit(to + o, zero);
			stream_unit(to + o + fb_unit, zero);
			stream_unit(to + o + 2 * fb_unit, zero);
			stream_unit(to + o + 3 * fb_unit, zero);
		}
		return;
	}
	for (size_t o = 0; o < n; o += fb_line) {
		stream_unit(to + o, from + o);
		stream_unit(to + o + fb_unit, from + o + fb_unit);
		stream_unit(to + o + 2 * fb_unit, from + o + 2 * fb_unit);
		stream_unit(to + o + 3 * fb_unit, from + o + 3 * fb_unit);
	}
}

/* As stream_lines, for units: those before the first whole line and after the last one. */
void
stream_units(unsigned char *to, const unsigned char *from, size_t n)
{
	static constexpr unsigned char zero[fb_unit] = {};
	const size_t in_line = static_cast<size_t>(reinterpret_cast<uintptr_t>(to) % fb_line);
	const size_t head = std::min(n, (fb_line - in_line) % fb_line);
	const size_t lines = (n - head) - (n - head) % fb_line;
	const auto unit = [&](size_t o) { stream_unit(to + o, from == nullptr ? zero : from + o); };
	size_t o = 0;

	for (; o < head; o += fb_unit)
		unit(o);
	stream_lines(to + o, from == nullptr ? nullptr : from + o, lines);
	for (o += lines; o < n; o += fb_unit)
		unit(o);
}

void
zero_units(unsigned char *to, size_t n)
{
	stream_units(to, nullptr, n);
}

void
copy_units(unsigned char *to, const unsigned char *from, size_t n)
{
	stream_units(to, from, n);
}

void
zero_lines(unsigned char *to, size_t n)
{
	stream_lines(to, nullptr, n);
}

void
copy_lines(unsigned char *to, const unsigned char *from, size_t n)
{
	stream_lines(to, from, n);
}

void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t k)
{
	/* Loaded from off and off + k back, 0xFF at bytes from there on. */
	static constexpr unsigned char edge[2 * fb_unit] = {0, 0, 0, 0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const __m128i from_off = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + fb_unit - off));
	const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + fb_unit - off - k));
	const __m128i mask = _mm_andnot_si128(past, from_off);
	const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to));
	const __m128i src = from == nullptr ? _mm_setzero_si128() :
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));

	_mm_storeu_si128(reinterpret_cast<__m128i *>(to),
	    _mm_or_si128(_mm_andnot_si128(mask, kept), _mm_and_si128(mask, src)));
}

void
finish_stores()
{
	_mm_sfence();
}
#else
void
zero_units(unsigned char *to, size_t n)
{
#if defined(__s390x__)
	/*
	 * s390x's memset spreads its first byte over the rest with MVC,
	 * which reads each byte it has just written: whole words instead,
	 * which the compiler must not turn back into a memset.
	 */
	volatile uint64_t *word = reinterpret_cast<volatile uint64_t *>(to);
	for (size_t i = 0; i < n / sizeof *word; i++)
		word[i] = 0;
#else
	memset(to, 0, n);
#endif
}

void
copy_units(unsigned char *to, const unsigned char *from, size_t n)
{
	memcpy(to, from, n);
}

void
zero_lines(unsigned char *to, size_t n)
{
	zero_units(to, n);
}

void
copy_lines(unsigned char *to, const unsigned char *from, size_t n)
{
	copy_units(to, from, n);
}

void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t k)
{
	for (size_t i = off; i < off + k; i++)
		to[i] = from == nullptr ? 0 : from[i];
}

void
finish_stores()
{
}
#endif

/*
 * A frame on its way into the mapping [begin, end), in address order,
 * each byte once: at is the next byte to write. Whole aligned units go
 * out as they come; the bytes of a unit that is begun part-way are
 * gathered in unit until it is complete, so that two neighbouring
 * writes that share a unit still store it whole, once. Only the units
 * at the mapping's two ends, which it holds in part, are stored in part.
 * With the ground kept, the zeros are left out and the rest is written
 * with ordinary stores, as it comes.
 */
struct fb_writer {
	unsigned char *begin, *end, *at;
	fb_ground ground;
	unsigned char unit[fb_unit];
};

size_t
unit_offset(const unsigned char *p)
{
	return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) % fb_unit);
}

/* Stores the unit that ends at w.at, or the part of it within the mapping. */
void
close_unit(fb_writer &w)
{
	const size_t held = static_cast<size_t>(w.at - w.begin);

	if (held >= fb_unit)
		copy_units(w.at - fb_unit, w.unit, fb_unit);
	else
		memcpy(w.begin, w.unit + fb_unit - held, held);
}

/*
 * Writes the next n bytes of the frame: the bytes at from, or zeros for
 * a null from. Where they share a unit of the mapping with others they
 * are read a unit at a time, so from has a unit to spare on each side.
 */
void
write_run(fb_writer &w, const unsigned char *from, size_t n)
{
	while (n > 0) {
		const size_t off = unit_offset(w.at);
		const bool whole = off == 0 && n >= fb_unit;
		const size_t k = whole ? n - n % fb_unit : std::min(fb_unit - off, n);

		if (whole && from == nullptr)
			zero_units(w.at, k);
		else if (whole)
			copy_units(w.at, from, k);
		else
			merge_unit(w.unit, from == nullptr ? nullptr : from - off, off, k);
		w.at += k;
		n -= k;
		if (from != nullptr)
			from += k;
		if (!whole && off + k == fb_unit)
			close_unit(w);
	}
}

/* Writes zeros from w.at up to p; with the ground kept, moves on to p. */
void
zero_to(fb_writer &w, unsigned char *p)
{
	if (w.ground == fb_ground_zeroed)
		write_run(w, nullptr, static_cast<size_t>(p - w.at));
	w.at = p;
}

/* Writes the n bytes at from, which has a unit to spare on each side. */
void
write_bytes(fb_writer &w, const unsigned char *from, size_t n)
{
	if (w.ground == fb_ground_kept) {
		memcpy(w.at, from, n);
		w.at += n;
		return;
	}
	write_run(w, from, n);
}

/* Ends a frame written up to the mapping's end: the last unit's part, then the fence. */
void
finish_frame(fb_writer &w)
{
	if (w.ground == fb_ground_kept)
		return;
	const size_t off = unit_offset(w.end);
	const size_t held = std::min(off, static_cast<size_t>(w.end - w.begin));

	memcpy(w.end - held, w.unit + off - held, held);
	finish_stores();
}

/*
 * One row of the coin as it is written: colour[s] from column e[s - 1]
 * to e[s] - 1, nine spans of which the first and the last are the
 * ground to either side (left of e[0], from e[7] on) and the seven
 * between them the coin (rim, face, ring, face, ring, face, rim); over
 * them the label mark's pixels from column mark_from to mark_to - 1,
 * rim where (column + mark_shift) % 3 == 0.
 */
struct fb_row {
	int64_t e[8];
	int64_t mark_from, mark_to, mark_shift;
};

/*
 * Composes columns c0 to c1 - 1 of the row at piece, the mark over the
 * spans; a column left of e[0] or from e[7] on takes the ground's colour.
 */
void
compose_piece(unsigned char *piece, int64_t c0, int64_t c1, uint32_t bytes,
    const fb_row &row, const unsigned char *const colour[9])
{
	int s = 0;
	while (s < 8 && row.e[s] <= c0)
		s++;
	for (int64_t c = c0; c < c1; s++) {
		const int64_t to = s < 8 ? std::min(row.e[s], c1) : c1;
		if (c < to)
			fill_pixels(piece + static_cast<size_t>(c - c0) * bytes,
			    static_cast<size_t>(to - c) * bytes, colour[s]);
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
 * A frame's rows as they are composed, in a buffer of the program's
 * own that stays in the L1 cache: column c of the row shown at
 * cols + (c - x0) * bytes, zero outside the coin, with a line to spare
 * on each side. When the coin's columns fit, the buffer holds the
 * row before, and a row is made from it by composing only the columns
 * that differ between the two: a few around each span end, and the
 * mark's. A wider coin is composed afresh on each row, a piece at a
 * time.
 */
struct fb_composer {
	unsigned char *cols;
	int64_t x0;
	uint32_t bytes;
	const fb_row *shown;	/* the row cols holds, or none */
	const unsigned char *const *colour;
	const unsigned char *marked;	/* face, rim at every third pixel from the first */
	int64_t marked_columns;
};

/* Where column c of the row lies in the buffer. */
unsigned char *
column(const fb_composer &k, int64_t c)
{
	return k.cols + (c - k.x0) * static_cast<int64_t>(k.bytes);
}

/* Composes columns c0 to c1 - 1 of row into the buffer, in place. */
void
compose_columns(fb_composer &k, const fb_row &row, int64_t c0, int64_t c1)
{
	if (c0 < c1)
		compose_piece(column(k, c0), c0, c1, k.bytes, row, k.colour);
}

/*
 * Sets the columns within a unit of each span end to the colours of the
 * spans they lie in: a unit of the colour left of each end, from the
 * last end to the first, then one of the colour right of it, from the
 * first to the last. Where a span is narrower than a unit, the overrun
 * into the spans beyond is written again by the unit of a later end, so
 * each column is left with the colour of its own span; and every column
 * that an end passed on its way is reached, if none moved further than
 * a unit. Sixteen stores that always happen, where testing which ends
 * moved would cost the processor a wrong guess at many of them.
 */
void
mend_ends(fb_composer &k, const fb_row &row)
{
	/*
	 * Everything is loaded before the first store, each in a variable
	 * of its own: a load after a store into the buffer would wait until
	 * the processor knew that the store had left it alone.
	 */
	unsigned char *const e0 = column(k, row.e[0]), *const e1 = column(k, row.e[1]);
	unsigned char *const e2 = column(k, row.e[2]), *const e3 = column(k, row.e[3]);
	unsigned char *const e4 = column(k, row.e[4]), *const e5 = column(k, row.e[5]);
	unsigned char *const e6 = column(k, row.e[6]), *const e7 = column(k, row.e[7]);
	unsigned char c0[fb_unit], c1[fb_unit], c2[fb_unit], c3[fb_unit], c4[fb_unit];
	unsigned char c5[fb_unit], c6[fb_unit], c7[fb_unit], c8[fb_unit];
	memcpy(c0, k.colour[0], fb_unit);
	memcpy(c1, k.colour[1], fb_unit);
	memcpy(c2, k.colour[2], fb_unit);
	memcpy(c3, k.colour[3], fb_unit);
	memcpy(c4, k.colour[4], fb_unit);
	memcpy(c5, k.colour[5], fb_unit);
	memcpy(c6, k.colour[6], fb_unit);
	memcpy(c7, k.colour[7], fb_unit);
	memcpy(c8, k.colour[8], fb_unit);

	memcpy(e7 - fb_unit, c7, fb_unit);
	memcpy(e6 - fb_unit, c6, fb_unit);
	memcpy(e5 - fb_unit, c5, fb_unit);
	memcpy(e4 - fb_unit, c4, fb_unit);
	memcpy(e3 - fb_unit, c3, fb_unit);
	memcpy(e2 - fb_unit, c2, fb_unit);
	memcpy(e1 - fb_unit, c1, fb_unit);
	memcpy(e0 - fb_unit, c0, fb_unit);
	memcpy(e0, c1, fb_unit);
	memcpy(e1, c2, fb_unit);
	memcpy(e2, c3, fb_unit);
	memcpy(e3, c4, fb_unit);
	memcpy(e4, c5, fb_unit);
	memcpy(e5, c6, fb_unit);
	memcpy(e6, c7, fb_unit);
	memcpy(e7, c8, fb_unit);
}

/*
 * Composes the row's mark over its spans. Where it lies within the
 * middle face, as it does unless the coin is cut off, its pixels are
 * copied from the marked face from the pixel of the right phase on:
 * one copy, where painting it would be a store for each rim pixel.
 */
void
compose_mark(fb_composer &k, const fb_row &row)
{
	const int64_t n = row.mark_to - row.mark_from;
	if (n <= 0)
		return;
	if (row.mark_from < row.e[3] || row.mark_to > row.e[4] || n + 2 > k.marked_columns) {
		compose_columns(k, row, row.mark_from, row.mark_to);
		return;
	}
	const int64_t phase = ((row.mark_from + row.mark_shift) % 3 + 3) % 3;
	memcpy(column(k, row.mark_from), k.marked + phase * k.bytes,
	    static_cast<size_t>(n) * k.bytes);
}

/*
 * Makes the buffer hold row. A column changes span between the row
 * shown and this one only between where some span end lies on each,
 * and a mark pixel only within either row's mark.
 */
void
compose_row(fb_composer &k, const fb_row &row)
{
	if (k.shown == nullptr) {
		compose_columns(k, row, row.e[0], row.e[7]);
		k.shown = &row;
		return;
	}
	const fb_row &old = *k.shown;
	const int64_t reach = k.bytes == 4 ? fb_unit / 4 : fb_unit / 2;	/* columns in a unit, without a division */
	bool near = true, moved = false;
	for (int s = 0; s < 8; s++) {
		near &= std::abs(old.e[s] - row.e[s]) <= reach;
		moved |= old.e[s] != row.e[s];
	}
	if (near && moved)
		mend_ends(k, row);
	/* An end that moved further, as on the disc's first and last rows: what it passed, composed. */
	for (int s = 0; s < 8 && !near; s++)
		compose_columns(k, row, std::min(old.e[s], row.e[s]), std::max(old.e[s], row.e[s]));
	if (old.mark_from != row.mark_from || old.mark_to != row.mark_to)
		compose_columns(k, row, old.mark_from, old.mark_to);
	compose_mark(k, row);
	k.shown = &row;
}

/* The offset rounded down to a whole line of the machine, SIZE_MAX before the mapping's first. */
size_t
line_start(const fb_writer &w, size_t offset)
{
	const size_t in_line = static_cast<size_t>(
	    (reinterpret_cast<uintptr_t>(w.begin) + offset) % fb_line);

	return offset >= in_line ? offset - in_line : SIZE_MAX;
}

/*
 * Writes the row held in the buffer, which begins in the mapping at
 * line_offset, after the zeros since the row before. Where the lines
 * of the machine that the row touches hold nothing else of the coin,
 * neither the row before's nor the next one's (whose pixels begin at
 * next_row), they are written whole out of the buffer, its zeros
 * around the row included: whole lines streamed and none merged.
 * Otherwise the row's own bytes are written. meanwhile is called
 * between the zeros and the row, while the zeros are leaving.
 */
template <typename F>
void
write_composed(fb_writer &w, const fb_composer &k, const fb_row &row,
    size_t line_offset, uint64_t next_row, F meanwhile)
{
	const size_t first = line_offset + static_cast<size_t>(row.e[0]) * k.bytes;
	const size_t past = line_offset + static_cast<size_t>(row.e[7]) * k.bytes;
	const size_t a = line_start(w, first);
	const size_t z = line_start(w, past + fb_line - 1);
	const size_t at = static_cast<size_t>(w.at - w.begin);
	const size_t length = static_cast<size_t>(w.end - w.begin);
	/* The buffer's column x0 lies at this offset of the mapping. */
	const std::ptrdiff_t cols_at = static_cast<std::ptrdiff_t>(line_offset) +
	    static_cast<std::ptrdiff_t>(k.x0 * k.bytes);
	const auto composed = [&](size_t offset) {
		return k.cols + (static_cast<std::ptrdiff_t>(offset) - cols_at);
	};

	if (w.ground == fb_ground_zeroed && a != SIZE_MAX && a >= at &&
	    z != SIZE_MAX && z <= length && z <= next_row) {
		/* After a row written so, the zeros begin on a line: straight to the stores. */
		if (line_start(w, at) == at)
			zero_lines(w.at, a - at);
		else
			zero_to(w, w.begin + a);
		meanwhile();
		copy_lines(w.begin + a, composed(a), z - a);
		w.at = w.begin + z;
		return;
	}
	zero_to(w, w.begin + first);
	meanwhile();
	write_bytes(w, composed(first), past - first);
}

/*
 * Writes the row that begins at line, composed afresh a piece at a
 * time, after the zeros since the row before. piece has room for
 * fb_row_piece bytes and a unit to spare on each side, which
 * write_bytes may read. The first piece is composed before the zeros,
 * so that its bytes have settled in the cache when they are read.
 */
void
write_row(unsigned char *line, uint32_t bytes, const fb_row &row,
    const unsigned char *const colour[9], unsigned char *piece, fb_writer &w)
{
	const int64_t per_piece = static_cast<int64_t>(fb_row_piece / bytes);

	for (int64_t c0 = row.e[0]; c0 < row.e[7]; c0 += per_piece) {
		const int64_t c1 = std::min(c0 + per_piece, row.e[7]);

		compose_piece(piece, c0, c1, bytes, row, colour);
		if (c0 == row.e[0])
			zero_to(w, line + static_cast<size_t>(c0) * bytes);
		write_bytes(w, piece, static_cast<size_t>(c1 - c0) * bytes);
	}
}

/*
 * The coin's rows y0 to y1 over columns x0 to x1, all of them visible,
 * top to bottom. Rows j and -j have the same spans: a row below the
 * centre takes the span ends and mark its twin above was worked out to
 * have, and is made from the row before like any other, so that
 * nothing is copied from the screen.
 */
void
write_coin_rows(unsigned char *pixels, uint32_t line_length, uint32_t bytes,
    int64_t cx, int64_t cy, int radius, const char *label, int64_t x0,
    int64_t x1, int64_t y0, int64_t y1, fb_writer &w)
{
	const float rf = static_cast<float>(radius);
	unsigned char zero[fb_fill_block] = {}, face[fb_fill_block] = {};
	unsigned char rim[fb_fill_block] = {}, ring[fb_fill_block] = {};
	const unsigned char *const colour[9] = {zero, rim, face, ring, face,
	    ring, face, rim, zero};

	paint_block(face, sizeof face, bytes, coin_face_rgb, 1, 0);
	paint_block(rim, sizeof rim, bytes, coin_rim_rgb, 1, 0);
	paint_block(ring, sizeof ring, bytes, coin_ring_rgb, 1, 0);
	/* Zero, as the ground around a composed row must be. */
	unsigned char buffer[fb_line + fb_row_piece + fb_line] = {};
	const bool narrow = (x1 - x0 + 1) * int64_t{bytes} <= int64_t{fb_row_piece};
	/*
	 * The mark's rows over the middle face at any phase: the mark of the
	 * widest coin the buffer holds, a quarter of it, and two pixels.
	 */
	unsigned char marked[fb_row_piece / 4 + fb_unit];
	const int64_t marked_columns = std::min<int64_t>(2 * (radius / 4) + 3,
	    static_cast<int64_t>(sizeof marked / bytes));
	if (label[0] != '\0') {
		const size_t n = static_cast<size_t>(marked_columns) * bytes;
		fill_pixels(marked, n, face);
		paint_block(marked, n, bytes, coin_rim_rgb, 3, 0);
	}
	fb_composer composer = {buffer + fb_line, x0, bytes, nullptr, colour,
	    marked, marked_columns};

	const fb_edge kinds[4] = {fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out};
	float t[4];
	for (int i = 0; i < 4; i++)
		t[i] = fb_threshold(kinds[i]);
	/* Row cy - j for j < fb_rows_kept, once it is worked out: rows y0 to worked - 1 are. */
	fb_row kept[fb_rows_kept];
	int64_t worked = y0;
	const bool labelled = label[0] != '\0';
	const bool rising = strcmp(label, "Heads") == 0;
	const int64_t q = radius / 4;
	/* The mark is rim where l + m (rising) or m - l (falling) is divisible by 3. */
	const auto mark_shift = [&](int64_t l) { return rising ? l - cx : -l - cx; };

	/* Works out row y's span ends and mark, rows in order from y0 on. */
	const auto work_out = [&](int64_t y, fb_row &row) {
		const int64_t l = y - cy;
		const int64_t j = std::abs(l);

		/* Worked out ahead, or the twin above the centre of a row below it. */
		if (j < fb_rows_kept && cy - j >= y0 && cy - j < worked) {
			row = kept[j];
			row.mark_shift = mark_shift(l);
			return;
		}
		if (radius == 0) {
			/*
			 * Radius 0 has only the centre, whose d is 0 / 0, not a
			 * number, and so outside: the mark's centre pixel is all
			 * there is, a row with a rim span one pixel wide.
			 */
			row.e[0] = cx;
			std::fill(row.e + 1, row.e + 8, cx + 1);
		} else {
			const float jf = static_cast<float>(j);
			const float rj = jf / rf;
			const float row_sq = rj * rj;
			int64_t edge[4];	/* out, rim, ring_in, ring_out */

			for (int i = 0; i < 4; i++)
				edge[i] = find_edge(t[i], radius, rf, row_sq);

			/*
			 * On each side of the centre the row is face up to offset
			 * s0, inner ring up to s1, face up to r and rim up to a,
			 * each end excluded: seven spans from the left rim to the
			 * right one, here as the columns where they begin, cut to
			 * the visible ones. The centre column goes to the right
			 * side's first span when the middle one is empty, so that
			 * the spans follow each other without overlapping.
			 */
			const int64_t a = edge[0];
			const int64_t r = std::min(edge[1], a);
			const int64_t s0 = std::min(edge[2], r);
			const int64_t s1 = std::min(std::max(edge[3], s0), r);
			const auto left = [cx](int64_t offset) { return cx - std::max<int64_t>(offset, 1) + 1; };
			const int64_t e[8] = {left(a), left(r), left(s1), left(s0),
			    cx + s0, cx + s1, cx + r, cx + a};
			for (int s = 0; s < 8; s++)
				row.e[s] = std::clamp(e[s], x0, x1 + 1);
		}
		/*
		 * The mark lies in the face, so it is composed over the row's
		 * spans and the row is still written once.
		 */
		row.mark_from = row.mark_to = row.e[7];
		row.mark_shift = mark_shift(l);
		if (labelled && j <= q) {
			row.mark_from = std::clamp(cx - q, row.e[0], row.e[7]);
			row.mark_to = std::clamp(cx + q + 1, row.mark_from, row.e[7]);
		}
		if (l <= 0 && j < fb_rows_kept)
			kept[j] = row;
		worked = y + 1;
	};

	/*
	 * The rows down to the centre are worked out before the coin, while
	 * the zeros above it leave: one after each equal share of them,
	 * where the shares are large enough to cover the work. Worked out
	 * among its own row's stores, a row's work outlasts those the core
	 * holds waiting when the rows are short, and the memory waits.
	 */
	const int64_t upper = std::min<int64_t>(cy, y1) - y0 + 1;
	const size_t first = static_cast<size_t>(y0) * line_length + static_cast<size_t>(x0) * bytes;
	const size_t room = first - static_cast<size_t>(w.at - w.begin);
	const int64_t ahead = upper <= 0 || cy - y0 >= fb_rows_kept ? 0 :
	    std::min<int64_t>(upper, static_cast<int64_t>(room / fb_zeros_ahead));
	const size_t share = ahead > 0 ? room / static_cast<size_t>(ahead) / fb_line * fb_line : 0;
	for (int64_t i = 0; i < ahead; i++) {
		/*
		 * The row's place in kept is fetched while its share leaves:
		 * a store into a line out of the cache holds up every store
		 * behind it, the streamed ones too, until the line is in.
		 */
		const unsigned char *place = reinterpret_cast<const unsigned char *>(&kept[cy - (y0 + i)]);
		__builtin_prefetch(place, 1);
		__builtin_prefetch(place + sizeof *kept - 1, 1);
		zero_to(w, w.at + share);
		fb_row row;
		work_out(y0 + i, row);
	}

	/*
	 * The row being written and the one the buffer holds, taking turns.
	 * The next row, where it was not worked out ahead, is worked out
	 * once this one's zeros are on their way, not before them: a store
	 * waits in the core until all the work before it is done, so the
	 * zeros then keep the memory busy while the next row's span ends
	 * are found.
	 */
	fb_row rows[2];
	int turn = 0;

	work_out(y0, rows[0]);
	for (int64_t y = y0; y <= y1; y++) {
		const size_t line_offset = static_cast<size_t>(y) * line_length;
		fb_row &row = rows[turn];
		fb_row &next = rows[1 - turn];
		const auto work_out_next = [&] {
			if (y < y1)
				work_out(y + 1, next);
		};

		if (row.e[0] >= row.e[7]) {
			/* Nothing written: the buffer still holds the row before. */
			if (y < y1)
				work_out(y + 1, row);
			continue;
		}
		if (!narrow) {
			write_row(pixels + line_offset, bytes, row, colour, buffer + fb_unit, w);
			work_out_next();
			turn = 1 - turn;
			continue;
		}
		/* The next row's pixels begin at column x0 at the earliest. */
		const uint64_t next_row = uint64_t{line_offset} + line_length +
		    static_cast<uint64_t>(x0) * bytes;
		compose_row(composer, row);
		write_composed(w, composer, row, line_offset, next_row, work_out_next);
		turn = 1 - turn;
	}
}

/*
 * One frame of the framebuffer coin: a disc of rim, inner ring and
 * face centred on (cx, cy), and for a non-empty label the hatched mark
 * whose diagonals rise for "Heads" and fall otherwise. Rows are
 * line_length bytes apart. Only pixels that are visible, lie within a
 * line and lie within the length bytes of the mapping are stored; a
 * pixel off the edge is dropped, never wrapped into another row.
 *
 * Every pixel gets the colour that testing it alone would give it, but
 * the tests are made only at the ends of each row's spans (rim, face,
 * ring, face, ring, face, rim), and the spans are filled.
 *
 * With a zeroed ground every other byte of the length is set to zero
 * in the same pass, top to bottom, so that each byte is written once
 * with its final value: a display that scans the memory meanwhile
 * never catches the coin black, as it would between a clear and the
 * drawing. Nothing is read back from the mapping.
 */
void
draw_fb_detailed_coin(unsigned char *pixels, size_t length, uint32_t xres,
    uint32_t yres, uint32_t bits_per_pixel, uint32_t line_length,
    int cx, int cy, int radius, const char *label, fb_ground ground)
{
	fb_writer w = {pixels, pixels + length, pixels, ground, {}};

	/* A negative radius is no coin at all, not even the mark's centre. */
	if ((bits_per_pixel != 32 && bits_per_pixel != 16) || line_length == 0 ||
	    radius < 0) {
		zero_to(w, w.end);
		finish_frame(w);
		return;
	}
	const uint32_t bytes = bits_per_pixel / 8;
	const int64_t width = std::min<uint64_t>(xres, line_length / bytes);
	const int64_t height = std::min<uint64_t>(yres, length / line_length);

	const int64_t y0 = std::max<int64_t>(int64_t{cy} - radius, 0);
	const int64_t y1 = std::min<int64_t>(int64_t{cy} + radius, height - 1);
	const int64_t x0 = std::max<int64_t>(int64_t{cx} - radius, 0);
	const int64_t x1 = std::min<int64_t>(int64_t{cx} + radius, width - 1);

	if (y0 <= y1 && x0 <= x1 && (radius > 0 || label[0] != '\0'))
		write_coin_rows(pixels, line_length, bytes, cx, cy, radius, label,
		    x0, x1, y0, y1, w);
	zero_to(w, w.end);
	finish_frame(w);
}

void
run_text_view(const char *label)
{
	for (int k = 0; k < spin_frames; k++) {
		fputs(text_clear_screen, stdout);
		draw_ascii_coin(spin_radius(k, text_full_radius), "");
		usleep(text_frame_delay);
	}
	fputs(text_clear_screen, stdout);
	draw_ascii_coin(text_full_radius, label);
	printf("\nFinal Result: %s\n", label);
	sleep(text_final_hold);
}

/* Plays the spin on the opened device fd, which the caller closes. */
void
run_fb_view(int fd, const char *label)
{
	struct fb_fix_screeninfo fix;
	struct fb_var_screeninfo var;

	if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
		perror("Error reading fixed information");
		return;
	}
	if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
		perror("Error reading variable information");
		return;
	}
	/*
	 * In 64 bits: a 32-bit product of two device fields can wrap. A
	 * length that a machine's size_t cannot hold is more than it can
	 * map, and refused as such, not taken modulo its size.
	 */
	const uint64_t whole = uint64_t{var.yres_virtual} * fix.line_length;
	const size_t length = static_cast<size_t>(whole);
	void *map = MAP_FAILED;
	if (whole > SIZE_MAX)
		errno = ENOMEM;
	else
		map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		perror("Error: failed to map framebuffer device to memory");
		return;
	}
	unsigned char *pixels = static_cast<unsigned char *>(map);
	const int cx = static_cast<int>(var.xres / 2);
	const int cy = static_cast<int>(var.yres / 2);
	const int full_radius = static_cast<int>(std::min(var.xres, var.yres) / 8);

	for (int k = 0; k < spin_frames; k++) {
		draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
		    var.bits_per_pixel, fix.line_length, cx, cy,
		    spin_radius(k, full_radius), "", fb_ground_zeroed);
		usleep(fb_frame_delay);
	}
	draw_fb_detailed_coin(pixels, length, var.xres, var.yres,
	    var.bits_per_pixel, fix.line_length, cx, cy, full_radius, label,
	    fb_ground_zeroed);
	usleep(fb_final_hold);
	munmap(map, length);
}

}  // namespace

void
run_animation(const char *label)
{
	/* Only a device we may open at all is worth a framebuffer view. */
	int fd = open(fb_path, O_RDWR);
	if (fd < 0) {
		run_text_view(label);
		return;
	}
	close(fd);

	fd = open(fb_path, O_RDWR);
	if (fd < 0) {
		perror("Error opening /dev/fb0");
		return;
	}
	run_fb_view(fd, label);
	close(fd);
}
