/*
 * std_fds_only.c: runs a command with no descriptor open but standard
 * input, output and error, so that a tool that reports the descriptors
 * left open at exit (valgrind --track-fds) sees only those the program
 * opened itself, not those that the test harness passed down.
 *
 *   std_fds_only COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	if (argc < 2) {
		fputs("usage: std_fds_only COMMAND [ARG...]\n", stderr);
		return 2;
	}
	closefrom(3);
	execvp(argv[1], argv + 1);
	perror(argv[1]);
	return 127;
}
