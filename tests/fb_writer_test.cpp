// The framebuffer's frame writer and the processor's stores under it,
// held to plain memset and memcpy of the same runs: frames of runs of
// bytes and of zeros written through fb_writer.h into a mapping that
// begins at every offset from a block, and the stores that the
// frame calls itself at aligned places. A store that drops or adds a
// byte shows in a whole frame only at the few placements of a coin that
// meet it; here every length class meets every offset. Built with the
// default stores (AVX where an x86 processor has it) and with each
// variant that tests/CMakeLists.txt finds: TOSSUP_GENERIC_STORES where
// the processor has a path of its own, TOSSUP_SSE2_STORES on x86.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fb_reference.h"
#include "fb_writer.h"

namespace fb_writer_check {

// What memory holds before the stores, as before a frame; no source
// byte is this, nor zero.
using fb_reference::untouched;
// Bytes on each side of what is stored, which must stay untouched.
constexpr size_t guard = 2 * fb_block;
// Source bytes: a run's source lies at least a unit from either end.
constexpr size_t pool_size = 64 * 1024;

// size bytes from a block on, within storage.
struct Aligned {
	std::vector<unsigned char> storage;
	unsigned char *begin = nullptr;
	size_t size = 0;

	void
	resize(size_t n)
	{
		storage.resize(n + fb_block);
		const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
		begin = storage.data() + (fb_block - at % fb_block) % fb_block;
		size = n;
	}
};

// Random source bytes from a fixed seed, the pool starting on a block.
const unsigned char *
pool()
{
	static Aligned bytes;
	if (bytes.size == 0) {
		bytes.resize(pool_size);
		std::mt19937 random(20261225);
		for (size_t i = 0; i < pool_size; i++) {
			unsigned char b;
			do
				b = static_cast<unsigned char>(random());
			while (b == 0 || b == untouched);
			bytes.begin[i] = b;
		}
	}
	return bytes.begin;
}

// The memory a store is tried on, and its copy written by memset and
// memcpy: guard bytes, then the stored bytes at offset phase from a
// block, then guard bytes again, all untouched to begin with.
struct Memories {
	Aligned tested, expected;
	size_t at = 0, length = 0;	// where the stored bytes lie, and how many

	void
	prepare(size_t phase, size_t n)
	{
		at = guard + phase;
		length = n;
		for (Aligned *m : {&tested, &expected}) {
			m->resize(at + n + guard);
			memset(m->begin, untouched, m->size);
		}
	}

	unsigned char *
	tested_at()
	{
		return tested.begin + at;
	}

	unsigned char *
	expected_at()
	{
		return expected.begin + at;
	}

