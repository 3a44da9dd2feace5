/*
 * fb_fill.h: the floor that a framebuffer frame is timed against, shared
 * by the benchmark (fb_bench.cpp) and the frame timing (frame_timer.c,
 * fill_frames.cpp), C and C++ alike: a streaming fill of the whole
 * mapping, and its eviction from the caches, as the sleep between two
 * frames mostly leaves it.
 *
 * The fill has its own stores rather than the frame's (src/fb_stores.h),
 * so that a change to those cannot move the floor.
 */
#ifndef FB_FILL_H
#define FB_FILL_H

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define FB_FILL_X86 1
#include <immintrin.h>
#endif

#define FB_FILL_LINE 64 /* bytes: a cache line */
#define FB_EVICT_BYTES ((size_t)64 << 20) /* other memory swept through where there is no clflush */

#if defined(FB_FILL_X86)
/* Two 32-byte stores a line, a line a loop step. */
__attribute__((target("avx"))) static inline void
fb_fill_stream_avx(unsigned char *to, size_t lines)
{
	const __m256i zero = _mm256_setzero_si256();

	for (size_t i = 0; i < lines; i++) {
		_mm256_stream_si256((__m256i *)(to + FB_FILL_LINE * i), zero);
		_mm256_stream_si256((__m256i *)(to + FB_FILL_LINE * i + 32), zero);
	}
}

/* Four 16-byte stores a line, for a processor without AVX. */
static inline void
fb_fill_stream_sse2(unsigned char *to, size_t lines)
{
	const __m128i zero = _mm_setzero_si128();

	for (size_t i = 0; i < lines; i++) {
		_mm_stream_si128((__m128i *)(to + FB_FILL_LINE * i), zero);
		_mm_stream_si128((__m128i *)(to + FB_FILL_LINE * i + 16), zero);
		_mm_stream_si128((__m128i *)(to + FB_FILL_LINE * i + 32), zero);
		_mm_stream_si128((__m128i *)(to + FB_FILL_LINE * i + 48), zero);
	}
}
#endif

/*
 * Every byte of the mapping once, zeros in the widest streaming stores
 * the processor has (32-byte AVX, else 16-byte SSE2), past the cache
 * and none read; a last part line byte by byte. The mapping begins on a
 * page. Without streaming stores, a memset.
 */
static inline void
fb_fill_streaming(unsigned char *to, size_t length)
{
#if defined(FB_FILL_X86)
	const size_t lines = length / FB_FILL_LINE;

	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx"))
		fb_fill_stream_avx(to, lines);
	else
		fb_fill_stream_sse2(to, lines);
	memset(to + FB_FILL_LINE * lines, 0, length - FB_FILL_LINE * lines);
	_mm_sfence();
#else
	memset(to, 0, length);
#endif
}

/*
 * Puts the mapping out of every cache, as the sleep between two frames
 * mostly does (other work uses the caches, or the view wakes on a core
 * with other caches). x86 flushes it line by line; elsewhere other
 * memory is written and read, which pushes it out of caches up to that
 * size.
 */
static inline void
fb_evict(const unsigned char *from, size_t length)
{
#if defined(FB_FILL_X86)
	for (size_t o = 0; o < length; o += FB_FILL_LINE)
		_mm_clflush(from + o);
	_mm_mfence();
#else
	static unsigned char other[FB_EVICT_BYTES];
	static unsigned char round;
	volatile unsigned char sum = 0;

	(void)from;
	(void)length;
	memset(other, ++round, sizeof other);
	for (size_t o = 0; o < sizeof other; o += FB_FILL_LINE)
		sum = (unsigned char)(sum + other[o]);
#endif
}

#endif
