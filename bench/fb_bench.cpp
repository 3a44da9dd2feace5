// fb_bench: what one frame of the console animation costs next to the
// floor that every framebuffer frame pays, a memset of the whole mapping.
// The frame is drawn by the very code that run_animation calls:
// animation.cpp is compiled into this program.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "animation.cpp"

namespace {

// A screen as the device reports it, mapped like the device: shared
// memory, touched once before it is timed.
struct Mapping {
	uint32_t xres, yres, bits_per_pixel, line_length;
	size_t length;
	unsigned char *pixels;

	Mapping(const benchmark::State &state)
	    : xres(static_cast<uint32_t>(state.range(0))),
	      yres(static_cast<uint32_t>(state.range(1))),
	      bits_per_pixel(static_cast<uint32_t>(state.range(2))),
	      line_length(xres * (bits_per_pixel / 8)),
	      length(static_cast<size_t>(yres) * line_length)
	{
		void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE,
		    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		pixels = map == MAP_FAILED ? nullptr : static_cast<unsigned char *>(map);
		if (pixels != nullptr)
			memset(pixels, 0, length);
	}
	~Mapping()
	{
		if (pixels != nullptr)
			munmap(pixels, length);
	}
	int full_radius() const { return static_cast<int>(std::min(xres, yres) / 8); }
	void draw(int radius, const char *label, fb_ground ground)
	{
		draw_fb_detailed_coin(pixels, length, xres, yres, bits_per_pixel,
		    line_length, static_cast<int>(xres / 2),
		    static_cast<int>(yres / 2), radius, label, ground);
	}
};

// Whether the screen could be mapped; if not, the benchmark is skipped.
bool
mapped(benchmark::State &state, const Mapping &m)
{
	if (m.pixels == nullptr)
		state.SkipWithError("mmap failed");
	return m.pixels != nullptr;
}

void
set_bytes(benchmark::State &state, const Mapping &m)
{
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(m.length));
}

void
BM_floor(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	for (auto _ : state) {
		memset(m.pixels, 0, m.length);
		benchmark::ClobberMemory();
	}
	set_bytes(state, m);
}

// Evicts the mapping from every cache, as the 50 ms sleep between two
// frames of the view mostly does (other work uses the caches, or the
// view wakes on a core with other caches).
bool
evict(const Mapping &m)
{
#if defined(__SSE2__)
	constexpr size_t cache_line = 64;
	for (size_t o = 0; o < m.length; o += cache_line)
		_mm_clflush(m.pixels + o);
	_mm_mfence();
	return true;
#else
	(void)m;
	return false;
#endif
}

// The final frame, the dearest of the 61, as the view writes it: the
// whole mapping in one pass, the coin at the full radius with its label.
// Each iteration also times a bare clear just before the frame, so that
// frame / floor is measured in pairs, which a busy machine disturbs far
// less than two benchmarks run apart ("paired" counter). Cold, the
// mapping is evicted before the clear and before the frame, untimed.
void
time_frames(benchmark::State &state, bool cold)
{
	using clock = std::chrono::steady_clock;
	Mapping m(state);
	if (!mapped(state, m))
		return;
	if (cold && !evict(m)) {
		state.SkipWithError("no cache flush on this machine");
		return;
	}
	double floor_total = 0, frame_total = 0;
	for (auto _ : state) {
		if (cold)
			evict(m);
		const auto t0 = clock::now();
		memset(m.pixels, 0, m.length);
		benchmark::ClobberMemory();
		const auto t1 = clock::now();
		if (cold)
			evict(m);
		const auto t2 = clock::now();
		m.draw(m.full_radius(), "Heads", fb_ground_zeroed);
		benchmark::ClobberMemory();
		const auto t3 = clock::now();
		const double frame = std::chrono::duration<double>(t3 - t2).count();
		floor_total += std::chrono::duration<double>(t1 - t0).count();
		frame_total += frame;
		state.SetIterationTime(frame);
	}
	set_bytes(state, m);
	if (floor_total > 0)
		state.counters["paired"] = frame_total / floor_total;
}

// Frame after frame, the mapping kept in the cache as far as it fits.
void
BM_frame(benchmark::State &state)
{
	time_frames(state, false);
}

// The frame as the view meets it, on a mapping out of the caches.
void
BM_frame_cold(benchmark::State &state)
{
	time_frames(state, true);
}

