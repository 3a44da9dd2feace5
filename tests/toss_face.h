/*
 * toss_face.h: the face that tossup shows for a reading of its clock,
 * worked out as the toss does it (the C library's generator seeded with
 * the second, the low bit of its first number), and a reading that
 * shows a given face. The whole-program tests, the real-kernel check
 * and the benchmark's toss that links only the C library all take the
 * face from here, and the shell scripts through toss_clock.c; it is C,
 * so that the last two are built by the C compiler alone.
 */
#ifndef TOSS_FACE_H
#define TOSS_FACE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Where the search for a clock reading starts: a second of our time. */
static const long long toss_first_clock = 1700000000;

/* The face of a toss whose clock reads second. */
static inline const char *
toss_face(long long second)
{
	srand((uint32_t)second);
	return (rand() & 1) == 0 ? "Heads" : "Tails";
}

/*
 * The first clock reading from toss_first_clock on whose toss shows face,
 * "Heads" or "Tails".
 */
static inline long long
toss_clock(const char *face)
{
	long long second = toss_first_clock;

	while (strcmp(toss_face(second), face) != 0)
		second++;
	return second;
}

#endif
