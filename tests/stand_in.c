/*
 * stand_in.c: a preloaded library that puts test doubles in place of
 * what tossup's tests must control: the clock and the sleeps.
 *
 *   STANDIN_TIME=N         time() returns N, so the toss is known.
 *   STANDIN_SLEEP_LOG=F    every usleep and sleep is appended to F as
 *                          "usleep N" or "sleep N" and returns at once.
 *   STANDIN_HOLD=F         with the log: a sleep of a second or more (a
 *                          final hold) waits until F exists, so a test
 *                          can look at the final frame and then let go.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define HOLD_POLL_NS 5000000L
#define HOLD_LIMIT_POLLS 6000 /* 30 s: never hang a test run for good */

/* Writes bypass stdio and any open() that this library replaces. */
static void
append_line(const char *path, const char *line)
{
	int saved = errno;
	int fd = (int)syscall(SYS_openat, AT_FDCWD, path,
	    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

	if (fd >= 0) {
		if (write(fd, line, strlen(line)) < 0) {
			/* nothing to be done in a test double */
		}
		close(fd);
	}
	errno = saved;
}

static void
wait_for_release(void)
{
	const char *release = getenv("STANDIN_HOLD");
	struct timespec poll = {0, HOLD_POLL_NS};
	struct stat st;

	if (release == NULL)
		return;
	for (int i = 0; i < HOLD_LIMIT_POLLS && stat(release, &st) != 0; i++)
		syscall(SYS_nanosleep, &poll, NULL);
}

/* Returns 1 when the call was logged and must not sleep. */
static int
log_sleep(const char *what, unsigned long amount, int is_hold)
{
	const char *log = getenv("STANDIN_SLEEP_LOG");
	char line[64];

	if (log == NULL)
		return 0;
	snprintf(line, sizeof line, "%s %lu\n", what, amount);
	append_line(log, line);
	if (is_hold)
		wait_for_release();
	return 1;
}

time_t
time(time_t *out)
{
	const char *fixed = getenv("STANDIN_TIME");
	time_t now;

	if (fixed != NULL)
		now = (time_t)strtoll(fixed, NULL, 10);
	else
		now = (time_t)syscall(SYS_time, NULL);
	if (out != NULL)
		*out = now;
	return now;
}

int
usleep(useconds_t usec)
{
	static int (*real_usleep)(useconds_t);

	if (log_sleep("usleep", usec, usec >= 1000000))
		return 0;
	if (real_usleep == NULL)
		real_usleep = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
	return real_usleep(usec);
}

unsigned int
sleep(unsigned int seconds)
{
	static unsigned int (*real_sleep)(unsigned int);

	if (log_sleep("sleep", seconds, seconds >= 1))
		return 0;
	if (real_sleep == NULL)
		real_sleep = (unsigned int (*)(unsigned int))dlsym(RTLD_NEXT, "sleep");
	return real_sleep(seconds);
}
