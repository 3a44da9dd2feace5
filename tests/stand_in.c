/*
 * stand_in.c: a preloaded library that puts test doubles in place of
 * what tossup's tests must control: the clock, the sleeps and the
 * framebuffer device.
 *
 *   STANDIN_TIME=N         time() returns N, so the toss is known.
 *   STANDIN_SLEEP_LOG=F    every usleep and sleep is appended to F as
 *                          "usleep N" or "sleep N" and returns at once.
 *   STANDIN_HOLD=F         with the log: a sleep of a second or more (a
 *                          final hold) waits until F exists, so a test
 *                          can look at the final frame and then let go.
 *   STANDIN_HOLD_AT=N      with STANDIN_HOLD: the N-th sleep (from 1)
 *                          waits likewise, to look at a spin frame.
 *   STANDIN_LATE_HANGUP=1  a poll that finds a descriptor writable
 *                          reports it writable and nothing else, as if
 *                          the peer hung up just after poll answered:
 *                          the write that follows then meets the
 *                          closed connection.
 *
 * The framebuffer "/dev/fb0", missing unless a test asks for a device,
 * so that no test reaches the machine's own screen:
 *
 *   STANDIN_FB=MODE        absent       open fails with ENOENT (also
 *                                       when STANDIN_FB is not set)
 *                          denied       open fails with EACCES
 *                          reopen_fails the first open works, every
 *                                       later one fails with EBUSY
 *                          not_fb       both queries fail with ENOTTY
 *                          no_var       FBIOGET_VSCREENINFO fails, EINVAL
 *                          no_map       mmap fails with ENOMEM
 *                          ok           a working device
 *                          real         the system's own device, for
 *                                       a guest under QEMU alone
 *   STANDIN_FB_XRES, STANDIN_FB_YRES       visible size (default 64x48)
 *   STANDIN_FB_YRES_VIRTUAL                virtual height (default yres)
 *   STANDIN_FB_BPP                         depth (default 32)
 *   STANDIN_FB_LINE                        line length in bytes
 *                                          (default xres * bpp / 8)
 *   STANDIN_FB_REPORT=F    what the program did with the device, one
 *                          event a line (below).
 *   STANDIN_FB_FRAMES=F    the whole mapping, appended raw at every
 *                          sleep while it is mapped.
 *   STANDIN_FB_LAST=F      the whole mapping as it is at munmap.
 *   STANDIN_FB_WATCH=F     while the mapping exists, a second thread
 *                          reads the pixel at the screen's centre over
 *                          and over, as a display scanning the memory
 *                          would; at munmap F gets one line
 *                          "watch reads=N shown=S black=B overlapped=O":
 *                          S reads from the first that was not black
 *                          on, B of them black, and O the frames during
 *                          whose writing (from the mapping or a sleep's
 *                          return to the next sleep) a read was made.
 *                          So that reads and frames overlap on one core
 *                          too, the page after the centre's is made
 *                          read-only for each frame: the program's
 *                          first store there stops it until the watcher
 *                          has read the centre twice more. 16 and 32
 *                          bits per pixel only.
 *   STANDIN_FB_RANGE=F     at mmap, F gets the mapping's addresses as
 *                          one line "begin=0xB end=0xE mark=0xM", E
 *                          excluded; the stand-in counts up the byte
 *                          at M (a load and a store) once when it has
 *                          mapped and once when it unmaps, so that a
 *                          trace of the program's memory accesses
 *                          shows when the mapping lived.
 *
 * Report lines, words separated by single spaces:
 *   open flags=F fd=N                  a descriptor was handed out
 *   open flags=F errno=E               an open of the device was refused
 *   close fd=N count=C                 C-th close of that descriptor
 *   ioctl fix|var|other fd=N result=R
 *   mmap hint=H len=L prot=P flags=F fd=N off=O expected=E result=ok|errno=E
 *                                      (E: yres_virtual * line_length, 64 bits)
 *   frame N sleep=usleep|sleep amount=A hash=H nonzero=Z guard=intact|broken
 *   munmap len=L match=yes|no guard=intact|broken
 *   end opens=N unclosed=U reclosed=R maps=M unmaps=V frames=N guard=G
 * where a hash is the 64-bit FNV-1a of the mapped bytes, in hex.
 *
 * The mapping is anonymous memory of the length asked for, fenced on
 * both sides by a page of a fill pattern and beyond that a page that
 * cannot be touched; the pattern is checked at every frame and at
 * munmap. The stand-in writes through raw system calls, so its own
 * files never pass through the functions it replaces.
 *
 * A program built with 64-bit file offsets or, on a 32-bit machine, with
 * 64-bit time calls the 64-bit twins of some entry points instead:
 * open64, mmap64, __time64, __ioctl_time64. The stand-in replaces each
 * plain entry point and its twin side by side, so it is compiled for the
 * plain ones, where the headers declare every one by its own name.
 */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <linux/fb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define HOLD_POLL_NS 5000000L
