/*
 * fb_reference.h: a slow, plain reading of the framebuffer frame, one
 * pixel at a time, for tests to hold the program's frames to. Every
 * pixel of the coin's square is worked out on its own in single
 * precision, in the order the rasteriser must keep: k / r and j / r,
 * each squared, then added, then the square root. The store rule, which
 * bytes a frame may store a pixel in, is written here once, for every
 * test that must know it, and so is the check of a frame drawn into
 * guarded memory against the reference's (check_frame).
 */
#ifndef FB_REFERENCE_H
#define FB_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fb_reference {

/* What memory holds before a frame is drawn; no colour is made of these bytes. */
constexpr unsigned char untouched = 0xA5;
/* Bytes on each side of a mapping that a frame must leave untouched, at least. */
constexpr size_t guard_bytes = 256;
/* A checked mapping begins a chosen offset past a boundary of this many bytes. */
constexpr size_t mapping_alignment = 64;

/* Palette values, written out here rather than taken from the program. */
constexpr uint32_t face = 0xFFD700;
constexpr uint32_t rim = 0xB8860B;
constexpr uint32_t ring = 0x8B7500;

/*
 * The zone rule, on a pixel's normalised squared distance d alone:
 * outside is not d <= 1, rim is g > 0.9, ring is |g - 0.5| < 0.05, and
 * the rest is face, inside the ring or outside it. The zones are
 * numbered in order outward.
 */
enum zone { inner_face, ring_zone, outer_face, rim_zone, outside };

inline zone
zone_of(float d)
{
	if (!(d <= 1.0f))
		return outside;
	const float g = sqrtf(d);
	const float off = g - 0.5f;
	if (g > 0.9f)
		return rim_zone;
	if (fabsf(off) < 0.05f)
		return ring_zone;
	return off < 0.0f ? inner_face : outer_face;
}

/*
 * Colour of the disc pixel at column offset k and row offset j from the
 * centre of a coin of the given radius, or 0 when the disc leaves it
 * alone.
 */
inline uint32_t
disc_colour(int radius, int64_t k, int64_t j)
{
	static const uint32_t colour[] = {face, ring, face, rim, 0};
	const float rf = static_cast<float>(radius);
	const float a = static_cast<float>(k) / rf;
	const float b = static_cast<float>(j) / rf;
	const float a_sq = a * a;
	const float b_sq = b * b;
	const float d = a_sq + b_sq;

	return colour[zone_of(d)];
}

/* Whether the label mark covers column offset m, row offset l. */
inline bool
mark_covers(int radius, const char *label, int64_t m, int64_t l)
{
	const int q = radius / 4;

	if (label[0] == '\0' || m < -q || m > q || l < -q || l > q)
		return false;
	if (strcmp(label, "Heads") == 0)
		return (l + m) % 3 == 0;
	return (m - l) % 3 == 0;
}

/*
 * Where a frame may store pixels: pixel (x, y) at byte y * stride +
 * x * bytes, for columns 0 to columns - 1 and rows 0 to rows - 1.
 */
struct stored_area {
	uint32_t bytes, stride;
	int64_t columns, rows;
};

/*
 * The store rule. A pixel is stored only when it is visible, lies
 * wholly within its row of stride bytes (rows are stride bytes apart,
 * so a pixel past a row's end would land in the next row) and its row
 * lies wholly within the mapping's length bytes: a device maps whole
 * rows, and a row that the mapping cuts short gets no pixel at all. At
 * a depth other than 32 or 16 bits, or a stride of 0, nothing is.
 */
inline stored_area
storable_area(size_t length, uint32_t xres, uint32_t yres, uint32_t bits_per_pixel,
    uint32_t stride)
{
	if ((bits_per_pixel != 32 && bits_per_pixel != 16) || stride == 0)
		return {0, stride, 0, 0};
	const uint32_t bytes = bits_per_pixel / 8;
	return {bytes, stride, static_cast<int64_t>(std::min<uint64_t>(xres, stride / bytes)),
	    static_cast<int64_t>(std::min<uint64_t>(yres, length / stride))};
}

