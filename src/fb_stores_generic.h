/*
 * fb_stores_generic.h writes the framebuffer's stores in plain C++. It
 * is the path of every processor without one of its own and the oracle
 * that the tests hold the others to. It is part of animation.cpp and
 * file-local to it; fb_stores.h includes it.
 *
 * Every path has these calls, and every byte of the mapping goes out
 * through them. store_units writes n bytes, whole units, and
 * store_blocks n bytes of whole aligned blocks, from the bytes at from,
 * or zeros for a null from; store_unit writes one unit; store_part
 * writes the n bytes at from, fewer than a unit, where the mapping
 * holds a unit only in part; merge_unit sets bytes off to off + n - 1
 * of the unit at to from the unit at from (zeros for a null from);
 * finish_stores orders a frame's stores before it is shown.
 */
#ifndef TOSSUP_FB_STORES_GENERIC_H
#define TOSSUP_FB_STORES_GENERIC_H

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t fb_unit = 16;	/* A frame is written in units of one aligned store. */
constexpr size_t fb_block = 4 * fb_unit;	/* One loop step stores a block, a cache line on x86. */

namespace fb_generic_stores {

inline void
store_units(unsigned char *to, const unsigned char *from, size_t n)
{
	if (from == nullptr)
		memset(to, 0, n);
	else
		memcpy(to, from, n);
}

inline void
store_blocks(unsigned char *to, const unsigned char *from, size_t n)
{
	store_units(to, from, n);
}

inline void
store_unit(unsigned char *to, const unsigned char *from)
{
	memcpy(to, from, fb_unit);
}

inline void
store_part(unsigned char *to, const unsigned char *from, size_t n)
{
	memcpy(to, from, n);
}

/* The loop runs over the whole unit, a bound the compiler sees, or GCC warns of writes past it. */
inline void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t n)
{
	for (size_t i = 0; i < fb_unit; i++)
		if (i >= off && i - off < n)
			to[i] = from == nullptr ? 0 : from[i];
}

inline void
finish_stores()
{
}

}  // namespace fb_generic_stores
}  // namespace

#endif
