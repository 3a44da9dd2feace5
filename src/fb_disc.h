/*
 * fb_disc.h works out the framebuffer coin's geometry row by row, the
 * zones' span ends and the label mark, so that a frame fills spans
 * instead of testing each pixel. It is part of animation.cpp and
 * file-local to it; only the view and the tests of the geometry include
 * it.
 *
 * A pixel's zone comes from its d = (k / r)^2 + (j / r)^2 and
 * g = sqrtf(d) in single precision. Each operation is correctly rounded
 * and so monotone, and -k gives the d of k: along a row each zone test
 * is false up to some |k| and true from there on. So a row is seven
 * spans (rim, face, ring, face, ring, face, rim), and only their ends
 * are searched for, by the very test each pixel would get.
 */
#ifndef TOSSUP_FB_DISC_H
#define TOSSUP_FB_DISC_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float fb_rim_inner = 0.9f;
constexpr float fb_ring_middle = 0.5f;
constexpr float fb_ring_half_width = 0.05f;
constexpr int fb_edge_walk = 4;	/* A guessed span end is walked this many steps, then bisected. */

/*
 * The label mark is a square of 2q + 1 pixels a side on the centre, q a
 * quarter of the radius, rim on every fb_mark_period-th diagonal from
 * the centre's, which rise to the right for "Heads" and fall otherwise.
 */
constexpr int64_t fb_mark_period = 3;
constexpr int fb_mark_quarter = 4;	/* The radius over this is q. */
constexpr char fb_rising_label[] = "Heads";

/* A frame's coin carries no mark in the spin, and a pattern of lines on the final frame. */
enum fb_mark { fb_no_mark, fb_rising_mark, fb_falling_mark };

/* Each edge parts two of a row's zones, and lies where its test turns true. */
enum fb_edge { fb_edge_out, fb_edge_rim, fb_edge_ring_in, fb_edge_ring_out };

/*
 * A row of the coin has span s from column e[s - 1] to e[s] - 1, the
 * ground left of e[0] and from e[7] on, the coin's seven spans between;
 * over them the mark from column mark_from to mark_to - 1, rim where
 * mark_phase is 0.
 */
struct fb_row {
	int64_t e[8];
	int64_t mark_from, mark_to, mark_shift;
};

/* A frame's coin holds what working out its rows needs: its place, visible columns and mark. */
struct fb_disc {
	int64_t cx, cy;
	int radius;
	float rf;
	float threshold[4];	/* Each edge's largest d short of it is held by fb_edge. */
	int64_t x0, x1;	/* These are its visible columns. */
	int64_t q;	/* The mark reaches q columns and rows from the centre. */
	bool has_mark, rising;	/* The mark is held as the two flags that each row tests. */
};

/* Returns the phase of column c in the row's mark, which is rim at phase 0. */
inline int64_t
mark_phase(const fb_row &row, int64_t c)
{
	return ((c + row.mark_shift) % fb_mark_period + fb_mark_period) % fb_mark_period;
}

/*
 * Places the mark on the row l rows from the centre, over its spans:
 * rim where l + m (rising) or m - l (falling) is a multiple of the
 * period, m = c - cx.
 */
inline void
place_mark(const fb_disc &disc, int64_t l, fb_row &row)
{
	row.mark_from = row.mark_to = row.e[7];
	row.mark_shift = disc.rising ? l - disc.cx : -l - disc.cx;
	if (disc.has_mark && std::abs(l) <= disc.q) {
		row.mark_from = std::clamp(disc.cx - disc.q, row.e[0], row.e[7]);
		row.mark_to = std::clamp(disc.cx + disc.q + 1, row.mark_from, row.e[7]);
	}
}

/*
 * Tells whether d lies beyond the edge by the zone rule: outside is not
 * d <= 1, rim is g > 0.9, and the ring test |g - 0.5| < 0.05 is split
 * exactly into -0.05 < g - 0.5 and g - 0.5 < 0.05, so that each of the
 * four turns true once along a row.
 */
inline bool
beyond_edge(fb_edge edge, float d)
{
	const float g = sqrtf(d);
	const float from_middle = g - fb_ring_middle;

	switch (edge) {
	case fb_edge_out:
		return !(d <= 1.0f);
	case fb_edge_rim:
		return g > fb_rim_inner;
	case fb_edge_ring_in:
		return from_middle > -fb_ring_half_width;
	default:
		return !(from_middle < fb_ring_half_width);
	}
}

/*
 * Returns the largest d short of the edge, so that a pixel lies beyond
 * it exactly when its d is greater. That d lies a few units in the last
 * place from the exact value, and is walked to from there.
 */
inline float
edge_threshold(fb_edge edge)
{
	const float lo = fb_ring_middle - fb_ring_half_width;
	const float hi = fb_ring_middle + fb_ring_half_width;
	const float exact[4] = {1.0f, fb_rim_inner * fb_rim_inner, lo * lo, hi * hi};
	float d = exact[edge];

	while (beyond_edge(edge, d))
		d = nextafterf(d, 0.0f);
	while (!beyond_edge(edge, nextafterf(d, 2.0f)))
		d = nextafterf(d, 2.0f);
	return d;
}

