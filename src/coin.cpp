/*
 * coin.cpp: the toss. The generator is seeded from the clock on every
 * call, so the face is a function of the second in which it is tossed.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "tossup.h"

const char *
flip_coin()
{
	srand(static_cast<uint32_t>(time(nullptr)));
	return (rand() & 1) == 0 ? "Heads" : "Tails";
}
