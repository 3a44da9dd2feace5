/*
 * fb_stores.h: the processor's stores into the framebuffer, the one
 * place that knows of SSE2, AVX or s390x. Part of animation.cpp,
 * file-local to it; included by it and by the tests of the stores.
 *
 * A frame goes out in units of fb_unit bytes. zero_units sets the n
 * bytes at to, a whole number of units, to zero, and copy_units copies
 * them from from; copy_unit copies one unit; zero_cache_lines and
 * copy_cache_lines do the same for whole aligned cache lines;
 * merge_unit sets bytes off to off + n - 1 of the unit at to to those of
 * the unit at from (zero for a null from) and leaves the others as they
 * are; finish_stores orders the stores before the frame is shown.
 *
 * Nothing reads a framebuffer back, and 50 ms after a frame its cache
 * lines have mostly left the cache: an ordinary store into such a line
 * first reads it in (a read for ownership), which costs a large screen
 * as much as the writing. With SSE2 (every x86-64) each unit is a
 * non-temporal store: it goes to write-combining buffers past the cache,
 * and whole aligned cache lines are written without being read. A unit
 * is merged in one piece, since a load of bytes just stored in smaller
 * pieces would wait in the store buffer behind every store before it,
 * the streamed ones included. A cache line is one loop step: one store
 * a step keeps the core from issuing them as fast as the memory takes
 * them. Where the processor has AVX, a cache line is two 32-byte stores
 * instead of four: the store buffer holds a fixed number of stores, not
 * of bytes, so wider ones keep more of the frame leaving while a row is
 * worked out. TOSSUP_SSE2_STORES builds the 16-byte stores alone.
 *
 * Elsewhere, or built with TOSSUP_PORTABLE_STORES (which tries this path
 * on x86 too), they are ordinary stores, the zeros a memset: on arm64
 * the C library's memset clears whole cache lines without reading them
 * (DC ZVA).
 */
#ifndef TOSSUP_FB_STORES_H
#define TOSSUP_FB_STORES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(TOSSUP_PORTABLE_STORES)
#define TOSSUP_STREAMING_STORES 1
#include <immintrin.h>
#endif

namespace {

constexpr size_t fb_unit = 16;	/* bytes: one aligned store, the unit a frame is written in */
constexpr size_t fb_cache_line = 4 * fb_unit;	/* bytes: the units stored in one loop step */

#if defined(TOSSUP_STREAMING_STORES)
/* Stores the unit at from to the unit at to, past the cache. */
inline void
stream_unit(unsigned char *to, const unsigned char *from)
{
	_mm_stream_si128(reinterpret_cast<__m128i *>(to),
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

#if !defined(TOSSUP_SSE2_STORES)
/* As stream_cache_lines, with AVX. */
__attribute__((target("avx"))) inline void
stream_cache_lines_avx(unsigned char *to, const unsigned char *from, size_t n)
{
	if (from == nullptr) {
		for (size_t o = 0; o < n; o += fb_cache_line) {
			_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o),
			    _mm256_setzero_si256());
			_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o + 2 * fb_unit),
			    _mm256_setzero_si256());
		}
		return;
	}
	for (size_t o = 0; o < n; o += fb_cache_line) {
		_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o),
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + o)));
		_mm256_stream_si256(reinterpret_cast<__m256i *>(to + o + 2 * fb_unit),
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + o + 2 * fb_unit)));
	}
}
#endif

/*
 * Streams the n bytes at to, whole aligned cache lines, out of the
 * bytes at from, or zeros for a null from.
 */
inline void
stream_cache_lines(unsigned char *to, const unsigned char *from, size_t n)
{
#if !defined(TOSSUP_SSE2_STORES)
	if (__builtin_cpu_supports("avx")) {
		stream_cache_lines_avx(to, from, n);
		return;
	}
#endif
	static constexpr unsigned char zero[fb_unit] = {};
	if (from == nullptr) {
		for (size_t o = 0; o < n; o += fb_cache_line) {
			stream_unit(to + o, zero);
			stream_unit(to + o + fb_unit, zero);
			stream_unit(to + o + 2 * fb_unit, zero);
			stream_unit(to + o + 3 * fb_unit, zero);
		}
		return;
	}
	for (size_t o = 0; o < n; o += fb_cache_line) {
		stream_unit(to + o, from + o);
		stream_unit(to + o + fb_unit, from + o + fb_unit);
		stream_unit(to + o + 2 * fb_unit, from + o + 2 * fb_unit);
		stream_unit(to + o + 3 * fb_unit, from + o + 3 * fb_unit);
	}
}

/*
 * As stream_cache_lines, for whole units: the units before the first
 * whole cache line and after the last one one at a time.
 */
inline void
stream_units(unsigned char *to, const unsigned char *from, size_t n)
{
	static constexpr unsigned char zero[fb_unit] = {};
	const size_t in_line = static_cast<size_t>(reinterpret_cast<uintptr_t>(to) % fb_cache_line);
	const size_t head = std::min(n, (fb_cache_line - in_line) % fb_cache_line);
	const size_t lines = (n - head) - (n - head) % fb_cache_line;
	size_t o = 0;

	for (; o < head; o += fb_unit)
		stream_unit(to + o, from == nullptr ? zero : from + o);
	stream_cache_lines(to + o, from == nullptr ? nullptr : from + o, lines);
	for (o += lines; o < n; o += fb_unit)
		stream_unit(to + o, from == nullptr ? zero : from + o);
}

inline void
zero_units(unsigned char *to, size_t n)
{
	stream_units(to, nullptr, n);
}

inline void
copy_units(unsigned char *to, const unsigned char *from, size_t n)
{
	stream_units(to, from, n);
}

inline void
copy_unit(unsigned char *to, const unsigned char *from)
{
	stream_unit(to, from);
}

inline void
zero_cache_lines(unsigned char *to, size_t n)
{
	stream_cache_lines(to, nullptr, n);
}

inline void
copy_cache_lines(unsigned char *to, const unsigned char *from, size_t n)
{
	stream_cache_lines(to, from, n);
}

inline void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t n)
{
	/* Loaded from off and off + n back: 0xFF at the bytes from there on. */
	static constexpr unsigned char edge[2 * fb_unit] = {0, 0, 0, 0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
	    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
	const __m128i from_off = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + fb_unit - off));
	const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edge + fb_unit - off - n));
	const __m128i mask = _mm_andnot_si128(past, from_off);
	const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to));
	const __m128i src = from == nullptr ? _mm_setzero_si128() :
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));

	_mm_storeu_si128(reinterpret_cast<__m128i *>(to),
	    _mm_or_si128(_mm_andnot_si128(mask, held), _mm_and_si128(mask, src)));
}

inline void
finish_stores()
{
	_mm_sfence();
}
#else
inline void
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

inline void
copy_units(unsigned char *to, const unsigned char *from, size_t n)
{
	memcpy(to, from, n);
}

inline void
copy_unit(unsigned char *to, const unsigned char *from)
{
	memcpy(to, from, fb_unit);
}

inline void
zero_cache_lines(unsigned char *to, size_t n)
{
	zero_units(to, n);
}

inline void
copy_cache_lines(unsigned char *to, const unsigned char *from, size_t n)
{
	copy_units(to, from, n);
}

inline void
merge_unit(unsigned char *to, const unsigned char *from, size_t off, size_t n)
{
	for (size_t i = off; i < off + n; i++)
		to[i] = from == nullptr ? 0 : from[i];
}

inline void
finish_stores()
{
}
#endif

}  // namespace

#endif
