/*
 * fb_stores_s390x.h writes the framebuffer's zeros on s390x as 64-bit
 * words, since the C library's memset there spreads its first byte with
 * MVC, which reads back what it has just written. They go through a
 * volatile pointer, so that the compiler cannot make them a memset
 * again; the rest is the generic path. It is part of animation.cpp and
 * file-local to it; fb_stores.h includes it.
 */
#ifndef TOSSUP_FB_STORES_S390X_H
#define TOSSUP_FB_STORES_S390X_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fb_stores_generic.h"

namespace {
namespace fb_s390x_stores {

using fb_generic_stores::finish_stores;
using fb_generic_stores::merge_unit;
using fb_generic_stores::store_part;
using fb_generic_stores::store_unit;

inline void
store_units(unsigned char *to, const unsigned char *from, size_t n)
{
	volatile uint64_t *word = reinterpret_cast<volatile uint64_t *>(to);

	if (from != nullptr)
		memcpy(to, from, n);
	else
		for (size_t i = 0; i < n / sizeof *word; i++)
			word[i] = 0;
}

inline void
store_blocks(unsigned char *to, const unsigned char *from, size_t n)
{
	store_units(to, from, n);
}

}  // namespace fb_s390x_stores
}  // namespace

#endif