#define HOLD_LIMIT_POLLS 6000 /* 30 s: never hang a test run for good */

#define FB_PATH "/dev/fb0"
#define FB_MAX_HANDLES 16
#define FB_MAX_MAP (512ULL << 20) /* a larger request is refused, ENOMEM */
#define GUARD_BYTE 0xA5
#define WATCH_POLL_NS 1000000L
#define WATCH_LIMIT_POLLS 30000 /* 30 s for the watcher to read, at most */

enum fb_mode { FB_REAL, FB_ABSENT, FB_DENIED, FB_REOPEN_FAILS, FB_NOT_FB,
	FB_NO_VAR, FB_NO_MAP, FB_OK };

struct fb_handle {
	int fd;
	int closes;
};

static struct fb_handle handles[FB_MAX_HANDLES];
static int nhandles;
static int nopens_tried;

/* The mapping served, inside a fenced region. */
static unsigned char *map_base;
static size_t map_length;
static unsigned char *region;
static size_t region_length;
static size_t page;
static int nmaps, nunmaps, nframes;
static int guard_broken;

/* Loaded (and counted) when the mapping begins and ends, for STANDIN_FB_RANGE. */
static volatile unsigned char range_mark;

/* The centre pixel's watcher. */
static pthread_t watcher;
static int watching, watch_stop;
static const unsigned char *watch_pixel;
static unsigned watch_bytes;
static unsigned long watch_reads;	/* atomic: the trap waits on it */
static unsigned long long watch_shown, watch_black;
/* The read-only page after the centre's, or NULL; the handler it replaced. */
static unsigned char *watch_trap;
static struct sigaction before_trap;
/*
 * Odd while the program writes a frame, even between frames. A read of
 * the centre that finds the same odd count before and after it was made
 * while that frame was being written; watch_read_in holds the count of
 * the last such read, and watch_overlapped the frames that had one.
 */
static unsigned long frame_phase, watch_read_in;
static unsigned long long watch_overlapped;

/* Writes bypass stdio and any open() that this library replaces. */
static void
append_bytes(const char *path, const void *bytes, size_t n, int truncate)
{
	int saved = errno;
	int fd = (int)syscall(SYS_openat, AT_FDCWD, path,
	    O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0644);
	const unsigned char *p = bytes;

	if (fd >= 0) {
		while (n > 0) {
			ssize_t w = syscall(SYS_write, fd, p, n);
			if (w <= 0)
				break;
			p += w;
			n -= (size_t)w;
		}
		syscall(SYS_close, fd);
	}
	errno = saved;
}

static void
append_line(const char *path, const char *line)
{
	append_bytes(path, line, strlen(line), 0);
}

static void
report(const char *fmt, ...)
{
	const char *path = getenv("STANDIN_FB_REPORT");
	char line[256];
	va_list ap;

	if (path == NULL)
		return;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	append_line(path, line);
}