	// The first byte that differs, guards included, or "".
	std::string
	difference() const
	{
		return fb_reference::first_difference(tested.begin, expected.begin, tested.size,
		    at, length, 0);
	}
};

// Copies n bytes from from, or zeros for a null from, by plain memset
// and memcpy: what every store must leave, whichever path it takes.
void
plain_store(unsigned char *to, const unsigned char *from, size_t n)
{
	if (from == nullptr)
		memset(to, 0, n);
	else
		memcpy(to, from, n);
}

// How a run of a frame is written: bytes or zeros through the writer,
// zeros by zero_to, or whole blocks stored straight into the
// mapping with the writer's place moved past them, as the frame does
// where a coin's row holds whole blocks.
enum class how { bytes, zeros, zeros_to, block_bytes, block_zeros };

struct run {
	how kind;
	size_t n;
	size_t from;	// the source's offset in the pool
};

const char *
name(how kind)
{
	switch (kind) {
	case how::bytes:
		return "bytes";
	case how::zeros:
		return "zeros";
	case how::zeros_to:
		return "zeros by zero_to";
	case how::block_bytes:
		return "bytes by write_blocks";
	default:
		return "zeros by write_blocks";
	}
}

std::string
runs_name(size_t phase, const run *runs, size_t count)
{
	std::string text = "mapping at offset " + std::to_string(phase) +
	    " from a block, runs:";
	for (const run *r = runs; r < runs + count; r++) {
		text += " " + std::to_string(r->n) + " " + name(r->kind);
		if (r->kind == how::bytes || r->kind == how::block_bytes)
			text += " from pool offset " + std::to_string(r->from);
		text += r + 1 < runs + count ? "," : ";";
	}
	return text;
}

// Writes the runs as one frame, through a writer into the mapping at
// offset phase from a block and by memset and memcpy into its
// copy; returns the first byte that differs, or "".
std::string
write_frame(Memories &m, size_t phase, const run *runs, size_t count)
{
	size_t length = 0;
	for (const run *r = runs; r < runs + count; r++)
		length += r->n;
	m.prepare(phase, length);
	fb_writer w = start_frame(m.tested_at(), length);
	unsigned char *expected = m.expected_at();
	for (const run *r = runs; r < runs + count; r++) {
		const unsigned char *from = pool() + r->from;
		if (r->kind == how::bytes)
			write_run(w, from, r->n);
		else if (r->kind == how::zeros)
			write_run(w, nullptr, r->n);
		else if (r->kind == how::zeros_to)
			zero_to(w, w.at + r->n);
		else if (r->kind == how::block_bytes)
			write_blocks(w, from, r->n);
		else
			write_blocks(w, nullptr, r->n);
		const bool bytes = r->kind == how::bytes || r->kind == how::block_bytes;
		plain_store(expected, bytes ? from : nullptr, r->n);
		expected += r->n;
	}
	finish_frame(w);
	return m.difference();
}

// Lengths of a run: each up to past a unit, those around each unit of a
// block, and whole blocks and a few bytes either way.
std::vector<size_t>
run_lengths()
{
	std::vector<size_t> all;
	for (size_t n = 0; n <= fb_unit + 1; n++)
		all.push_back(n);
	for (size_t n : {31, 32, 33, 47, 48, 49, 63, 64, 65})
		all.push_back(n);
	for (size_t blocks : {2, 3, 5})
		for (size_t n = blocks * fb_block - 3; n <= blocks * fb_block + 3; n++)
			all.push_back(n);
	return all;
}

// A source offset in the pool for each call, a unit from either end of
// it, at every offset from a block in turn.
size_t
next_source(size_t &turn)
{
	turn++;
	return fb_unit + turn * 67 % (pool_size / 2);
}

// A random run length: short, up to a few units, whole blocks and a
// few bytes, or long.
size_t
random_length(std::mt19937 &random)
{
	switch (random() % 4) {
	case 0:
		return random() % (2 * fb_unit);
	case 1:
		return random() % 300;
	case 2:
		return (1 + random() % 8) * fb_block + random() % 7 - 3;
	default:
		return random() % 5000;
	}
}

// A random run that begins at offset at from a block. Where that is
// the start of a block it is now and then whole blocks written whole.
run
random_run(std::mt19937 &random, size_t at)
{
	run r = {how::bytes, random_length(random), 0};
	const unsigned kind = random() % 8;
	if (at % fb_block == 0 && kind >= 6) {
		r.kind = kind == 6 ? how::block_bytes : how::block_zeros;
		r.n = random() % 5 * fb_block;
	} else if (kind >= 3) {
		r.kind = kind < 5 ? how::zeros : how::zeros_to;
	} else if (kind == 2) {
		// Up to a block's start, so that whole blocks follow now and then.
		r.n = (fb_block - at % fb_block) + random() % 3 * fb_block;
	}
	r.from = fb_unit + random() % (pool_size - 2 * fb_unit - r.n + 1);
	return r;
}

// Merges bytes off to off + n - 1 into a unit at offset phase from a
// block that holds other bytes, and likewise by memcpy or memset;
// returns the first byte that differs, or "".
std::string
merge(Memories &m, size_t phase, size_t off, size_t n, bool zeros)
{
	const unsigned char *held = pool() + 4096 + 3 * off + n;
	const unsigned char *from = pool() + fb_unit + 5 * phase + off;
	m.prepare(phase, fb_unit);
	memcpy(m.tested_at(), held, fb_unit);
	memcpy(m.expected_at(), held, fb_unit);
	fb_stores::merge_unit(m.tested_at(), zeros ? nullptr : from, off, n);
	plain_store(m.expected_at() + off, zeros ? nullptr : from + off, n);
	return m.difference();
}

// A run of n bytes or zeros (middle) between neighbours of kind beside
// of a few lengths, none among them, in a mapping at offset phase from a
// block: the first case that differs and where, or "".
std::string
check_between(Memories &m, size_t phase, how middle, size_t n, how beside, size_t &turn)
{
	for (size_t lead : {0, 1, 9, 16, 40})
		for (size_t tail : {0, 5, 16, 23}) {
			const run runs[3] = {{beside, lead, next_source(turn)},
			    {middle, n, next_source(turn)}, {beside, tail, next_source(turn)}};
			const std::string diff = write_frame(m, phase, runs, 3);
			if (!diff.empty())
				return runs_name(phase, runs, 3) + " " + diff;
		}
	return "";
}

}  // namespace fb_writer_check

using fb_writer_check::check_between;
using fb_writer_check::how;
using fb_writer_check::Memories;
using fb_writer_check::plain_store;
using fb_writer_check::pool;
using fb_writer_check::run;

// The stores of whole aligned blocks, which the frame calls itself for
// rows that fill their blocks, from sources at every offset, against
// plain memset and memcpy.
TEST(FbStores, BlocksAsMemsetAndMemcpy)
{
	Memories m;
	for (size_t blocks : {0, 1, 2, 3, 5, 8, 33}) {
		const size_t n = blocks * fb_block;
		for (size_t from_phase = 0; from_phase <= fb_block; from_phase++) {
			// The last round stores zeros.
			const unsigned char *from = from_phase == fb_block ? nullptr :
			    pool() + fb_block + from_phase;
			m.prepare(0, n);
			fb_stores::store_blocks(m.tested_at(), from, n);
			fb_stores::finish_stores();
			plain_store(m.expected_at(), from, n);
			ASSERT_EQ(m.difference(), "") << "store_blocks of " << blocks <<
			    " blocks from a source at offset " << from_phase << " from a block";
		}
	}
}

