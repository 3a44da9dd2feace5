// The window view as a whole program: tossup -G runs against an Xvfb
// server that each test starts for itself, with the stand-in preloaded to
// fix the toss and skip the sleeps. While the stand-in holds the view in
// one of its sleeps, the frame on the screen is read back from the
// server's pixels: the final frame, and spin frames, each of which must
// be on the screen during its own sleep. One test stands in for a window
// manager, to send a key press before the window's first exposure.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "run_program.h"
#include "toss_face.h"
#include "tossup.h"

extern char **environ;

namespace {

constexpr int window_size = 500;
constexpr int centre = 250;
constexpr unsigned long white_rgb = 0xFFFFFF;
constexpr int wait_limit_ms = 30000;	/* a hung run fails, it never blocks ctest */
constexpr double run_limit_s = 60;	/* likewise for a whole run */
/*
 * A held frame is captured again until it matches, for the server may
 * take the test's request before tossup's last ones; held, tossup sends
 * nothing more, so a frame still wrong after this stays wrong.
 */
constexpr int settle_limit_ms = 5000;
/* How long a view that took a key press for its exposure gets to draw. */
constexpr int unexposed_watch_ms = 2000;
constexpr double arc_band = 1.5;	/* pixels either side of an arc's circle */

void
pause_ms(long ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

std::string
repeat(const std::string &line, int times)
{
	std::string text;
	for (int i = 0; i < times; i++)
		text += line;
	return text;
}

/* An Xvfb server of the test's own, and one connection for looking at it. */
struct XServer {
	xvfb_server server{{"-screen", "0", "1024x768x24"}};
	const std::string &name = server.name;
	Display *display = name.empty() ? nullptr : XOpenDisplay(name.c_str());

	~XServer()
	{
		if (display != nullptr)
			XCloseDisplay(display);
	}
};

/*
 * One run of tossup with the stand-in preloaded: output, sleep log and
 * hold release live in a directory of the run's own.
 */
struct TossupRun {
	temp_dir dir;
	std::string log = dir / "sleeps", release = dir / "release";
	running_program child;
	program_reaper reaper{child};
	run_result result;	/* output and status, once finished */

	/* Variables mapped to nullptr are removed from the environment. */
	void
	start(const std::vector<std::string> &args,
	    const std::map<std::string, const char *> &settings)
	{
		std::map<std::string, const char *> env = {
		    {"LD_PRELOAD", STAND_IN_PATH},
		    {"STANDIN_SLEEP_LOG", nullptr},
		    {"STANDIN_HOLD", nullptr},
		    {"STANDIN_TIME", nullptr},
		    /* a sanitized tossup would refuse the preload otherwise */
		    {"ASAN_OPTIONS", "verify_asan_link_order=0"},
		    {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
		};
		for (const auto &[key, value] : settings)
			env[key] = value;
		run_request request;
		for (char **e = environ; *e != nullptr; e++) {
			const std::string entry = *e;
			if (env.count(entry.substr(0, entry.find('='))) == 0)
				request.env.push_back(entry);
		}
		for (const auto &[key, value] : env)
			if (value != nullptr)
				request.env.push_back(key + "=" + value);
		request.argv = {TOSSUP_PATH};
		request.argv.insert(request.argv.end(), args.begin(), args.end());
		request.timeout = run_limit_s;
		child = start_program(TOSSUP_PATH, request);
	}

	bool running() { return program_running(child); }

	/* Standard error so far, for a failure message. */
	std::string err() const { return error_so_far(child); }

	/* Waits until the sleep log holds the line, or the run has ended. */
	bool
	wait_for_log(const std::string &line)
	{
		for (int ms = 0; ms < wait_limit_ms; ms += 10) {
			if (read_file(log).find(line) != std::string::npos)
				return true;
			if (!running())
				return false;
			pause_ms(10);
		}
		return false;
	}

	/* Lets a held final frame go and waits for the exit status. */
	int
	finish()
	{
		std::ofstream(release).put('\n');
		if (child.pid > 0)
			result = wait_program(child);
		EXPECT_FALSE(result.timed_out) << "tossup still ran after " << run_limit_s << " s";
		return result.status;
	}
};

/* The 500 by 500 top-level windows that are mapped now. */
std::vector<Window>
coin_windows(Display *display)
{
	std::vector<Window> found;
	Window root, parent, *children = nullptr;
	unsigned count = 0;

	XSync(display, False);
	if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children,
	    &count) == 0)
		return found;
	for (unsigned i = 0; i < count; i++) {
		XWindowAttributes a;
		if (XGetWindowAttributes(display, children[i], &a) != 0 &&
		    a.map_state == IsViewable && a.width == window_size &&
		    a.height == window_size)
			found.push_back(children[i]);
	}
	if (children != nullptr)
		XFree(children);
	return found;
}

/* The window that a client asks the window manager to map, or None. */
Window
map_request(Display *display, TossupRun &run)
{
	for (int ms = 0; ms < wait_limit_ms && run.running(); ms += 10) {
		while (XPending(display) > 0) {
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == MapRequest)
				return event.xmaprequest.window;
		}
		pause_ms(10);
	}
	return None;
}