static enum fb_mode
fb_mode(void)
{
	static const struct { const char *name; enum fb_mode mode; } modes[] = {
		{"absent", FB_ABSENT}, {"denied", FB_DENIED},
		{"reopen_fails", FB_REOPEN_FAILS}, {"not_fb", FB_NOT_FB},
		{"no_var", FB_NO_VAR}, {"no_map", FB_NO_MAP}, {"ok", FB_OK},
		{"real", FB_REAL},
	};
	const char *s = getenv("STANDIN_FB");

	if (s == NULL)
		return FB_ABSENT;
	for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++)
		if (strcmp(s, modes[i].name) == 0)
			return modes[i].mode;
	return FB_ABSENT;
}

static uint32_t
env_u32(const char *name, uint32_t fallback)
{
	const char *s = getenv(name);

	return s == NULL ? fallback : (uint32_t)strtoull(s, NULL, 0);
}

struct geometry {
	uint32_t xres, yres, yres_virtual, bpp, line;
};

static struct geometry
fb_geometry(void)
{
	struct geometry g;

	g.xres = env_u32("STANDIN_FB_XRES", 64);
	g.yres = env_u32("STANDIN_FB_YRES", 48);
	g.yres_virtual = env_u32("STANDIN_FB_YRES_VIRTUAL", g.yres);
	g.bpp = env_u32("STANDIN_FB_BPP", 32);
	g.line = env_u32("STANDIN_FB_LINE", (uint32_t)((uint64_t)g.xres * g.bpp / 8));
	return g;
}

static struct fb_handle *
find_handle(int fd, int open_only)
{
	for (int i = nhandles - 1; i >= 0; i--)
		if (handles[i].fd == fd && (!open_only || handles[i].closes == 0))
			return &handles[i];
	return NULL;
}

