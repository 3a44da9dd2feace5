/*
 * fb_stores_x86.h writes the framebuffer's stores on x86 non-temporal,
 * since such a store writes a cache line without reading it in first:
 * 16 bytes each with SSE2, which every x86-64 has, and 32 for whole
 * blocks where the processor has AVX. TOSSUP_SSE2_STORES builds the
 * 16-byte stores alone, as a processor without AVX runs them. It is
 * part of animation.cpp and file-local to it; fb_stores.h includes it.
 */
#ifndef TOSSUP_FB_STORES_X86_H
#define TOSSUP_FB_STORES_X86_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "fb_stores_generic.h"

namespace {
namespace fb_x86_stores {

constexpr size_t wide = 32;	/* An AVX store writes 32 bytes. */

/* The processor is asked once, before main, whether it has AVX. */
#if defined(TOSSUP_SSE2_STORES)
const bool has_avx = false;
#else
const bool has_avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
#endif

/* Loads the unit at from, or zeros for a null from. */
inline __m128i
load_unit(const unsigned char *from)
{
	return from == nullptr ? _mm_setzero_si128() :
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
}

inline void
store_unit(unsigned char *to, const unsigned char *from)
{
	_mm_stream_si128(reinterpret_cast<__m128i *>(to), load_unit(from));
}

/*
 * A unit that the mapping holds only in part goes out as its bytes, as a
 * whole unit's store would write past the mapping.
 */
using fb_generic_stores::store_part;

__attribute__((target("avx"))) inline void
store_blocks_avx(unsigned char *to, const unsigned char *from, size_t n)
{
	if (from == nullptr) {
		for (size_t o = 0; o < n; o += fb_block)
#pragma GCC unroll 2
			for (size_t w = o; w < o + fb_block; w += wide)
				_mm256_stream_si256(reinterpret_cast<__m256i *>(to + w),
				    _mm256_setzero_si256());
		return;
	}
	for (size_t o = 0; o < n; o += fb_block)
#pragma GCC unroll 2
		for (size_t w = o; w < o + fb_block; w += wide)
			_mm256_stream_si256(reinterpret_cast<__m256i *>(to + w),
			    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + w)));
}

inline void
store_blocks(unsigned char *to, const unsigned char *from, size_t n)
{
	if (has_avx) {
		store_blocks_avx(to, from, n);
		return;
	}
	for (size_t o = 0; o < n; o += fb_block)
#pragma GCC unroll 4
		for (size_t u = o; u < o + fb_block; u += fb_unit)
			store_unit(to + u, from == nullptr ? nullptr : from + u);
}

/* The units before the first whole block and after the last go one at a time. */
inline void
store_units(unsigned char *to, const unsigned char *from, size_t n)
{
	const size_t in_block = static_cast<size_t>(reinterpret_cast<uintptr_t>(to) % fb_block);
	const size_t head = std::min(n, (fb_block - in_block) % fb_block);
	const size_t blocks = (n - head) - (n - head) % fb_block;
	size_t o = 0;

	for (; o < head; o += fb_unit)
		store_unit(to + o, from == nullptr ? nullptr : from + o);
	store_blocks(to + o, from == nullptr ? nullptr : from + o, blocks);
	for (o += blocks; o < n; o += fb_unit)
		store_unit(to + o, from == nullptr ? nullptr : from + o);
}

/* The unit is merged in a register and stored once, whole. */
inline void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t n)
{
	/* Loaded from off, or from off + n, back, it gives 0xFF at the bytes from there on. */
	static constexpr unsigned char ramp[2 * fb_unit] = {0, 0, 0, 0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const __m128i from_first = load_unit(ramp + fb_unit - off);
	const __m128i mask = _mm_andnot_si128(load_unit(ramp + fb_unit - off - n), from_first);
	const __m128i old = load_unit(to);

	_mm_storeu_si128(reinterpret_cast<__m128i *>(to),
	    _mm_or_si128(_mm_andnot_si128(mask, old), _mm_and_si128(mask, load_unit(from))));
}

inline void
finish_stores()
{
	_mm_sfence();
}

}  // namespace fb_x86_stores
}  // namespace

#endif
