/*
 * tossup.h: what the sources of tossup share: the three entry points
 * that main calls, the spin schedule every animation follows, and the
 * coin's colours.
 */
#ifndef TOSSUP_H
#define TOSSUP_H

#include <math.h>

/* Coin palette, as 24-bit RGB. */
constexpr unsigned long coin_face_rgb = 0xFFD700;
constexpr unsigned long coin_rim_rgb = 0xB8860B;  /* also label mark and inscription */
constexpr unsigned long coin_ring_rgb = 0x8B7500;

constexpr int spin_frames = 60;
constexpr double spin_pi = 3.141592653589793;

/*
 * Radius of spin frame k (0 to spin_frames - 1) for a coin whose full
 * radius is full_radius. The sine is taken in double precision and the
 * scaling done in single precision; k * pi is divided by 60 rather than
 * multiplied by a precomputed pi / 60, since that changes the last bit
 * for some k and with it some radii. Each operation is a statement of
 * its own, so that its result is rounded to its type where it is stored
 * (see "Exact arithmetic" in CMakeLists.txt). It is file-local to each source
 * that uses it, so that no object module defines more than its own
 * external function, whatever the optimisation.
 */
static inline int
spin_radius(int k, int full_radius)
{
	const double turned = static_cast<double>(k) * spin_pi;
	const double angle = turned / 60.0;
	const float sine = static_cast<float>(sin(angle));
	const float size = fabsf(sine);
	const float full = static_cast<float>(full_radius);
	const float scaled = size * full;
	const int radius = static_cast<int>(scaled);

	return radius <= 0 ? 1 : radius;
}

/* Returns "Heads" or "Tails"; the label lives as long as the process. */
const char *flip_coin();

/* The views: each plays the whole animation and returns when it is over. */
void run_animation(const char *label);
void run_gui_animation(const char *label);

#endif
