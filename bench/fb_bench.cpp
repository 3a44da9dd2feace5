// fb_bench: what one frame of the console animation costs next to the
// floor that every framebuffer frame pays, a streaming fill of the whole
// mapping, which writes each byte once past the cache and reads none,
// and next to a memset of it, which is no floor: it reads each line it
// finds out of the cache before it writes it. The frame is drawn by the
// very code that run_animation calls, the private headers beside
// animation.cpp; the fill and the eviction are those of the frame
// timing (fb_fill.h), so that the floor does not move with the frame's
// store code.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>

#include "fb_fill.h"
#include "fb_frame.h"
#include "text_coin.h"
#include "tossup.h"

namespace fb_bench {


// A screen as the device reports it, mapped like the device: shared
// memory, touched once before it is timed.
struct Mapping {
	fb_screen screen;

	Mapping(const benchmark::State &state)
	{
		const auto xres = static_cast<uint32_t>(state.range(0));
		const auto yres = static_cast<uint32_t>(state.range(1));
		const auto bits_per_pixel = static_cast<uint32_t>(state.range(2));
		const uint32_t stride = xres * (bits_per_pixel / 8);
		const size_t length = size_t{yres} * stride;
		void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE,
		    MAP_SHARED | MAP_ANONYMOUS, -1, 0);

		screen = {map == MAP_FAILED ? nullptr : static_cast<unsigned char *>(map),
		    length, xres, yres, bits_per_pixel, stride};
		if (screen.pixels != nullptr)
			memset(screen.pixels, 0, length);
	}
	~Mapping()
	{
		if (screen.pixels != nullptr)
			munmap(screen.pixels, screen.length);
	}
	Mapping(const Mapping &) = delete;
	Mapping &operator=(const Mapping &) = delete;

	unsigned char *pixels() const { return screen.pixels; }
	size_t length() const { return screen.length; }
	int full_radius() const
	{
		return static_cast<int>(std::min(screen.xres, screen.yres) / fb_radius_share);
	}
	// The floor: every byte of the mapping once, streaming.
	void fill() { fb_fill_streaming(screen.pixels, screen.length); }
	void evict() const { fb_evict(screen.pixels, screen.length); }
	void draw(int radius, const char *label)
	{
		static fb_scratch scratch;
		draw_fb_detailed_coin(scratch, screen, static_cast<int>(screen.xres / 2),
		    static_cast<int>(screen.yres / 2), radius, label);
	}
};

// Whether the screen could be mapped; if not, the benchmark is skipped.
bool
mapped(benchmark::State &state, const Mapping &m)
{
	if (m.pixels() == nullptr)
		state.SkipWithError("mmap failed");
	return m.pixels() != nullptr;
}

void
set_bytes(benchmark::State &state, const Mapping &m)
{
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	    static_cast<int64_t>(m.length()));
}

// A memset of the mapping, beside the floor: it reads each line that it
// finds out of the cache before writing it, so a frame may beat it.
void
BM_memset(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	for (auto _ : state) {
		memset(m.pixels(), 0, m.length());
		benchmark::ClobberMemory();
	}
	set_bytes(state, m);
}

// The floor, a streaming fill of the mapping.
void
BM_stream(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	for (auto _ : state) {
		m.fill();
		benchmark::ClobberMemory();
	}
	set_bytes(state, m);
}

using bench_clock = std::chrono::steady_clock;

// Seconds that f takes, the mapping evicted first (untimed) when cold.
template <typename F>
double
timed(const Mapping &m, bool cold, F f)
{
	if (cold)
		m.evict();
	const auto t0 = bench_clock::now();
	f();
	benchmark::ClobberMemory();
	const auto t1 = bench_clock::now();
	return std::chrono::duration<double>(t1 - t0).count();
}

// The final frame, the dearest of the 61, as the view writes it: the
// whole mapping in one pass, the coin at the full radius with its label.
// Each iteration also times a memset and a streaming fill beside the
// frame, so that frame / floor is measured in pairs, which a busy machine
// disturbs far less than benchmarks run apart: the counter "paired" is
// frame / streaming fill, "memset" frame / memset, and "memset_us" and
// "stream_us" the floors' own times. The three take turns at going
// first, since the machine runs the first after a pause more slowly
// (its memory and cores wake up). Cold, the mapping is evicted before
// each of the three, untimed.
void
time_frames(benchmark::State &state, bool cold)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	double total[3] = {};	// memset, streaming fill, frame
	const auto run = [&](int which) {
		return timed(m, cold, [&] {
			if (which == 0)
				memset(m.pixels(), 0, m.length());
			else if (which == 1)
				m.fill();
			else
				m.draw(m.full_radius(), "Heads");
		});
	};
	int turn = 0;
	for (auto _ : state) {
		double frame = 0;
		for (int i = 0; i < 3; i++) {
			const int which = (turn + i) % 3;
			const double t = run(which);
			total[which] += t;
			if (which == 2)
				frame = t;
		}
		turn = (turn + 1) % 3;
		state.SetIterationTime(frame);
	}
	set_bytes(state, m);
	if (total[0] > 0 && total[1] > 0) {
		const double n = static_cast<double>(state.iterations());
		state.counters["paired"] = total[2] / total[1];
		state.counters["memset"] = total[2] / total[0];
		state.counters["stream_us"] = 1e6 * total[1] / n;
		state.counters["memset_us"] = 1e6 * total[0] / n;
	}
}

