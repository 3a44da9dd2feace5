/*
 * gui_animation.cpp: the window animation. The coin spins in a 500 by
 * 500 X11 window, and the final face carries the inscription of the
 * toss: "LIBERTY" for heads, "E PLURIBUS UNUM" for tails.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <unistd.h>

#include "tossup.h"

namespace {

constexpr int window_x = 100;
constexpr int window_y = 100;
constexpr int window_size = 500;
constexpr int window_border = 1;
constexpr int full_radius = 100;
constexpr int full_circle = 360 * 64;	/* arc angles are in 64ths of a degree */
constexpr double ring_scale = 0.7;
constexpr int text_baseline = window_size / 2;
constexpr char font_name[] = "fixed";
constexpr char heads_inscription[] = "LIBERTY";
constexpr char tails_inscription[] = "E PLURIBUS UNUM";
constexpr useconds_t frame_delay = 50000;
constexpr unsigned final_hold = 3;

constexpr char no_display_message[] =
    "No DISPLAY environment variable set. Cannot run GUI animation.\n";
constexpr char open_failed_message[] = "Unable to open X display.\n";
constexpr char font_failed_message[] = "Failed to load font 'fixed'\n";

/* Writes a fixed message without its terminating NUL. */
template <size_t N>
void
write_message(const char (&message)[N])
{
	fwrite(message, 1, N - 1, stderr);
}

/*
 * One frame of the window coin: the gold disc with its rim, the inner
 * ring and the inscription, centred in the window. The font is loaded
 * for this frame alone; without it the frame goes without inscription.
 */
void
draw_gui_detailed_coin(Display *display, Window window, GC gc, int radius,
    const char *label)
{
	const int diameter = 2 * radius;
	const int offset = (window_size - diameter) / 2;
	const double ring = static_cast<double>(diameter) * ring_scale;
	const int ring_diameter = static_cast<int>(ring);
	const int ring_offset = (window_size - ring_diameter) / 2;

	XSetForeground(display, gc, coin_face_rgb);
	XFillArc(display, window, gc, offset, offset, diameter, diameter, 0, full_circle);
	XSetForeground(display, gc, coin_rim_rgb);
	XDrawArc(display, window, gc, offset, offset, diameter, diameter, 0, full_circle);
	XSetForeground(display, gc, coin_ring_rgb);
	XDrawArc(display, window, gc, ring_offset, ring_offset, ring_diameter,
	    ring_diameter, 0, full_circle);

	const bool heads = strcmp(label, "Heads") == 0;
	const char *text = heads ? heads_inscription : tails_inscription;
	const int length = heads ? sizeof heads_inscription - 1 : sizeof tails_inscription - 1;

	XFontStruct *font = XLoadQueryFont(display, font_name);
	if (font == nullptr) {
		write_message(font_failed_message);
		return;
	}
	XSetFont(display, gc, font->fid);
	const int text_x = (window_size - XTextWidth(font, text, length)) / 2;
	XSetForeground(display, gc, coin_rim_rgb);
	XDrawString(display, window, gc, text_x, text_baseline, text, length);
	XFreeFont(display, font);
}

}  // namespace

void
run_gui_animation(const char *label)
{
	if (getenv("DISPLAY") == nullptr) {
		write_message(no_display_message);
		return;
	}
	/*
	 * A server that goes away can fail a write before any read has seen
	 * it go. With SIGPIPE ignored that write fails like the read would,
	 * and Xlib's handler reports the lost connection instead of the
	 * signal ending the program without a word.
	 */
	struct sigaction ignore_pipe = {};
	struct sigaction saved_pipe;
	ignore_pipe.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ignore_pipe, &saved_pipe);

	Display *display = XOpenDisplay(nullptr);
	if (display == nullptr) {
		write_message(open_failed_message);
		sigaction(SIGPIPE, &saved_pipe, nullptr);
		return;
	}

	const int screen = DefaultScreen(display);
	const Window window = XCreateSimpleWindow(display, RootWindow(display, screen),
	    window_x, window_y, window_size, window_size, window_border,
	    BlackPixel(display, screen), WhitePixel(display, screen));
	XSelectInput(display, window, ExposureMask | KeyPressMask);
	XMapWindow(display, window);

	XEvent event;
	do
		XNextEvent(display, &event);
	while (event.type != Expose);

	GC gc = XCreateGC(display, window, 0, nullptr);
	for (int k = 0; k < spin_frames; k++) {
		XClearWindow(display, window);
		draw_gui_detailed_coin(display, window, gc, spin_radius(k, full_radius), "");
		XFlush(display);
		usleep(frame_delay);
	}
	XClearWindow(display, window);
	draw_gui_detailed_coin(display, window, gc, full_radius, label);
	XFlush(display);
	sleep(final_hold);

	XCloseDisplay(display);
	sigaction(SIGPIPE, &saved_pipe, nullptr);
}
