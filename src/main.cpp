/*
 * main.cpp: the entry of tossup. Scans the command line, tosses the
 * coin once and shows the result: as a line on standard output, or
 * through the console or the window animation.
 */
#include <cstdio>
#include <cstring>

#include "tossup.h"

int
main(int argc, char *argv[])
{
	bool animation = false;
	bool window = false;

	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "-A") == 0 || strcmp(argv[i], "--animation") == 0)
			animation = true;
		else if (strcmp(argv[i], "-G") == 0 || strcmp(argv[i], "--gui") == 0)
			window = true;
	}

	const char *label = flip_coin();

	if (window)
		run_gui_animation(label);
	else if (animation)
		run_animation(label);
	else
		printf("%s\n", label);
	return 0;
}
