/*
 * frame_timer.c: a preloaded library that times the framebuffer frames
 * as the program draws them (scripts/frame-times.sh), each beside a
 * streaming fill of the same mapping, both cold. It is preloaded ahead
 * of the tests' stand-in device, whose mapping it times, or of nothing,
 * on a real "/dev/fb0".
 *
 *   FRAME_TIMER_OUT=F      every sleep while a framebuffer is mapped ends
 *                          a frame, timed from the last return to the
 *                          program (the first frame from the mmap): its
 *                          clear and drawing. The timer then evicts the
 *                          mapping from the caches, times a streaming
 *                          fill of the whole mapping (bench/fb_fill.h),
 *                          evicts it again and returns at once, so that
 *                          each frame and its fill both meet the mapping
 *                          cold. At munmap F gets one line a frame,
 *                          "FRAME_NS FILL_NS FAULTS": nanoseconds of the
 *                          frame and of its fill, and the page faults the
 *                          process took during the frame.
 *   FRAME_TIMER_PREFAULT=1 the mapping is written once at mmap (its pages
 *                          faulted in), evicted, filled and evicted again
 *                          before the first frame begins, as before each
 *                          later one.
 *   FRAME_TIMER_SLEEP=1    each sleep shorter than a second is slept as
 *                          asked after the fill, and the next frame's fill
 *                          waits as long as that frame did, so that a
 *                          frame and its fill each begin on a core woken
 *                          alike, as the view's frames do.
 *
 * A mapping is a framebuffer's when its descriptor answers
 * FBIOGET_FSCREENINFO. Sleeps while nothing is mapped, and every call
 * without FRAME_TIMER_OUT, go on to the next library as they came.
 *
 * The timer replaces mmap and its 64-bit twin mmap64 side by side, so it
 * is compiled for the plain entry points: without 64-bit file offsets,
 * and so, on a 32-bit machine whose compiler asks for 64-bit time (as
 * Debian 13's armhf does), without 64-bit time, which glibc allows only
 * with them.
 */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <inttypes.h>
#include <linux/fb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "fb_fill.h"

#define FRAMES_MAX 1024

struct frame_time {
	uint64_t frame_ns, fill_ns;
	long faults;
};

/* The framebuffer's mapping, the frames timed on it, where this one began. */
static unsigned char *map_base;
static size_t map_length;
static struct frame_time frames[FRAMES_MAX];
static int nframes, frames_written;
static uint64_t frame_began_ns;
static long frame_began_faults;

static void *
next(const char *name)
{
	return dlsym(RTLD_NEXT, name);
}

static int
timing(void)
{
	return getenv("FRAME_TIMER_OUT") != NULL;
}