/*
 * Returns the first column offset from 0 on whose d, in a row of
 * squared term row_sq, is greater than t, or radius + 1 for none. In
 * exact arithmetic it is the first k past rf * sqrt(t - row_sq), and
 * rounding puts it there or a step away, so a walk from that guess
 * nearly always ends after two tests; one that runs out bisects. Each d
 * is computed as a pixel's is, so that the span ends are the pixels'.
 */
inline int64_t
find_edge(float t, int radius, float rf, float row_sq)
{
	const int64_t end = int64_t{radius} + 1;
	const auto beyond = [&](int64_t k) {
		if (k == end)
			return true;
		const float col = static_cast<float>(k) / rf;
		const float col_sq = col * col;
		const float d = col_sq + row_sq;
		return d > t;
	};
	const float room = t - row_sq;
	const float x = room > 0.0f ? rf * sqrtf(room) : -1.0f;
	const int64_t guess = x < static_cast<float>(end) ? static_cast<int64_t>(x + 1.0f) : end;
	int64_t lo = 0, hi = guess;	/* The edge lies in [lo, hi], and hi is beyond it. */

	if (beyond(guess)) {
		for (int i = 0; i < fb_edge_walk; i++, hi--)
			if (hi == 0 || !beyond(hi - 1))
				return hi;
	} else {
		for (lo = guess + 1; lo <= guess + fb_edge_walk; lo++)
			if (beyond(lo))
				return lo;
		hi = end;
	}
	while (lo < hi) {
		const int64_t mid = lo + (hi - lo) / 2;
		if (beyond(mid))
			hi = mid;
		else
			lo = mid + 1;
	}
	return hi;
}

/*
 * Returns the mark that the label asks for, the one place where the
 * label is read: the spin frames' empty label has none, "Heads" the
 * rising lines and any other label the falling ones.
 */
inline fb_mark
mark_of(const char *label)
{
	if (label[0] == '\0')
		return fb_no_mark;
	return strcmp(label, fb_rising_label) == 0 ? fb_rising_mark : fb_falling_mark;
}

/* Makes the coin of radius centred on (cx, cy), its columns cut to x0 to x1. */
inline fb_disc
make_disc(int64_t cx, int64_t cy, int radius, fb_mark mark, int64_t x0, int64_t x1)
{
	fb_disc disc = {cx, cy, radius, static_cast<float>(radius), {}, x0, x1,
	    radius / fb_mark_quarter, mark != fb_no_mark, mark == fb_rising_mark};

	for (int edge = fb_edge_out; edge <= fb_edge_ring_out; edge++)
		disc.threshold[edge] = edge_threshold(static_cast<fb_edge>(edge));
	return disc;
}

/*
 * Finds the span ends of the row j rows from the centre. Each side is
 * face up to offset s0, ring up to s1, face up to r and rim up to a,
 * each end excluded; the ends are the columns where the spans begin,
 * cut to the visible ones. The centre column goes to the right side's
 * first span when the middle one is empty, so that the spans never
 * overlap.
 */
inline void
find_spans(const fb_disc &disc, int64_t j, fb_row &row)
{
	if (disc.radius == 0) {
		/* The centre's d is 0 / 0, which is outside: a rim span one pixel wide holds the mark. */
		row.e[0] = disc.cx;
		std::fill(row.e + 1, row.e + 8, disc.cx + 1);
		return;
	}
	const float jf = static_cast<float>(j);
	const float rj = jf / disc.rf;
	const float row_sq = rj * rj;
	int64_t turn[4];	/* Each edge's first column offset beyond it is held by fb_edge. */
	for (int i = 0; i < 4; i++)
		turn[i] = find_edge(disc.threshold[i], disc.radius, disc.rf, row_sq);

	const int64_t a = turn[fb_edge_out];
	const int64_t r = std::min(turn[fb_edge_rim], a);
	const int64_t s0 = std::min(turn[fb_edge_ring_in], r);
	const int64_t s1 = std::min(std::max(turn[fb_edge_ring_out], s0), r);
	const int64_t cx = disc.cx;
	const auto left = [cx](int64_t offset) { return cx - std::max<int64_t>(offset, 1) + 1; };
	const int64_t e[8] = {left(a), left(r), left(s1), left(s0),
	    cx + s0, cx + s1, cx + r, cx + a};
	for (int s = 0; s < 8; s++)
		row.e[s] = std::clamp(e[s], disc.x0, disc.x1 + 1);
}

/* Works out row y of the coin: its span ends, and the mark's columns over them. */
inline void
work_out_row(const fb_disc &disc, int64_t y, fb_row &row)
{
	find_spans(disc, std::abs(y - disc.cy), row);
	place_mark(disc, y - disc.cy, row);
}

}  // namespace

#endif