inline bool
storable(const stored_area &area, int64_t x, int64_t y)
{
	return x >= 0 && y >= 0 && x < area.columns && y < area.rows;
}

/* The byte offset of a storable pixel. */
inline size_t
pixel_offset(const stored_area &area, int64_t x, int64_t y)
{
	return static_cast<size_t>(y) * area.stride + static_cast<size_t>(x) * area.bytes;
}

/* Stores colour rgb at (x, y) by the store rule, as a word of the depth. */
inline void
store(unsigned char *pixels, const stored_area &area, int64_t x, int64_t y, uint32_t rgb)
{
	if (!storable(area, x, y))
		return;
	unsigned char *at = pixels + pixel_offset(area, x, y);
	if (area.bytes == 4) {
		const uint32_t word = rgb;
		memcpy(at, &word, sizeof word);
	} else {
		const uint16_t word = static_cast<uint16_t>(rgb);
		memcpy(at, &word, sizeof word);
	}
}

/*
 * Where byte i of memory lies, for a failure's message: the mapping of
 * length bytes, stride bytes a row (0 for none), begins guard bytes in.
 */
inline std::string
place_of(size_t i, size_t guard, size_t length, uint32_t stride)
{
	if (i < guard)
		return "byte " + std::to_string(guard - i) + " before the mapping";
	const size_t at = i - guard;
	if (at >= length)
		return "byte " + std::to_string(at - length) + " past the mapping";
	if (stride == 0)
		return "byte " + std::to_string(at);
	return "byte " + std::to_string(at) + " (row " + std::to_string(at / stride) + ", byte " +
	    std::to_string(at % stride) + " of it)";
}

/*
 * Where the n bytes at got first differ from those at want, told as by
 * place_of, or "" when they are the same.
 */
inline std::string
first_difference(const unsigned char *got, const unsigned char *want, size_t n,
    size_t guard, size_t length, uint32_t stride)
{
	const size_t i = static_cast<size_t>(std::mismatch(got, got + n, want).first - got);

	if (i == n)
		return "";
	return place_of(i, guard, length, stride) + " is " + std::to_string(got[i]) +
	    ", expected " + std::to_string(want[i]);
}

/*
 * The coin, with the arguments of draw_fb_detailed_coin, drawn over
 * what the memory holds: the disc, then the mark. Only the rows and
 * columns of its square that the store rule lets in are gone over, so
 * a huge radius costs only what the mapping holds.
 */
inline void
draw(unsigned char *pixels, size_t length, uint32_t xres, uint32_t yres,
    uint32_t bits_per_pixel, uint32_t stride, int cx, int cy, int radius,
    const char *label)
{
	const stored_area area = storable_area(length, xres, yres, bits_per_pixel, stride);
	if (radius < 0)
		return;
	const int64_t jlo = std::max<int64_t>(-radius, -int64_t{cy});
	const int64_t jhi = std::min<int64_t>(radius, area.rows - 1 - cy);
	const int64_t klo = std::max<int64_t>(-radius, -int64_t{cx});
	const int64_t khi = std::min<int64_t>(radius, area.columns - 1 - cx);

	for (int64_t j = jlo; j <= jhi; j++)
		for (int64_t k = klo; k <= khi; k++) {
			const uint32_t rgb = disc_colour(radius, k, j);
			if (rgb != 0)
				store(pixels, area, cx + k, cy + j, rgb);
		}
	const int64_t q = radius / 4;
	for (int64_t l = std::max(-q, jlo); l <= std::min(q, jhi); l++)
		for (int64_t m = std::max(-q, klo); m <= std::min(q, khi); m++)
			if (mark_covers(radius, label, m, l))
				store(pixels, area, cx + m, cy + l, rim);
}