void
BM_raster_full(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	for (auto _ : state) {
		m.draw(m.full_radius(), "Heads", fb_ground_kept);
		benchmark::ClobberMemory();
	}
}

// Spin frame 15, a quarter into the spin: sin 45 degrees of the full radius.
void
BM_raster_mid(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	const int radius = spin_radius(15, m.full_radius());
	for (auto _ : state) {
		m.draw(radius, "", fb_ground_kept);
		benchmark::ClobberMemory();
	}
	state.counters["radius"] = radius;
}

// One text frame as the text view writes it, with standard output sent
// to /dev/null for the length of the run.
void
BM_text_frame(benchmark::State &state)
{
	fflush(stdout);
	const int saved = dup(STDOUT_FILENO);
	const int null = open("/dev/null", O_WRONLY);
	if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
		state.SkipWithError("cannot send standard output to /dev/null");
		return;
	}
	for (auto _ : state) {
		fputs(text_clear_screen, stdout);
		draw_ascii_coin(text_full_radius, "");
	}
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);
	close(null);
}

void
screens(benchmark::internal::Benchmark *b)
{
	for (int64_t bpp : {32, 16})
		for (auto size : {std::pair<int64_t, int64_t>{1920, 1080}, {3840, 2160}})
			b->Args({size.first, size.second, bpp});
	b->ArgNames({"xres", "yres", "bpp"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_floor)->Apply(screens);
BENCHMARK(BM_frame)->Apply(screens)->UseManualTime();
BENCHMARK(BM_frame_cold)->Apply(screens)->UseManualTime();
BENCHMARK(BM_raster_full)->Apply(screens);
BENCHMARK(BM_raster_mid)->Apply(screens);
BENCHMARK(BM_text_frame)->Unit(benchmark::kMicrosecond);

// Whether a run failed or was skipped. Google Benchmark 1.7 marks such a
// run with error_occurred, 1.8 and later with skipped.
template <typename R>
auto
run_left_out(const R &run, int) -> decltype(bool(run.error_occurred))
{
	return run.error_occurred;
}

template <typename R>
bool
run_left_out(const R &run, long)
{
	return run.skipped != decltype(run.skipped){};
}

// The console report, followed by a table per screen from the medians
// when the run has repetitions: the floor, the frame, the rasteriser at
// the full and the mid-spin radius, frame / floor as measured in pairs
// ("ratio", BM_frame's counter) and as the quotient of the two medians
// measured apart ("apart"), which drifts with the machine's load; then
// the cold frame and its paired counter ("cold").
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			if (run_left_out(run, 0))
				continue;
			const bool median = run.run_type == Run::RT_Aggregate &&
			    run.aggregate_name == "median";
			if (run.run_type == Run::RT_Aggregate && !median)
				continue;
			// A median replaces the single runs it was taken over.
			Entry &e = table[run.run_name.args][run.run_name.function_name];
			if (median || !e.median) {
				auto paired = run.counters.find("paired");
				e = {run.GetAdjustedRealTime(),
				    paired == run.counters.end() ? 0.0 : double(paired->second), median};
			}
		}
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		FILE *out = stdout;
		fprintf(out, "\n%-28s %9s %9s %9s %9s %7s %7s %9s %7s\n", "screen",
		    "floor us", "frame us", "raster us", "mid us", "ratio", "apart",
		    "cold us", "cold");
		for (const auto &row : table) {
			const auto find = [&](const char *name) {
				auto it = row.second.find(name);
				return it == row.second.end() ? Entry{0, 0, false} : it->second;
			};
			const auto cost = [&](const char *name) { return find(name).time; };
			const double floor = cost("BM_floor"), frame = cost("BM_frame");
			if (floor <= 0.0 || frame <= 0.0)
				continue;
			fprintf(out, "%-28s %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %9.1f %7.3f\n",
			    row.first.c_str(), floor, frame, cost("BM_raster_full"),
			    cost("BM_raster_mid"), find("BM_frame").paired, frame / floor,
			    cost("BM_frame_cold"), find("BM_frame_cold").paired);
		}
		fflush(out);
	}

private:
	struct Entry {
		double time;
		double paired;
		bool median;
	};
	std::map<std::string, std::map<std::string, Entry>> table;
};

}  // namespace

int
main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