/* The window's pixels as 24-bit RGB, row by row. */
struct Picture {
	std::vector<unsigned long> rgb;

	Picture(Display *display, Window window)
	{
		XImage *image = XGetImage(display, window, 0, 0, window_size, window_size,
		    AllPlanes, ZPixmap);
		if (image == nullptr)
			return;
		rgb.resize(window_size * window_size);
		for (int y = 0; y < window_size; y++)
			for (int x = 0; x < window_size; x++)
				rgb[y * window_size + x] = XGetPixel(image, x, y) & 0xFFFFFF;
		XDestroyImage(image);
	}

	unsigned long at(int x, int y) const { return rgb[y * window_size + x]; }

	/* Whether the colour lies within a pixel of (x, y). */
	bool
	near(int x, int y, unsigned long colour) const
	{
		for (int dy = -1; dy <= 1; dy++)
			for (int dx = -1; dx <= 1; dx++)
				if (at(x + dx, y + dy) == colour)
					return true;
		return false;
	}
};

int
circle_x(double radius, int degrees)
{
	return centre + static_cast<int>(std::lround(radius * std::cos(degrees * spin_pi / 180)));
}

int
circle_y(double radius, int degrees)
{
	return centre + static_cast<int>(std::lround(radius * std::sin(degrees * spin_pi / 180)));
}

/* Columns and rows that the inscription's pixels take up, inside the disc. */
struct Ink {
	int left = window_size, right = -1, top = window_size, bottom = -1;
};

Ink
inscription(const Picture &picture)
{
	Ink ink;
	/* Rows near the baseline, clear of the rim, which they cross at 150 and 350. */
	for (int y = centre - 40; y <= centre + 40; y++)
		for (int x = 160; x <= 340; x++)
			if (picture.at(x, y) == coin_rim_rgb) {
				ink.left = std::min(ink.left, x);
				ink.right = std::max(ink.right, x);
				ink.top = std::min(ink.top, y);
				ink.bottom = std::max(ink.bottom, y);
			}
	return ink;
}

/* The first and the last column of the centre row in the colour, or (500, -1). */
std::pair<int, int>
centre_row_extent(const Picture &picture, unsigned long colour)
{
	int left = window_size, right = -1;
	for (int x = 0; x < window_size; x++)
		if (picture.at(x, centre) == colour) {
			left = std::min(left, x);
			right = std::max(right, x);
		}
	return std::make_pair(left, right);
}

/* The full coin without its inscription: disc, rim and inner ring. */
void
expect_full_coin(const Picture &p)
{
	for (int deg = 0; deg < 360; deg += 3) {
		/* rim: the circle of the 200 by 200 box at (150, 150) */
		EXPECT_TRUE(p.near(circle_x(100, deg), circle_y(100, deg), coin_rim_rgb))
		    << "rim at " << deg << " degrees";
		/* inner ring: diameter 140 in the box at (180, 180) */
		EXPECT_TRUE(p.near(circle_x(70, deg), circle_y(70, deg), coin_ring_rgb))
		    << "ring at " << deg << " degrees";
		for (double r : {104.0, 110.0, 140.0})
			EXPECT_EQ(p.at(circle_x(r, deg), circle_y(r, deg)), white_rgb)
			    << "background at radius " << r << ", " << deg << " degrees";
		for (double r : {74.0, 85.0, 96.0})
			EXPECT_EQ(p.at(circle_x(r, deg), circle_y(r, deg)), coin_face_rgb)
			    << "face at radius " << r << ", " << deg << " degrees";
		/* inside the ring, away from the inscription's rows */
		if (deg > 10 && deg < 170) {
			for (double r : {10.0, 35.0, 66.0})
				EXPECT_EQ(p.at(circle_x(r, deg), circle_y(r, deg)), coin_face_rgb)
				    << "face at radius " << r << ", " << deg << " degrees";
		}
	}
	for (int x : {0, 499})
		for (int y : {0, 499})
			EXPECT_EQ(p.at(x, y), white_rgb) << "corner " << x << "," << y;
}

