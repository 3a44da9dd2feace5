/*
 * fb_fuzz.cpp: a libFuzzer target over the framebuffer rasteriser, called
 * the way the console view calls it, on device geometry decoded from the
 * fuzzer's bytes. The rasteriser is file-local to animation.cpp, so that
 * source is included whole.
 *
 * Input layout (little-endian; missing bytes read as 0):
 *   byte 0        mode: 0 spin frame, 1 final frame, 2 free centre/radius
 *   bytes 1-16    xres, yres, line_length, yres_virtual (u32 each)
 *   byte 17       depth: 0 -> 32, 1 -> 16, 2 -> 24, 3 -> byte 18 as is
 *   byte 19       spin frame k (mod 60), or the label choice of mode 1
 *   bytes 20-31   mode 2: centre x, centre y, radius (i32 each)
 *   bytes 32-     mode 2: the label, up to the first NUL
 *
 * The buffer is exactly the mapping length the view would map, filled
 * with a sentinel. After the draw every byte must still be the sentinel
 * unless it belongs to a visible pixel of the coin's square, and every
 * such pixel must hold a word of the palette at the device's depth.
 * The same frame with a zeroed ground, as the view writes it, must be
 * that one with every sentinel byte zero (no palette word holds one).
 */
#include "../../src/animation.cpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

/* Larger devices would not map on a real machine either, and slow the fuzzer. */
constexpr size_t max_mapping = size_t{4} << 20;
constexpr unsigned char sentinel = 0xA5;
constexpr size_t label_max = 64;

struct reader {
	const uint8_t *data;
	size_t size;
	size_t at;
};

uint32_t
take(reader &r, size_t bytes)
{
	uint32_t v = 0;
	for (size_t i = 0; i < bytes; i++, r.at++)
		if (r.at < r.size)
			v |= static_cast<uint32_t>(r.data[r.at]) << (8 * i);
	return v;
}

[[noreturn]] void
fail(const char *what, size_t offset, uint32_t word)
{
	fprintf(stderr, "fb_fuzz: %s at byte %zu (word 0x%08x)\n", what, offset,
	    static_cast<unsigned>(word));
	abort();
}

bool
palette_word(uint32_t word, uint32_t bytes)
{
	if (bytes == 4)
		return word == coin_face_rgb || word == coin_rim_rgb ||
		    word == coin_ring_rgb;
	return word == (coin_face_rgb & 0xFFFF) || word == (coin_rim_rgb & 0xFFFF) ||
	    word == (coin_ring_rgb & 0xFFFF);
}

/* The word stored at p, in the machine's byte order, at either depth. */
uint32_t
stored_word(const unsigned char *p, uint32_t bytes)
{
	if (bytes == 4) {
		uint32_t word;
		memcpy(&word, p, 4);
		return word;
	}
	uint16_t half;
	memcpy(&half, p, 2);
	return half;
}

/* All n bytes equal the first, and the first is the sentinel. */
bool
untouched(const unsigned char *p, size_t n)
{
	return n == 0 || (p[0] == sentinel && memcmp(p, p + 1, n - 1) == 0);
}

/*
 * Checks the buffer after a draw. A stored pixel lies on a row of the
 * visible height that the mapping holds, at x * bytes within the first
 * min(xres, line_length / bytes) pixels of its line, and within the
 * coin's square: nothing may wrap into a neighbouring row.
 */
