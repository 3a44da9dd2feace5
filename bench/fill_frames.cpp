// fill_frames: the frame timing's A/A program. It plays the framebuffer
// view's frames as tossup -A does (the device opened and queried, the
// frame's code run once before the mapping, 60 frames 50 ms apart and a
// final one held for 2 seconds), but each frame is the timing's own
// streaming fill (fb_fill.h), so that timed as a frame against that
// fill it reads the measure's own spread.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fb_fill.h"
#include "tossup.h"

namespace {

constexpr char fb_path[] = "/dev/fb0";
constexpr useconds_t frame_delay = 50000;
constexpr useconds_t final_hold = 2000000;
constexpr size_t warm_bytes = 4096;	// the memory the fill's code first runs on

// The frames on the mapped device, each a fill of the whole mapping.
void
play_fills(unsigned char *map, size_t length)
{
	for (int frame = 0; frame < spin_frames; frame++) {
		fb_fill_streaming(map, length);
		usleep(frame_delay);
	}
	fb_fill_streaming(map, length);
	usleep(final_hold);
}

// Maps the opened device fd, which the caller closes, and plays the frames.
bool
run_on(int fd)
{
	struct fb_fix_screeninfo fix;
	struct fb_var_screeninfo var;

	if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 ||
	    ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
		perror("fill_frames: querying /dev/fb0");
		return false;
	}
	// The fill runs once before the mapping, as tossup's frame code does:
	// its first run asks the processor which stores it has, which no
	// later frame pays for.
	alignas(warm_bytes) static unsigned char warm[warm_bytes];
	fb_fill_streaming(warm, sizeof warm);
	const size_t length = static_cast<size_t>(uint64_t{var.yres_virtual} * fix.line_length);
	void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		perror("fill_frames: mapping /dev/fb0");
		return false;
	}
	play_fills(static_cast<unsigned char *>(map), length);
	munmap(map, length);
	return true;
}

}  // namespace

int
main()
{
	const int fd = open(fb_path, O_RDWR);
	if (fd < 0) {
		perror("fill_frames: opening /dev/fb0");
		return 1;
	}
	const bool played = run_on(fd);
	close(fd);
	return played ? 0 : 1;
}