/*
 * The pixels that the spin frames' inscription inks: "E PLURIBUS UNUM"
 * in the server's "fixed", centred across the window and standing on the
 * baseline at row 250, drawn here on a pixmap of the test's own.
 */
std::vector<bool>
spin_inscription(Display *display)
{
	static const char text[] = "E PLURIBUS UNUM";
	std::vector<bool> ink;
	const int screen = DefaultScreen(display);
	XFontStruct *font = XLoadQueryFont(display, "fixed");
	if (font == nullptr)
		return ink;
	const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), window_size,
	    window_size, DefaultDepth(display, screen));
	GC gc = XCreateGC(display, pixmap, 0, nullptr);
	XSetForeground(display, gc, white_rgb);
	XFillRectangle(display, pixmap, gc, 0, 0, window_size, window_size);
	XSetForeground(display, gc, coin_rim_rgb);
	XSetFont(display, gc, font->fid);
	const int length = sizeof text - 1;
	XDrawString(display, pixmap, gc, (window_size - XTextWidth(font, text, length)) / 2,
	    centre, text, length);
	XImage *image = XGetImage(display, pixmap, 0, 0, window_size, window_size, AllPlanes,
	    ZPixmap);
	if (image != nullptr) {
		ink.resize(window_size * window_size);
		for (int y = 0; y < window_size; y++)
			for (int x = 0; x < window_size; x++)
				ink[y * window_size + x] = (XGetPixel(image, x, y) & 0xFFFFFF) ==
				    coin_rim_rgb;
		XDestroyImage(image);
	}
	XFreeGC(display, gc);
	XFreePixmap(display, pixmap);
	XFreeFont(display, font);
	return ink;
}

/*
 * Spin frame k as the window must show it during the sleep after it:
 * the disc of its radius with the rim's and the ring's outlines running
 * across the centre row between these columns, and the inscription.
 */
struct SpinFrame {
	const char *name;
	int k;
	int radius;
	std::pair<int, int> rim, ring;
};

/* A failure names the frame, not the bytes of the struct. */
void
PrintTo(const SpinFrame &frame, std::ostream *os)
{
	*os << "frame " << frame.k << ", radius " << frame.radius;
}

/* What keeps the picture from being the frame; "" when it is the frame. */
std::string
frame_faults(const Picture &p, const SpinFrame &frame, const std::vector<bool> &ink)
{
	std::ostringstream faults;
	int count = 0;
	auto fault = [&](int x, int y, const char *want) {
		if (count++ < 8)
			faults << want << " at " << x << "," << y << " is " << std::hex
			    << p.at(x, y) << std::dec << "; ";
	};
	auto extent = [&](unsigned long colour) { return centre_row_extent(p, colour); };
	if (extent(coin_rim_rgb) != frame.rim)
		faults << "rim across the centre row from " << extent(coin_rim_rgb).first << " to "
		    << extent(coin_rim_rgb).second << "; ";
	if (extent(coin_ring_rgb) != frame.ring)
		faults << "ring across the centre row from " << extent(coin_ring_rgb).first
		    << " to " << extent(coin_ring_rgb).second << "; ";

	/* Off the arcs' outlines every pixel is inscription, face or background. */
	const double ring_centre = (frame.ring.first + frame.ring.second) / 2.0;
	const double ring_radius = (frame.ring.second - frame.ring.first) / 2.0;
	for (int y = 0; y < window_size; y++)
		for (int x = 0; x < window_size; x++) {
			const unsigned long colour = p.at(x, y);
			const double d = std::hypot(x - centre, y - centre);
			if (ink[y * window_size + x]) {
				if (colour != coin_rim_rgb)
					fault(x, y, "inscription");
			} else if (std::fabs(d - frame.radius) <= arc_band ||
			    std::fabs(std::hypot(x - ring_centre, y - ring_centre) - ring_radius) <=
			    arc_band) {
				if (colour != white_rgb && colour != coin_face_rgb &&
				    colour != coin_rim_rgb && colour != coin_ring_rgb)
					fault(x, y, "an arc's outline");
			} else if (d < frame.radius) {
				if (colour != coin_face_rgb)
					fault(x, y, "face");
			} else if (colour != white_rgb) {
				fault(x, y, "background");
			}
		}
	if (count > 0)
		faults << count << " pixels wrong";
	return faults.str();
}

