/*
 * toss_clock.c: prints the clock reading whose toss shows the face named
 * on the command line, "Heads" or "Tails", as toss_face.h works it out,
 * for the shell scripts that fix the stand-in's clock (STANDIN_TIME).
 */
#include <stdio.h>
#include <string.h>

#include "toss_face.h"

int
main(int argc, char **argv)
{
	if (argc != 2 || (strcmp(argv[1], "Heads") != 0 && strcmp(argv[1], "Tails") != 0)) {
		fprintf(stderr, "usage: toss_clock Heads|Tails\n");
		return 2;
	}
	printf("%lld\n", toss_clock(argv[1]));
	return 0;
}