/*
 * The frame as the console view writes it: the whole mapping of length
 * bytes zero, with the coin drawn on it.
 */
inline void
draw_frame(unsigned char *pixels, size_t length, uint32_t xres, uint32_t yres,
    uint32_t bits_per_pixel, uint32_t stride, int cx, int cy, int radius,
    const char *label)
{
	memset(pixels, 0, length);
	draw(pixels, length, xres, yres, bits_per_pixel, stride, cx, cy, radius, label);
}

/*
 * A device as a frame takes it: xres by yres pixels of bits_per_pixel,
 * rows stride bytes apart, in a mapping of length bytes.
 */
struct device {
	uint32_t xres, yres, bits_per_pixel, stride;
	size_t length;
};

/* A coin as draw_fb_detailed_coin takes it: its centre, radius and label. */
struct coin {
	int cx, cy, radius;
	const char *label;
};

/* The device and the coin, for a failure's message. */
inline std::string
frame_name(const device &d, const coin &c)
{
	return std::to_string(d.xres) + "x" + std::to_string(d.yres) + " at " +
	    std::to_string(d.bits_per_pixel) + " bits, stride " + std::to_string(d.stride) +
	    ", length " + std::to_string(d.length) + ", radius " + std::to_string(c.radius) +
	    " label \"" + c.label + "\" centre (" + std::to_string(c.cx) + ", " +
	    std::to_string(c.cy) + ")";
}

/*
 * Memory for checking frames: the frame drawn and the reference's, each
 * a mapping with at least guard_bytes on either side, all of it
 * `untouched` before a frame. The whole allocation is compared, and a
 * store past its end is the sanitizer's to see. Kept from frame to
 * frame, as a fresh allocation for each would cost more in page faults
 * than the frame.
 */
struct guarded_memory {
	std::vector<unsigned char> got, want;
	size_t at = 0;	/* where the mapping begins in both */
	size_t length = 0;

	unsigned char *
	mapping()
	{
		return got.data() + at;
	}

	const unsigned char *
	mapping() const
	{
		return got.data() + at;
	}
};

/* Lays out length bytes of mapping, offset bytes past an alignment boundary, between guards. */
inline void
prepare(guarded_memory &m, size_t length, size_t offset)
{
	const size_t size = mapping_alignment + guard_bytes + offset + length + guard_bytes;
	m.got.assign(size, untouched);
	m.want.assign(size, untouched);
	const uintptr_t first = reinterpret_cast<uintptr_t>(m.got.data()) + guard_bytes;
	m.at = guard_bytes + (mapping_alignment - first % mapping_alignment) % mapping_alignment +
	    offset;
	m.length = length;
}

/*
 * Draws the program's frame of the device and coin into guarded memory
 * (draw_fb_detailed_coin, with the caller's scratch) and the reference's
 * frame (draw_frame) into its copy, and compares the whole of both: the
 * mapping must be the reference's and the bytes around it untouched.
 * Returns the frame's name and where they first differ, or "". Scratch
 * is the program's fb_scratch, beside which the call finds the program's
 * draw_fb_detailed_coin, so that this header includes none of the
 * program's own.
 */
template <class Scratch>
std::string
check_frame(Scratch &scratch, guarded_memory &m, const device &d, const coin &c,
    size_t offset = 0)
{
	prepare(m, d.length, offset);
	draw_fb_detailed_coin(scratch, {m.mapping(), d.length, d.xres, d.yres, d.bits_per_pixel,
	    d.stride}, c.cx, c.cy, c.radius, c.label);
	draw_frame(m.want.data() + m.at, d.length, d.xres, d.yres, d.bits_per_pixel, d.stride,
	    c.cx, c.cy, c.radius, c.label);
	const std::string diff = first_difference(m.got.data(), m.want.data(), m.got.size(),
	    m.at, d.length, d.stride);
	return diff.empty() ? "" : frame_name(d, c) + ": " + diff;
}

}  // namespace fb_reference

#endif