void
check(const unsigned char *buf, size_t length, uint32_t xres, uint32_t yres,
    uint32_t bpp, uint32_t line_length, int cx, int cy, int radius)
{
	if ((bpp != 32 && bpp != 16) || line_length == 0 || radius < 0) {
		if (!untouched(buf, length))
			fail("store at an undrawn depth or for a negative radius", 0, 0);
		return;
	}
	const uint32_t bytes = bpp / 8;
	const uint64_t width = std::min<uint64_t>(xres, line_length / bytes);
	const uint64_t height = std::min<uint64_t>(yres, length / line_length);
	const int64_t reach = radius;

	for (uint64_t y = 0; y * line_length < length; y++) {
		const unsigned char *row = buf + y * line_length;
		const size_t row_len = std::min<uint64_t>(line_length, length - y * line_length);
		if (y >= height) {
			if (!untouched(row, row_len))
				fail("store below the visible area", y * line_length, 0);
			continue;
		}
		if (untouched(row, row_len))
			continue;
		for (uint64_t x = 0; x < width; x++) {
			const unsigned char *p = row + x * bytes;
			if (untouched(p, bytes))
				continue;
			const uint32_t word = stored_word(p, bytes);
			const size_t at = static_cast<size_t>(p - buf);
			if (!palette_word(word, bytes))
				fail("pixel outside the palette", at, word);
			const int64_t dx = static_cast<int64_t>(x) - cx;
			const int64_t dy = static_cast<int64_t>(y) - cy;
			if (dx < -reach || dx > reach || dy < -reach || dy > reach)
				fail("pixel outside the coin's square", at, word);
		}
		if (!untouched(row + width * bytes, row_len - width * bytes))
			fail("store beyond the visible width", y * line_length + width * bytes, 0);
	}
}

}  // namespace fuzz

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::reader r{data, size, 0};
	const uint32_t mode = fuzz::take(r, 1) % 3;
	const uint32_t xres = fuzz::take(r, 4);
	const uint32_t yres = fuzz::take(r, 4);
	const uint32_t line_length = fuzz::take(r, 4);
	const uint32_t yres_virtual = fuzz::take(r, 4);
	const uint32_t depth_choice = fuzz::take(r, 1) % 4;
	const uint32_t depth_raw = fuzz::take(r, 1);
	const uint32_t choice = fuzz::take(r, 1);
	static const uint32_t depths[] = {32, 16, 24};
	const uint32_t bpp = depth_choice < 3 ? depths[depth_choice] : depth_raw;

	const size_t length = static_cast<size_t>(yres_virtual) * line_length;
	if (length > fuzz::max_mapping)
		return -1;

	/* What the console view derives from the device. */
	int cx = static_cast<int>(xres / 2);
	int cy = static_cast<int>(yres / 2);
	const int full_radius = static_cast<int>(std::min(xres, yres) / 8);
	int radius;
	char label[fuzz::label_max + 1] = "";

	switch (mode) {
	case 0:
		radius = spin_radius(static_cast<int>(choice % spin_frames), full_radius);
		break;
	case 1:
		radius = full_radius;
		strcpy(label, choice & 1 ? "Tails" : "Heads");
		break;
	default:
		cx = static_cast<int>(fuzz::take(r, 4));
		cy = static_cast<int>(fuzz::take(r, 4));
		radius = static_cast<int>(fuzz::take(r, 4));
		for (size_t i = 0; i < fuzz::label_max && r.at < size && data[r.at] != 0; i++)
			label[i] = static_cast<char>(data[r.at++]);
		break;
	}

	/* Exactly the mapping's length, so the sanitizer sees any overrun. */
	unsigned char *buf = static_cast<unsigned char *>(malloc(length ? length : 1));
	unsigned char *frame = static_cast<unsigned char *>(malloc(length ? length : 1));
	if (buf == nullptr || frame == nullptr) {
		free(buf);
		free(frame);
		return 0;
	}
	memset(buf, fuzz::sentinel, length);
	draw_fb_detailed_coin(buf, length, xres, yres, bpp, line_length, cx, cy,
	    radius, label, fb_ground_kept);
	fuzz::check(buf, length, xres, yres, bpp, line_length, cx, cy, radius);
	memset(frame, fuzz::sentinel, length);
	draw_fb_detailed_coin(frame, length, xres, yres, bpp, line_length, cx, cy,
	    radius, label, fb_ground_zeroed);
	for (size_t i = 0; i < length; i++)
		if (frame[i] != (buf[i] == fuzz::sentinel ? 0 : buf[i]))
			fuzz::fail("zeroed frame differs from the coin on zero", i, frame[i]);
	free(buf);
	free(frame);
	return 0;
}