class WindowView : public ::testing::Test {
protected:
	temp_dir dir;
	XServer server;

	void
	SetUp() override
	{
		ASSERT_NE(server.display, nullptr) << "Xvfb did not start: "
		    << server.server.messages();
		const Visual *visual = DefaultVisual(server.display, DefaultScreen(server.display));
		/* pixel values are the palette's RGB values only on this visual */
		ASSERT_EQ(visual->red_mask, 0xFF0000UL);
		ASSERT_EQ(visual->green_mask, 0x00FF00UL);
		ASSERT_EQ(visual->blue_mask, 0x0000FFUL);
	}

	/* A run of tossup -G on this server, holding its final frame. */
	std::map<std::string, const char *>
	held(TossupRun &run, const std::string &time)
	{
		held_time = time;
		return {{"DISPLAY", server.name.c_str()},
		    {"STANDIN_TIME", held_time.c_str()},
		    {"STANDIN_SLEEP_LOG", run.log.c_str()},
		    {"STANDIN_HOLD", run.release.c_str()}};
	}

	/*
	 * The one coin window shows the spin frame, while tossup is held in
	 * the sleep after it.
	 */
	void
	expect_frame_shown(const SpinFrame &frame)
	{
		const std::vector<Window> windows = coin_windows(server.display);
		ASSERT_EQ(windows.size(), 1u);
		const std::vector<bool> ink = spin_inscription(server.display);
		ASSERT_FALSE(ink.empty()) << "the test's own font \"fixed\" did not load";
		const auto deadline = std::chrono::steady_clock::now() +
		    std::chrono::milliseconds(settle_limit_ms);
		std::string faults;
		for (;;) {
			const Picture picture(server.display, windows[0]);
			faults = picture.rgb.empty() ? "no picture" : frame_faults(picture, frame, ink);
			if (faults.empty() || std::chrono::steady_clock::now() > deadline)
				break;
			pause_ms(10);
		}
		EXPECT_EQ(faults, "") << ::testing::PrintToString(frame);
	}

	void
	expect_window_gone()
	{
		for (int ms = 0; ms < wait_limit_ms && !coin_windows(server.display).empty(); ms += 10)
			pause_ms(10);
		EXPECT_TRUE(coin_windows(server.display).empty()) << "the window outlived tossup";
	}

private:
	std::string held_time;
};

const std::string full_sleep_log = repeat("usleep 50000\n", spin_frames) + "sleep 3\n";

TEST_F(WindowView, FinalFrameShowsTheFaceInscribed)
{
	Ink ink_of[2];
	const char *faces[] = {"Heads", "Tails"};

	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(faces[i]);
		const std::string time = std::to_string(toss_clock(faces[i]));
		TossupRun run;
		run.start({"-G"}, held(run, time));
		ASSERT_TRUE(run.wait_for_log("sleep 3")) << run.err();

		const std::vector<Window> windows = coin_windows(server.display);
		ASSERT_EQ(windows.size(), 1u);
		XWindowAttributes a;
		ASSERT_NE(XGetWindowAttributes(server.display, windows[0], &a), 0);
		EXPECT_EQ(a.x, 100);
		EXPECT_EQ(a.y, 100);
		EXPECT_EQ(a.border_width, 1);

		const Picture picture(server.display, windows[0]);
		ASSERT_FALSE(picture.rgb.empty());
		expect_full_coin(picture);
		const Ink ink = inscription(picture);
		ASSERT_GE(ink.right, 0) << "no inscription";
		/* centred across the window, standing on the baseline at row 250 */
		EXPECT_NEAR(ink.left + ink.right, 2 * centre, 4);
		EXPECT_LE(ink.bottom, centre - 1);
		EXPECT_GE(ink.bottom, centre - 3);
		EXPECT_GE(ink.top, centre - 20);
		ink_of[i] = ink;

		EXPECT_EQ(run.finish(), 0);
		EXPECT_EQ(run.result.out, "");
		EXPECT_EQ(run.result.err, "");
		EXPECT_EQ(read_file(run.log), full_sleep_log);
		expect_window_gone();
	}
	/* "E PLURIBUS UNUM" is 15 letters wide, "LIBERTY" 7, in the same font */
	const int heads_width = ink_of[0].right - ink_of[0].left + 1;
	const int tails_width = ink_of[1].right - ink_of[1].left + 1;
	EXPECT_GT(tails_width, 2 * heads_width);
	EXPECT_LT(tails_width, 3 * heads_width);
}