static uint64_t
now_ns(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static long
faults_now(void)
{
	struct rusage usage;

	if (getrusage(RUSAGE_SELF, &usage) != 0)
		return 0;
	return usage.ru_minflt + usage.ru_majflt;
}

/* A frame begins: the program has the mapping, cold, from here on. */
static void
begin_frame(void)
{
	frame_began_faults = faults_now();
	frame_began_ns = now_ns();
}

/* The frame that ends now, when one is being timed. */
static int
end_frame(void)
{
	uint64_t end;
	long faults;

	if (map_base == NULL || nframes == FRAMES_MAX)
		return 0;
	end = now_ns();
	faults = faults_now();
	frames[nframes].frame_ns = end - frame_began_ns;
	frames[nframes].faults = faults - frame_began_faults;
	return 1;
}

/* For FRAME_TIMER_SLEEP: a sleep of usec. */
static void
nap(unsigned long usec)
{
	const struct timespec pause = {(time_t)(usec / 1000000), (long)(usec % 1000000) * 1000};

	if (usec != 0 && getenv("FRAME_TIMER_SLEEP") != NULL)
		nanosleep(&pause, NULL);
}

/*
 * The frame's fill beside it, both cold. The fill waits as the frame
 * did before it: the frame that ends here began after the sleep before
 * it (none for the first).
 */
static void
time_fill(int hold, unsigned long usec)
{
	static unsigned long slept;
	uint64_t t0, t1;

	fb_evict(map_base, map_length);
	nap(slept);
	t0 = now_ns();
	fb_fill_streaming(map_base, map_length);
	t1 = now_ns();
	fb_evict(map_base, map_length);
	frames[nframes++].fill_ns = t1 - t0;
	slept = hold ? 0 : usec;
	nap(slept);
}

/*
 * The mapping begins to be timed. The first writing leaves up to a
 * cache's worth of its lines dirty (the kernel clears each new page
 * with ordinary stores), and the first frame after their flush ran up
 * to a third slower than the later ones on a large mapping; with
 * FRAME_TIMER_PREFAULT a fill and a flush then leave the mapping as each
 * later frame meets it. The clock is read once first: its first reading
 * faults in the kernel's page of it, which is no part of a frame.
 */
static void
begin_mapping(void *map, size_t length)
{
	map_base = map;
	map_length = length;
	(void)now_ns();
	if (getenv("FRAME_TIMER_PREFAULT") != NULL) {
		memset(map_base, 0, map_length);
		fb_evict(map_base, map_length);
		fb_fill_streaming(map_base, map_length);
		fb_evict(map_base, map_length);
	}
	begin_frame();
}

/* The frames' lines, once the mapping goes or the process ends. */
static void
write_frames(void)
{
	FILE *out;

	if (nframes == 0 || (out = fopen(getenv("FRAME_TIMER_OUT"),
	    frames_written ? "a" : "w")) == NULL)
		return;
	for (int i = 0; i < nframes; i++)
		fprintf(out, "%" PRIu64 " %" PRIu64 " %ld\n",
		    frames[i].frame_ns, frames[i].fill_ns, frames[i].faults);
	fclose(out);
	frames_written = 1;
	nframes = 0;
}

/* A fresh mapping is timed when it is a framebuffer's and none is yet. */
static void *
mapped(void *map, size_t length, int fd)
{
	const int saved = errno;
	struct fb_fix_screeninfo fix;

	if (map != MAP_FAILED && map_base == NULL && fd >= 0 && timing() &&
	    ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0)
		begin_mapping(map, length);
	errno = saved;
	return map;
}

/*
 * A sleep while the framebuffer is mapped ends the frame: the frame is
 * timed first, its fill after, and the call never sleeps but as
 * FRAME_TIMER_SLEEP asks, before the next frame begins. Returns whether
 * it did so.
 */
static int
frame_ends(unsigned long usec, int is_hold)
{
	if (!end_frame())
		return 0;
	time_fill(is_hold, usec);
	begin_frame();
	return 1;
}

void *
mmap(void *hint, size_t length, int prot, int flags, int fd, off_t offset)
{
	static void *(*real)(void *, size_t, int, int, int, off_t);

	if (real == NULL && (real = next("mmap")) == NULL) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return mapped(real(hint, length, prot, flags, fd, offset), length, fd);
}

void *
mmap64(void *hint, size_t length, int prot, int flags, int fd, off64_t offset)
{
	static void *(*real)(void *, size_t, int, int, int, off64_t);

	if (real == NULL && (real = next("mmap64")) == NULL) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return mapped(real(hint, length, prot, flags, fd, offset), length, fd);
}

int
munmap(void *addr, size_t length)
{
	static int (*real)(void *, size_t);

	if (map_base != NULL && addr == map_base) {
		write_frames();
		map_base = NULL;
	}
	if (real == NULL && (real = next("munmap")) == NULL) {
		errno = ENOSYS;
		return -1;
	}
	return real(addr, length);
}

__attribute__((destructor)) static void
write_at_exit(void)
{
	write_frames();
}

int
usleep(useconds_t usec)
{
	static int (*real)(useconds_t);

	if (frame_ends(usec, usec >= 1000000))
		return 0;
	if (real == NULL && (real = next("usleep")) == NULL)
		return -1;
	return real(usec);
}

unsigned int
sleep(unsigned int seconds)
{
	static unsigned int (*real)(unsigned int);

	if (frame_ends(1000000UL * seconds, seconds >= 1))
		return 0;
	if (real == NULL && (real = next("sleep")) == NULL)
		return seconds;
	return real(seconds);
}
