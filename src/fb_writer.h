/*
 * fb_writer.h writes a frame into the mapping in address order, each
 * byte once, as runs of bytes (write_run), of zeros (zero_to) and of
 * whole aligned blocks (write_blocks). It is the frame's one way to the
 * mapping, so that no byte is written twice and none is read back. It
 * is part of animation.cpp and file-local to it; only the view and the
 * tests of the writer include it.
 *
 * The bytes of a unit that a run begins or ends part-way are gathered
 * in the writer until the unit is complete, so that two runs that share
 * a unit still store it whole, once. Only the mapping's first and last
 * units, which it may hold in part, are stored in part.
 */
#ifndef TOSSUP_FB_WRITER_H
#define TOSSUP_FB_WRITER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fb_stores.h"

namespace {

/* A writer holds the mapping [begin, end) and at, the next byte of the frame to write. */
struct fb_writer {
	unsigned char *begin, *end, *at;
	unsigned char unit[fb_unit];	/* It gathers the unit that ends at the next whole one. */
};

inline fb_writer
start_frame(unsigned char *pixels, size_t length)
{
	return {pixels, pixels + length, pixels, {}};
}

inline size_t
unit_offset(const unsigned char *p)
{
	return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) % fb_unit);
}

/* Rounds the offset down to a block; SIZE_MAX stands for a block that begins before the mapping. */
inline size_t
block_start(const fb_writer &w, size_t offset)
{
	const size_t in_block = static_cast<size_t>(
	    (reinterpret_cast<uintptr_t>(w.begin) + offset) % fb_block);

	return offset >= in_block ? offset - in_block : SIZE_MAX;
}

/*
 * Writes the next n bytes, no more than the rest of the unit at w.at,
 * into the writer's unit: the bytes at from, which has the unit's bytes
 * before and after them to spare, or zeros for a null from. A complete
 * unit is stored, or only its part within the mapping.
 */
inline void
gather(fb_writer &w, const unsigned char *from, size_t n)
{
	const size_t off = unit_offset(w.at);
	const size_t written = static_cast<size_t>(w.at + n - w.begin);

	fb_stores::merge_unit(w.unit, from == nullptr ? nullptr : from - off, off, n);
	w.at += n;
	if (off + n == fb_unit && written >= fb_unit)
		fb_stores::store_unit(w.at - fb_unit, w.unit);
	else if (off + n == fb_unit)
		fb_stores::store_part(w.begin, w.unit + fb_unit - written, written);
}

/*
 * Writes the next n bytes of the frame: the bytes at from, or zeros for
 * a null from. A run is a head up to the first whole unit (or all of a
 * run within one unit), a body of whole units, and a tail. Head and
 * tail are read a unit at a time, so from has a unit to spare on each
 * side.
 */
inline void
write_run(fb_writer &w, const unsigned char *from, size_t n)
{
	const size_t off = unit_offset(w.at);
	const size_t head = off == 0 && n >= fb_unit ? 0 : std::min(fb_unit - off, n);
	const size_t body = (n - head) - (n - head) % fb_unit;
	const size_t tail = n - head - body;

	if (head > 0)
		gather(w, from, head);
	if (body > 0)
		fb_stores::store_units(w.at, from == nullptr ? nullptr : from + head, body);
	w.at += body;
	if (tail > 0)
		gather(w, from == nullptr ? nullptr : from + head + body, tail);
}

/* Writes zeros from w.at up to p. */
inline void
zero_to(fb_writer &w, unsigned char *p)
{
	write_run(w, nullptr, static_cast<size_t>(p - w.at));
}

/* Writes the next n bytes as write_run does, as whole blocks from w.at on, which begins one. */
inline void
write_blocks(fb_writer &w, const unsigned char *from, size_t n)
{
	fb_stores::store_blocks(w.at, from, n);
	w.at += n;
}

/* Ends a frame written up to the mapping's end: it stores the last unit's part, then fences. */
inline void
finish_frame(fb_writer &w)
{
	const size_t off = unit_offset(w.end);
	const size_t part = std::min(off, static_cast<size_t>(w.end - w.begin));

	fb_stores::store_part(w.end - part, w.unit + off - part, part);
	fb_stores::finish_stores();
}

}  // namespace

#endif