/*
 * Spin frame 9 has radius 45: a 90-pixel disc in the box at (205, 205)
 * and an inner ring 62 pixels across in the box at (219, 219), since
 * 90 * 0.7 in double precision lies just below 63. Across the centre
 * row the ring's outline then runs from column 219 to 281, and the
 * rim's from 205 to 295.
 */
TEST_F(WindowView, SpinFrameRingIsTruncatedInDoublePrecision)
{
	TossupRun run;
	std::map<std::string, const char *> settings = held(run, std::to_string(toss_clock("Heads")));
	settings["STANDIN_HOLD_AT"] = "10";	/* the sleep after frame k = 9 */
	run.start({"-G"}, settings);
	ASSERT_TRUE(run.wait_for_log(repeat("usleep 50000\n", 10))) << run.err();

	const std::vector<Window> windows = coin_windows(server.display);
	ASSERT_EQ(windows.size(), 1u);
	const Picture picture(server.display, windows[0]);
	ASSERT_FALSE(picture.rgb.empty());
	EXPECT_EQ(centre_row_extent(picture, coin_ring_rgb), std::make_pair(219, 281));
	EXPECT_EQ(centre_row_extent(picture, coin_rim_rgb), std::make_pair(205, 295));

	EXPECT_EQ(run.finish(), 0);
	EXPECT_EQ(read_file(run.log), full_sleep_log);
}

TEST_F(WindowView, MissingFontLeavesEveryFrameWithoutInscription)
{
	/* "fixed" goes away on this server alone: an empty font directory is its only path */
	const std::string fonts = dir / "fonts";
	ASSERT_EQ(mkdir(fonts.c_str(), 0755), 0);
	std::ofstream(fonts + "/fonts.dir") << "0\n";
	char *path[] = {const_cast<char *>(fonts.c_str())};
	XSetFontPath(server.display, path, 1);
	XSync(server.display, False);
	XFontStruct *font = XLoadQueryFont(server.display, "fixed");
	ASSERT_EQ(font, nullptr) << "the font path did not change";

	TossupRun run;
	run.start({"--gui"}, held(run, std::to_string(toss_clock("Heads"))));
	ASSERT_TRUE(run.wait_for_log("sleep 3")) << run.err();
	const std::vector<Window> windows = coin_windows(server.display);
	ASSERT_EQ(windows.size(), 1u);
	const Picture picture(server.display, windows[0]);
	ASSERT_FALSE(picture.rgb.empty());
	expect_full_coin(picture);
	EXPECT_LT(inscription(picture).right, 0) << "an inscription without a font";

	EXPECT_EQ(run.finish(), 0);
	EXPECT_EQ(run.result.out, "");
	EXPECT_EQ(run.result.err, repeat("Failed to load font 'fixed'\n", spin_frames + 1));
	EXPECT_EQ(read_file(run.log), full_sleep_log);
}

/* Without a server to talk to, the view says so and gives up at once. */
TEST(WindowViewUnreachable, ReportsAndExitsZero)
{
	temp_dir dir;
	const std::string missing_socket = dir / "no-server" + std::string(":0");
	const struct {
		const char *display;
		const char *message;
	} cases[] = {
	    {nullptr, "No DISPLAY environment variable set. Cannot run GUI animation.\n"},
	    {"", "Unable to open X display.\n"},
	    {":9999", "Unable to open X display.\n"},
	    {missing_socket.c_str(), "Unable to open X display.\n"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.display == nullptr ? "DISPLAY unset" : c.display);
		TossupRun run;
		run.start({"-G"}, {{"DISPLAY", c.display}, {"STANDIN_SLEEP_LOG", run.log.c_str()}});
		EXPECT_EQ(run.finish(), 0);
		EXPECT_EQ(run.result.out, "");
		EXPECT_EQ(run.result.err, c.message);
		EXPECT_EQ(read_file(run.log), "") << "the view slept";
	}
}