/* Hands out a descriptor of /dev/null for the device, or refuses. */
static int
open_fb(int flags)
{
	enum fb_mode mode = fb_mode();
	int err = 0;
	int fd;

	nopens_tried++;
	if (mode == FB_ABSENT)
		err = ENOENT;
	else if (mode == FB_DENIED)
		err = EACCES;
	else if (mode == FB_REOPEN_FAILS && nopens_tried > 1)
		err = EBUSY;
	if (err == 0 && nhandles == FB_MAX_HANDLES)
		err = EMFILE;
	if (err != 0) {
		report("open flags=%d errno=%d\n", flags, err);
		errno = err;
		return -1;
	}
	fd = (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
	if (fd < 0)
		return -1;
	handles[nhandles].fd = fd;
	handles[nhandles].closes = 0;
	nhandles++;
	report("open flags=%d fd=%d\n", flags, fd);
	return fd;
}

static int
real_openat(int dirfd, const char *path, int flags, mode_t mode)
{
	static int (*real)(int, const char *, int, ...);
	static int resolving;

	if (real == NULL && !resolving) {
		resolving = 1;
		real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
		resolving = 0;
	}
	if (real == NULL)
		return (int)syscall(SYS_openat, dirfd, path, flags, mode);
	return real(dirfd, path, flags, mode);
}

static mode_t
mode_arg(int flags, va_list ap)
{
	return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

static int
open_any(int dirfd, const char *path, int flags, mode_t mode)
{
	if (path != NULL && strcmp(path, FB_PATH) == 0 && fb_mode() != FB_REAL)
		return open_fb(flags);
	return real_openat(dirfd, path, flags, mode);
}

/*
 * The body of each variadic open: va_start belongs in the variadic
 * function itself, so the shared part is a macro rather than a call.
 */
#define OPEN_WITH_MODE(dirfd) \
	va_list ap; \
	va_start(ap, flags); \
	const mode_t mode = mode_arg(flags, ap); \
	va_end(ap); \
	return open_any((dirfd), path, flags, mode)

int
open(const char *path, int flags, ...)
{
	OPEN_WITH_MODE(AT_FDCWD);
}

int
open64(const char *path, int flags, ...)
{
	OPEN_WITH_MODE(AT_FDCWD);
}

int
openat(int dirfd, const char *path, int flags, ...)
{
	OPEN_WITH_MODE(dirfd);
}

int
openat64(int dirfd, const char *path, int flags, ...)
{
	OPEN_WITH_MODE(dirfd);
}

int
__open_2(const char *path, int flags)
{
	return open_any(AT_FDCWD, path, flags, 0);
}

int
__open64_2(const char *path, int flags)
{
	return open_any(AT_FDCWD, path, flags, 0);
}

int
__openat_2(int dirfd, const char *path, int flags)
{
	return open_any(dirfd, path, flags, 0);
}

int
close(int fd)
{
	struct fb_handle *h = find_handle(fd, 1);

	/* A second close of a handed-out descriptor finds its number free. */
	if (h == NULL && (h = find_handle(fd, 0)) != NULL &&
	    syscall(SYS_fcntl, fd, F_GETFD) >= 0)
		h = NULL;
	if (h != NULL) {
		h->closes++;
		report("close fd=%d count=%d\n", fd, h->closes);
	}
	return (int)syscall(SYS_close, fd);
}

typedef int ioctl_fn(int, unsigned long, ...);

/* Answers the two queries on a handed-out descriptor. */
static int
ioctl_fb(int fd, unsigned long request, void *arg)
{
	enum fb_mode mode = fb_mode();
	struct geometry g = fb_geometry();

	if (request == FBIOGET_FSCREENINFO) {
		struct fb_fix_screeninfo *fix = arg;

		if (mode == FB_NOT_FB) {
			report("ioctl fix fd=%d result=-1\n", fd);
			errno = ENOTTY;
			return -1;
		}
		memset(fix, 0, sizeof *fix);
		memcpy(fix->id, "stand-in", 8);
		fix->smem_len = (uint32_t)((uint64_t)g.yres_virtual * g.line);
		fix->type = FB_TYPE_PACKED_PIXELS;
		fix->visual = FB_VISUAL_TRUECOLOR;
		fix->line_length = g.line;
		report("ioctl fix fd=%d result=0\n", fd);
		return 0;
	}
	if (request == FBIOGET_VSCREENINFO) {
		struct fb_var_screeninfo *var = arg;

		if (mode == FB_NOT_FB || mode == FB_NO_VAR) {
			report("ioctl var fd=%d result=-1\n", fd);
			errno = mode == FB_NOT_FB ? ENOTTY : EINVAL;
			return -1;
		}
		memset(var, 0, sizeof *var);
		var->xres = var->xres_virtual = g.xres;
		var->yres = g.yres;
		var->yres_virtual = g.yres_virtual;
		var->bits_per_pixel = g.bpp;
		if (g.bpp == 16) {
			var->red.offset = 11, var->red.length = 5;
			var->green.offset = 5, var->green.length = 6;
			var->blue.length = 5;
		} else {
			var->red.offset = 16, var->red.length = 8;
			var->green.offset = 8, var->green.length = 8;
			var->blue.length = 8;
		}
		report("ioctl var fd=%d result=0\n", fd);
		return 0;
	}
	report("ioctl other fd=%d result=-1\n", fd);
	errno = ENOTTY;
	return -1;
}

/* Every other descriptor goes to the C library's entry point of that name. */
static int
ioctl_any(ioctl_fn **real, const char *name, int fd, unsigned long request, void *arg)
{
	if (find_handle(fd, 1) != NULL)
		return ioctl_fb(fd, request, arg);
	if (*real == NULL)
		*real = (ioctl_fn *)dlsym(RTLD_NEXT, name);
	if (*real == NULL)
		return (int)syscall(SYS_ioctl, fd, request, arg);
	return (*real)(fd, request, arg);
}

/* The one argument of the two queries, a pointer; va_start needs the caller. */
#define IOCTL_ARG(arg) \
	va_list ap; \
	va_start(ap, request); \
	void *const arg = va_arg(ap, void *); \
	va_end(ap)

int
ioctl(int fd, unsigned long request, ...)
{
	static ioctl_fn *real;
	IOCTL_ARG(arg);

	return ioctl_any(&real, "ioctl", fd, request, arg);
}

#if __TIMESIZE == 32
int
__ioctl_time64(int fd, unsigned long request, ...)
{
	static ioctl_fn *real;
	IOCTL_ARG(arg);

	return ioctl_any(&real, "__ioctl_time64", fd, request, arg);
}
#endif

static int
guard_intact(void)
{
	const unsigned char *front = region + page;
	const unsigned char *back = map_base + map_length;
	const unsigned char *end = region + region_length - page;

	for (const unsigned char *p = front; p < map_base; p++)
		if (*p != GUARD_BYTE)
			return 0;
	for (const unsigned char *p = back; p < end; p++)
		if (*p != GUARD_BYTE)
			return 0;
	return 1;
}

/*
 * Reads the centre pixel until told to stop, and once more after that,
 * so that even a thread that a busy machine kept from running during
 * the frames reads the last of them.
 */
static void *
watch_centre(void *unused)
{
	int stop;

	(void)unused;
	do {
		stop = __atomic_load_n(&watch_stop, __ATOMIC_ACQUIRE);
		const unsigned long before = __atomic_load_n(&frame_phase, __ATOMIC_ACQUIRE);
		unsigned long pixel = watch_bytes == 4 ?
		    __atomic_load_n((const uint32_t *)watch_pixel, __ATOMIC_RELAXED) :
		    __atomic_load_n((const uint16_t *)watch_pixel, __ATOMIC_RELAXED);

		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (before % 2 == 1 && __atomic_load_n(&frame_phase, __ATOMIC_RELAXED) == before)
			__atomic_store_n(&watch_read_in, before, __ATOMIC_RELEASE);
		__atomic_store_n(&watch_reads, watch_reads + 1, __ATOMIC_RELEASE);
		if (pixel != 0 || watch_shown != 0) {
			watch_shown++;
			watch_black += pixel == 0;
		}
	} while (!stop);
	return NULL;
}

/*
 * The program's first store into the trap page in a frame: it has
 * written the centre, and waits there until the watcher has read it
 * twice more, so that at least one read begins after the store came.
 * Any other fault is the program's own, and is handed back to the
 * handler before the trap's, to end the program as it would have.
 */
static void
trap_hit(int signal, siginfo_t *info, void *context)
{
	const unsigned char *at = info->si_addr;
	const struct timespec poll = {0, WATCH_POLL_NS};
	const unsigned long seen = __atomic_load_n(&watch_reads, __ATOMIC_ACQUIRE);

	(void)signal;
	(void)context;
	if (watch_trap == NULL || at < watch_trap || at >= watch_trap + page) {
		sigaction(SIGSEGV, &before_trap, NULL);
		return;
	}
	for (int i = 0; i < WATCH_LIMIT_POLLS &&
	    __atomic_load_n(&watch_reads, __ATOMIC_ACQUIRE) < seen + 2; i++)
		nanosleep(&poll, NULL);
	syscall(SYS_mprotect, watch_trap, page, PROT_READ | PROT_WRITE);
}

/* Makes the trap page read-only for the frame that begins. */
static void
arm_trap(void)
{
	if (watch_trap != NULL)
		syscall(SYS_mprotect, watch_trap, page, PROT_READ);
}

/* The page after the centre pixel's, when the mapping holds it. */
static void
set_trap(uint64_t centre, unsigned bytes)
{
	const uint64_t after = (centre + bytes + page - 1) / page * page;
	struct sigaction trap;

	watch_trap = NULL;
	if (after >= map_length)
		return;
	memset(&trap, 0, sizeof trap);
	trap.sa_sigaction = trap_hit;
	trap.sa_flags = SA_SIGINFO;
	sigemptyset(&trap.sa_mask);
	if (sigaction(SIGSEGV, &trap, &before_trap) == 0)
		watch_trap = map_base + after;
}

/* Puts the program's own handler back, and the page as it was. */
static void
clear_trap(void)
{
	if (watch_trap == NULL)
		return;
	syscall(SYS_mprotect, watch_trap, page, PROT_READ | PROT_WRITE);
	sigaction(SIGSEGV, &before_trap, NULL);
	watch_trap = NULL;
}

/* Starts the watcher on a fresh mapping of the geometry, when asked for. */
static void
start_watch(struct geometry g)
{
	uint64_t at = (uint64_t)(g.yres / 2) * g.line + (uint64_t)(g.xres / 2) * (g.bpp / 8);

	if (getenv("STANDIN_FB_WATCH") == NULL || (g.bpp != 32 && g.bpp != 16) ||
	    at + g.bpp / 8 > map_length)
		return;
	watch_pixel = map_base + at;
	watch_bytes = g.bpp / 8;
	watch_stop = 0;
	watch_reads = watch_shown = watch_black = watch_overlapped = 0;
	watch_read_in = 0;
	__atomic_store_n(&frame_phase, 1, __ATOMIC_SEQ_CST);	/* the first frame begins */
	watching = pthread_create(&watcher, NULL, watch_centre, NULL) == 0;
	if (watching) {
		set_trap(at, watch_bytes);
		arm_trap();
	}
}

/* At a sleep: the frame is written, and counted when the watcher read during it. */
static void
watch_frame_written(void)
{
	const unsigned long phase = __atomic_load_n(&frame_phase, __ATOMIC_SEQ_CST);

	if (!watching || phase % 2 == 0)
		return;
	if (__atomic_load_n(&watch_read_in, __ATOMIC_ACQUIRE) == phase)
		watch_overlapped++;
	__atomic_store_n(&frame_phase, phase + 1, __ATOMIC_SEQ_CST);
}

/* At a sleep's return: the program writes its next frame. */
static void
watch_frame_begins(void)
{
	const unsigned long phase = __atomic_load_n(&frame_phase, __ATOMIC_SEQ_CST);

	if (watching && phase % 2 == 0) {
		arm_trap();
		__atomic_store_n(&frame_phase, phase + 1, __ATOMIC_SEQ_CST);
	}
}

static void
stop_watch(void)
{
	char line[128];

	if (!watching)
		return;
	clear_trap();
	__atomic_store_n(&watch_stop, 1, __ATOMIC_RELEASE);
	pthread_join(watcher, NULL);
	watching = 0;
	snprintf(line, sizeof line, "watch reads=%lu shown=%llu black=%llu overlapped=%llu\n",
	    watch_reads, watch_shown, watch_black, watch_overlapped);
	append_bytes(getenv("STANDIN_FB_WATCH"), line, strlen(line), 1);
}

typedef void *mmap_fn(void *, size_t, int, int, int, off_t);
typedef void *mmap64_fn(void *, size_t, int, int, int, off64_t);

static mmap_fn *
next_mmap(void)
{
	static mmap_fn *real;

	if (real == NULL)
		real = (mmap_fn *)dlsym(RTLD_NEXT, "mmap");
	return real;
}

/*
 * Maps the fenced region for a mapping of length bytes: a page of the
 * pattern, the mapping to its page's end with the pattern after it, a
 * page of the pattern, and a page that cannot be touched on either
 * side. Returns 0, or the errno of a failure.
 */
static int
map_fenced(size_t length)
{
	size_t body = (length + page - 1) / page * page;
	mmap_fn *real = next_mmap();
	void *r = MAP_FAILED;

	region_length = body + 4 * page;
	/* The C library knows how this machine's kernel takes an mmap. */
	if (real != NULL)
		r = real(NULL, region_length, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (r == MAP_FAILED)
		return ENOMEM;
	region = r;
	syscall(SYS_mprotect, region, page, PROT_NONE);
	syscall(SYS_mprotect, region + region_length - page, page, PROT_NONE);
	memset(region + page, GUARD_BYTE, page);
	map_base = region + 2 * page;
	map_length = length;
	memset(map_base + length, GUARD_BYTE, region_length - page - (2 * page + length));
	return 0;
}

/* Tells STANDIN_FB_RANGE's file where the mapping lies, and marks that it lives. */
static void
report_range(void)
{
	char line[96];

	if (getenv("STANDIN_FB_RANGE") == NULL)
		return;
	snprintf(line, sizeof line, "begin=%#" PRIxPTR " end=%#" PRIxPTR " mark=%#" PRIxPTR "\n",
	    (uintptr_t)map_base, (uintptr_t)(map_base + map_length), (uintptr_t)&range_mark);
	append_bytes(getenv("STANDIN_FB_RANGE"), line, strlen(line), 1);
	range_mark++;
}

static void *
map_fb(void *hint, size_t length, int prot, int flags, int fd, long long offset)
{
	enum fb_mode mode = fb_mode();
	struct geometry g = fb_geometry();
	uint64_t expected = (uint64_t)g.yres_virtual * g.line;
	int err = 0;

	if (page == 0)
		page = (size_t)sysconf(_SC_PAGESIZE);
	if (mode == FB_NO_MAP || length > FB_MAX_MAP)
		err = ENOMEM;
	else if (length == 0)
		err = EINVAL;
	else if (map_base != NULL)
		err = EBUSY;
	else
		err = map_fenced(length);
	if (err == 0) {
		nmaps++;
		start_watch(g);
		report_range();
	}
	report("mmap hint=%" PRIuPTR " len=%zu prot=%d flags=%d fd=%d off=%lld"
	    " expected=%" PRIu64 " result=%s%.0d\n", (uintptr_t)hint, length, prot,
	    flags, fd, offset, expected, err == 0 ? "ok" : "errno=", err);
	if (err != 0) {
		errno = err;
		return MAP_FAILED;
	}
	return map_base;
}

void *
mmap(void *hint, size_t length, int prot, int flags, int fd, off_t offset)
{
	mmap_fn *real;

	if (find_handle(fd, 1) != NULL)
		return map_fb(hint, length, prot, flags, fd, offset);
	if ((real = next_mmap()) == NULL) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return real(hint, length, prot, flags, fd, offset);
}

void *
mmap64(void *hint, size_t length, int prot, int flags, int fd, off64_t offset)
{
	static mmap64_fn *real;

	if (find_handle(fd, 1) != NULL)
		return map_fb(hint, length, prot, flags, fd, offset);
	if (real == NULL)
		real = (mmap64_fn *)dlsym(RTLD_NEXT, "mmap64");
	if (real == NULL) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return real(hint, length, prot, flags, fd, offset);
}

int
munmap(void *addr, size_t length)
{
	static int (*real)(void *, size_t);
	const char *last;
	int intact;

	if (map_base == NULL || addr != map_base) {
		if (real == NULL)
			real = (int (*)(void *, size_t))dlsym(RTLD_NEXT, "munmap");
		if (real == NULL)
			return (int)syscall(SYS_munmap, addr, length);
		return real(addr, length);
	}
	if (getenv("STANDIN_FB_RANGE") != NULL)
		range_mark++;
	stop_watch();
	intact = guard_intact();
	if (!intact)
		guard_broken = 1;
	last = getenv("STANDIN_FB_LAST");
	if (last != NULL)
		append_bytes(last, map_base, map_length, 1);
	report("munmap len=%zu match=%s guard=%s\n", length,
	    length == map_length ? "yes" : "no", intact ? "intact" : "broken");
	syscall(SYS_munmap, region, region_length);
	map_base = NULL;
	region = NULL;
	nunmaps++;
	return 0;
}

/* One frame is what the mapping holds when the program sleeps on it. */
static void
record_frame(const char *what, unsigned long amount)
{
	const char *frames = getenv("STANDIN_FB_FRAMES");
	uint64_t hash = 0xcbf29ce484222325ULL;
	size_t nonzero = 0;
	int intact;

	if (map_base == NULL)
		return;
	/*
	 * Nobody asked for the frame: leave it unread, so that a run timed
	 * with real sleeps pays nothing for the stand-in's bookkeeping.
	 */
	if (frames == NULL && getenv("STANDIN_FB_REPORT") == NULL) {
		nframes++;
		return;
	}
	for (size_t i = 0; i < map_length; i++) {
		hash = (hash ^ map_base[i]) * 0x100000001b3ULL;
		nonzero += map_base[i] != 0;
	}
	intact = guard_intact();
	if (!intact)
		guard_broken = 1;
	nframes++;
	if (frames != NULL)
		append_bytes(frames, map_base, map_length, 0);
	report("frame %d sleep=%s amount=%lu hash=%016" PRIx64 " nonzero=%zu guard=%s\n",
	    nframes, what, amount, hash, nonzero, intact ? "intact" : "broken");
}

__attribute__((destructor)) static void
report_end(void)
{
	int unclosed = 0, reclosed = 0;

	if (fb_mode() == FB_REAL)
		return;
	for (int i = 0; i < nhandles; i++) {
		unclosed += handles[i].closes == 0;
		reclosed += handles[i].closes > 1;
	}
	if (map_base != NULL && !guard_intact())
		guard_broken = 1;
	report("end opens=%d unclosed=%d reclosed=%d maps=%d unmaps=%d frames=%d guard=%s\n",
	    nhandles, unclosed, reclosed, nmaps, nunmaps, nframes,
	    guard_broken ? "broken" : "intact");
}

static void
wait_for_release(void)
{
	const char *release = getenv("STANDIN_HOLD");
	const struct timespec poll = {0, HOLD_POLL_NS};

	if (release == NULL)
		return;
	for (int i = 0; i < HOLD_LIMIT_POLLS && access(release, F_OK) != 0; i++)
		nanosleep(&poll, NULL);
}

/* Returns 1 when the call was logged and must not sleep. */
static int
log_sleep(const char *what, unsigned long amount, int is_hold)
{
	static unsigned long sleeps;
	const char *log = getenv("STANDIN_SLEEP_LOG");
	const char *hold_at = getenv("STANDIN_HOLD_AT");
	char line[64];

	record_frame(what, amount);
	if (log == NULL)
		return 0;
	snprintf(line, sizeof line, "%s %lu\n", what, amount);
	append_line(log, line);
	sleeps++;
	if (is_hold || (hold_at != NULL && strtoul(hold_at, NULL, 10) == sleeps))
		wait_for_release();
	return 1;
}

int
poll(struct pollfd *fds, nfds_t n, int timeout)
{
	static int (*real_poll)(struct pollfd *, nfds_t, int);
	int ready;

	if (real_poll == NULL)
		real_poll = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
	ready = real_poll(fds, n, timeout);
	if (ready > 0 && getenv("STANDIN_LATE_HANGUP") != NULL)
		for (nfds_t i = 0; i < n; i++)
			if (fds[i].revents & POLLOUT)
				fds[i].revents = POLLOUT;
	return ready;
}

static long long
seconds_now(void)
{
	const char *fixed = getenv("STANDIN_TIME");
	struct timespec now;

	if (fixed != NULL)
		return strtoll(fixed, NULL, 10);
	/* Not every architecture has a time system call; all have this. */
	if (clock_gettime(CLOCK_REALTIME, &now) != 0)
		return -1;
	return now.tv_sec;
}

time_t
time(time_t *out)
{
	const time_t now = (time_t)seconds_now();

	if (out != NULL)
		*out = now;
	return now;
}

#if __TIMESIZE == 32
int64_t
__time64(int64_t *out)
{
	const int64_t now = seconds_now();

	if (out != NULL)
		*out = now;
	return now;
}
#endif

int
usleep(useconds_t usec)
{
	static int (*real_usleep)(useconds_t);

	int r = 0;

	watch_frame_written();
	if (!log_sleep("usleep", usec, usec >= 1000000)) {
		if (real_usleep == NULL)
			real_usleep = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
		r = real_usleep(usec);
	}
	watch_frame_begins();
	return r;
}

unsigned int
sleep(unsigned int seconds)
{
	static unsigned int (*real_sleep)(unsigned int);

	unsigned int r = 0;

	watch_frame_written();
	if (!log_sleep("sleep", seconds, seconds >= 1)) {
		if (real_sleep == NULL)
			real_sleep = (unsigned int (*)(unsigned int))dlsym(RTLD_NEXT, "sleep");
		r = real_sleep(seconds);
	}
	watch_frame_begins();
	return r;
}