// Frame after frame, the mapping kept in the cache as far as it fits.
void
BM_frame(benchmark::State &state)
{
	time_frames(state, false);
}

// The final frame as the view meets it, on a mapping out of the caches.
void
BM_frame_cold(benchmark::State &state)
{
	time_frames(state, true);
}

// The whole run's 61 frames, cold, each paired with a streaming fill:
// "paired" is all frames / all fills, "final" the final frame / its fill.
void
BM_run_cold(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	double frames = 0, fills = 0, final_frame = 0, final_fill = 0;
	for (auto _ : state) {
		double run = 0;
		for (int k = 0; k <= spin_frames; k++) {
			const bool last = k == spin_frames;
			const int radius = last ? m.full_radius() : spin_radius(k, m.full_radius());
			double frame = 0, fill = 0;
			const auto time_fill = [&] { fill = timed(m, true, [&] { m.fill(); }); };
			const auto time_frame = [&] {
				frame = timed(m, true, [&] { m.draw(radius, last ? "Heads" : ""); });
			};
			// Taking turns at going first, as in time_frames.
			if (k % 2 == 0) {
				time_fill();
				time_frame();
			} else {
				time_frame();
				time_fill();
			}
			frames += frame;
			fills += fill;
			run += frame;
			if (last) {
				final_frame += frame;
				final_fill += fill;
			}
		}
		state.SetIterationTime(run);
	}
	if (fills > 0 && final_fill > 0) {
		state.counters["paired"] = frames / fills;
		state.counters["final"] = final_frame / final_fill;
	}
}

// Spin frame 15, a quarter into the spin (sin 45 degrees of the full
// radius, no label), frame after frame as BM_frame: the coin's rows at
// a size between the final frame's and the thin coins'.
void
BM_frame_mid(benchmark::State &state)
{
	Mapping m(state);
	if (!mapped(state, m))
		return;
	const int radius = spin_radius(15, m.full_radius());
	for (auto _ : state) {
		m.draw(radius, "");
		benchmark::ClobberMemory();
	}
	set_bytes(state, m);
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

BENCHMARK(BM_memset)->Apply(screens);
BENCHMARK(BM_stream)->Apply(screens);
BENCHMARK(BM_frame)->Apply(screens)->UseManualTime();
BENCHMARK(BM_frame_cold)->Apply(screens)->UseManualTime();
BENCHMARK(BM_run_cold)->Apply(screens)->UseManualTime()->Iterations(1);
BENCHMARK(BM_frame_mid)->Apply(screens);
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
// when the run has repetitions. In a loop: the memset and the streaming
// fill alone, the frame, and frame / fill as measured in pairs ("loop").
// Cold: the pair's memset, fill and frame, then frame / fill ("cold")
// and frame / memset in pairs; the whole run's 61 frames / fills and
// its final frame / fill. Then the mid-spin frame in a loop.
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
				e = {run.GetAdjustedRealTime(), {}, median};
				for (const auto &c : run.counters)
					e.counters[c.first] = double(c.second);
			}
		}
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		FILE *out = stdout;
		fprintf(out, "\n%-28s %8s %8s %8s %6s | %8s %8s %8s %6s %6s | %6s %6s | %7s\n",
		    "screen", "memset", "stream", "frame", "loop", "memset", "stream",
		    "frame", "cold", "memset", "run", "final", "mid");
		for (const auto &row : table) {
			const auto find = [&](const char *name) {
				auto it = row.second.find(name);
				return it == row.second.end() ? Entry{} : it->second;
			};
			const auto cost = [&](const char *name) { return find(name).time; };
			const auto counter = [&](const char *name, const char *c) {
				const Entry e = find(name);
				auto it = e.counters.find(c);
				return it == e.counters.end() ? 0.0 : it->second;
			};
			if (row.first.empty())	// BM_text_frame, which has no screen
				continue;
			fprintf(out, "%-28s %8.1f %8.1f %8.1f %6.3f | %8.1f %8.1f %8.1f %6.3f %6.3f | %6.3f %6.3f | %7.1f\n",
			    row.first.c_str(), cost("BM_memset"), cost("BM_stream"),
			    cost("BM_frame"), counter("BM_frame", "paired"),
			    counter("BM_frame_cold", "memset_us"),
			    counter("BM_frame_cold", "stream_us"), cost("BM_frame_cold"),
			    counter("BM_frame_cold", "paired"),
			    counter("BM_frame_cold", "memset"),
			    counter("BM_run_cold", "paired"), counter("BM_run_cold", "final"),
			    cost("BM_frame_mid"));
		}
		fflush(out);
	}

private:
	struct Entry {
		double time = 0;
		std::map<std::string, double> counters;
		bool median = false;
	};
	std::map<std::string, std::map<std::string, Entry>> table;
};

}  // namespace fb_bench

int
main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	fb_bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