// Whole units from each unit of a block on: the units before the first
// whole block, the blocks, and the units after the last.
TEST(FbStores, UnitsAsMemsetAndMemcpy)
{
	Memories m;
	for (size_t first = 0; first < fb_block; first += fb_unit)
		for (size_t units : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 40}) {
			const size_t n = units * fb_unit;
			for (size_t from_phase = 0; from_phase <= fb_block; from_phase++) {
				const unsigned char *from = from_phase == fb_block ? nullptr :
				    pool() + fb_block + from_phase;
				m.prepare(first, n);
				fb_stores::store_units(m.tested_at(), from, n);
				fb_stores::finish_stores();
				plain_store(m.expected_at(), from, n);
				ASSERT_EQ(m.difference(), "") << "store_units of " << units <<
				    " units from offset " << first << " of a block, source at " <<
				    "offset " << from_phase;
			}
		}
}

// A unit that the mapping holds in part, its bytes from every offset of
// a unit on, from sources at every offset, as memcpy copies them.
TEST(FbStores, PartAsMemcpy)
{
	Memories m;
	for (size_t first = 0; first < fb_unit; first++)
		for (size_t n = 0; first + n < fb_unit; n++)
			for (size_t from_phase = 0; from_phase < fb_unit; from_phase++) {
				const unsigned char *from = pool() + fb_block + from_phase;
				m.prepare(first, n);
				fb_stores::store_part(m.tested_at(), from, n);
				fb_stores::finish_stores();
				memcpy(m.expected_at(), from, n);
				ASSERT_EQ(m.difference(), "") << "store_part of " << n <<
				    " bytes from offset " << first << " of a unit, source at " <<
				    "offset " << from_phase;
			}
}

// merge_unit sets bytes off to off + n - 1 of a unit, to a source's or to
// zero, and no other byte, wherever the unit lies: the writer's own is
// where its struct puts it.
TEST(FbStores, MergeUnitSetsItsBytesAlone)
{
	Memories m;
	for (size_t phase = 0; phase < fb_unit; phase++)
		for (size_t off = 0; off <= fb_unit; off++)
			for (size_t n = 0; off + n <= fb_unit; n++)
				for (bool zeros : {false, true})
					ASSERT_EQ(fb_writer_check::merge(m, phase, off, n, zeros), "") <<
					    "merge_unit of bytes " << off << " to " << off + n <<
					    " (excluded) of a unit at offset " << phase <<
					    (zeros ? ", zeros" : ", from a source");
}

// The offset of the mapping rounded down to a block, by which the frame
// tells whether a row's blocks may be written whole: none before the
// mapping's first.
TEST(FbWriter, BlockStart)
{
	Memories m;
	for (size_t phase = 0; phase < fb_block; phase++) {
		m.prepare(phase, 300);
		const fb_writer w = start_frame(m.tested_at(), 300);
		for (size_t offset = 0; offset < 300; offset++) {
			const size_t block = (phase + offset) / fb_block * fb_block;
			const size_t want = block < phase ? SIZE_MAX : block - phase;
			ASSERT_EQ(block_start(w, offset), want) << "mapping at offset " <<
			    phase << " from a block, offset " << offset;
		}
	}
}

// A run of each length class, of bytes or of zeros, between neighbours
// that share its first and last units (bytes from other sources, or
// zeros), or alone in the mapping: a mapping then shorter than a unit,
// or ending part-way through one, at every offset from a block.
TEST(FbWriter, EveryRunLengthAtEveryOffset)
{
	const std::vector<size_t> lengths = fb_writer_check::run_lengths();
	Memories m;
	size_t turn = 0;
	for (size_t phase = 0; phase < fb_block; phase++)
		for (size_t n : lengths)
			for (how middle : {how::bytes, how::zeros})
				for (how beside : {how::bytes, how::zeros_to})
					ASSERT_EQ(check_between(m, phase, middle, n, beside, turn), "");
}

// Frames of up to eight random runs from a fixed seed, whole blocks
// stored straight among them.
TEST(FbWriter, RandomFrames)
{
	std::mt19937 random(1225);
	Memories m;
	for (int frame = 0; frame < 20000; frame++) {
		const size_t phase = random() % fb_block;
		const size_t count = 1 + random() % 8;
		run runs[8];
		size_t at = phase;
		for (size_t i = 0; i < count; i++) {
			runs[i] = fb_writer_check::random_run(random, at);
			at += runs[i].n;
		}
		ASSERT_EQ(fb_writer_check::write_frame(m, phase, runs, count), "") <<
		    "frame " << frame << ": " << fb_writer_check::runs_name(phase, runs, count);
	}
}