/*
 * Each spin frame is on the screen during its own sleep, which the flush
 * before the sleep ensures: held there, the window shows that frame and
 * nothing of the one before, its inscription included.
 */
const SpinFrame spin_frames_shown[] = {
    /* the ring's outline, drawn after the rim's, covers it at 249 and 250 */
    {"First", 0, 1, {251, 251}, {249, 250}},
    {"Rising", 15, 70, {180, 320}, {201, 299}},
    {"Largest", 30, 100, {150, 350}, {180, 320}},
    {"Falling", 50, 50, {200, 300}, {215, 285}},
    {"Last", 59, 5, {245, 255}, {246, 253}},
};

class WindowFrame : public WindowView, public ::testing::WithParamInterface<SpinFrame> {
};

TEST_P(WindowFrame, IsShownDuringItsSleep)
{
	const SpinFrame &frame = GetParam();
	ASSERT_EQ(spin_radius(frame.k, 100), frame.radius);
	TossupRun run;
	/* a toss of heads: the spin frames still show "E PLURIBUS UNUM" */
	std::map<std::string, const char *> settings = held(run, std::to_string(toss_clock("Heads")));
	const std::string hold_at = std::to_string(frame.k + 1);
	settings["STANDIN_HOLD_AT"] = hold_at.c_str();
	run.start({"-G"}, settings);
	ASSERT_TRUE(run.wait_for_log(repeat("usleep 50000\n", frame.k + 1))) << run.err();

	expect_frame_shown(frame);

	EXPECT_EQ(run.finish(), 0);
	EXPECT_EQ(run.result.err, "");
	EXPECT_EQ(read_file(run.log), full_sleep_log);
}

INSTANTIATE_TEST_SUITE_P(Spin, WindowFrame, ::testing::ValuesIn(spin_frames_shown),
    [](const ::testing::TestParamInfo<SpinFrame> &info) { return info.param.name; });

/*
 * Only the window's first exposure starts the spin. The test stands in
 * for a window manager: asked to map the window, it first sends the view
 * a key press, which the view's event mask lets through, and maps the
 * window only when the view has had time to take that key press for its
 * exposure and draw into the unmapped window.
 */
TEST_F(WindowView, KeyPressBeforeExposureStartsNothing)
{
	Display *display = server.display;
	const Window root = DefaultRootWindow(display);
	XSelectInput(display, root, SubstructureRedirectMask);
	XSync(display, False);

	TossupRun run;
	std::map<std::string, const char *> settings = held(run, std::to_string(toss_clock("Heads")));
	settings["STANDIN_HOLD_AT"] = "1";
	run.start({"-G"}, settings);
	const Window window = map_request(display, run);
	ASSERT_NE(window, static_cast<Window>(None)) << run.err();
	XWindowAttributes a;
	ASSERT_NE(XGetWindowAttributes(display, window, &a), 0);
	ASSERT_EQ(a.map_state, IsUnmapped);

	XEvent key = {};
	key.xkey.type = KeyPress;
	key.xkey.display = display;
	key.xkey.window = window;
	key.xkey.root = root;
	key.xkey.subwindow = None;
	key.xkey.time = CurrentTime;
	key.xkey.x = key.xkey.y = centre;
	key.xkey.same_screen = True;
	key.xkey.keycode = XKeysymToKeycode(display, XK_space);
	ASSERT_NE(XSendEvent(display, window, False, KeyPressMask, &key), 0);
	XSync(display, False);
	for (int ms = 0; ms < unexposed_watch_ms && read_file(run.log).empty(); ms += 10)
		pause_ms(10);
	EXPECT_EQ(read_file(run.log), "") << "a frame drawn before the window was shown";

	XMapWindow(display, window);
	XSync(display, False);
	/* held in the sleep after the first frame, which must not be lost */
	ASSERT_TRUE(run.wait_for_log("usleep 50000\n")) << run.err();
	expect_frame_shown(spin_frames_shown[0]);

	EXPECT_EQ(run.finish(), 0);
	EXPECT_EQ(run.result.err, "");
	EXPECT_EQ(read_file(run.log), full_sleep_log);
}

}  // namespace
