// Whole-program tests of tossup: the real binary runs with the stand-in
// preloaded, which fixes the clock, logs and skips the sleeps, and plays
// the framebuffer device. The expected screens, frames and messages are
// built here from the program's rules and compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fb_reference.h"
#include "run_program.h"
#include "toss_face.h"
#include "text_reference.h"

namespace {

constexpr int run_limit_seconds = 120;	// a hang guard, not a timing check
// The cursor goes home first, since the second sequence erases from the cursor to the end of the
// screen.
constexpr char clear_screen[] = "\33[H\33[J";
constexpr char no_display[] =
    "No DISPLAY environment variable set. Cannot run GUI animation.\n";

/* ---- running the program ---- */

struct Result {
	bool exited = false;	// ended by exit, not by a signal or the guard
	// Stays -1 when a signal ended the run, so a test that expects status 0 fails for that too.
	int status = -1;
	std::string out, err;
};

// The newline that ends the text adds no empty line: "a\nb\n" gives two lines, and an empty text
// gives none. So back() is the last line written, but a caller must check for an empty result
// before it takes one.
std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Runs the binary for one test. The variables in env are only collected here and reach the program
// when run() is called, so a test changes them before that and reads the logs after it.
class Program : public ::testing::Test {
protected:
	temp_dir dir;
	// Keyed by name, so that an assignment replaces a default and erase leaves the variable out of
	// what run() passes.
	std::map<std::string, std::string> env;

	void
	SetUp() override
	{
		// The defaults give Heads and no device, so "-A" shows the text view unless a test asks
		// for a device.
		env = {
		    {"STANDIN_TIME", std::to_string(toss_clock("Heads"))},
		    {"STANDIN_SLEEP_LOG", path("sleeps")},
		    {"STANDIN_FB", "absent"},
		    {"STANDIN_FB_REPORT", path("report")},
		};
	}

	std::string path(const char *name) const { return dir / name; }
	std::string sleeps() const { return read_file(path("sleeps")); }
	std::string device_report() const { return read_file(path("report")); }

	/*
	 * Runs tossup with these arguments (no argument vector at all when
	 * empty_argv), stdout to a pipe or to the file stdout_file.
	 */
	Result
	run(const std::vector<std::string> &args, bool empty_argv = false,
	    const std::string &stdout_file = "")
	{
		run_request request;
		// With empty_argv even the program's own name is left out, and args is not looked at.
		if (!empty_argv) {
			request.argv = {"tossup"};
			request.argv.insert(request.argv.end(), args.begin(), args.end());
		}
		std::vector<std::string> pairs;
		for (auto &[k, v] : env)
			pairs.push_back(k + "=" + v);
		request.env = stand_in_env(pairs);
		request.stdout_pipe = true;
		request.timeout = run_limit_seconds;
		int file = -1;
		if (!stdout_file.empty()) {
			// Truncated, so that nothing an earlier run left in the file can pass for this one's
			// output.
			file = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			if (file < 0) {
				// A fatal assertion can only stand in a function that returns void, so the failure
				// is added by hand. The Result returned with it has status -1.
				ADD_FAILURE() << stdout_file << ": " << strerror(errno);
				return Result();
			}
			request.stdout_fd = file;
		}
		const run_result done = run_program(TOSSUP_PATH, request);
		if (file >= 0)
			close(file);

		Result r;
		r.out = done.out;
		r.err = done.err;
		EXPECT_FALSE(done.timed_out) << "tossup still ran after " << run_limit_seconds << " s";
		r.exited = WIFEXITED(done.status);
		// WEXITSTATUS means something only where WIFEXITED holds.
		r.status = r.exited ? WEXITSTATUS(done.status) : -1;
		EXPECT_TRUE(r.exited) << "tossup ended by " << describe_status(done.status)
		    << "\n" << r.err;
		return r;
	}
};

/* ---- what the views must show ---- */

std::string
text_view(const std::string &label)
{
	// Sixty spin screens without a label, each cleared first, then the coin at its full radius of
	// 12 with the label: 61 clears in all.
	std::string s;
	for (int k = 0; k < 60; k++)
		s += clear_screen + text_coin(spin_radius_of(k, 12), "");
	// The coin's text already ends its label line, so the newline before "Final Result" makes an
	// empty line.
	return s + clear_screen + text_coin(12, label) + "\nFinal Result: " + label + "\n";
}

std::string
repeat_line(const std::string &line, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += line + "\n";
	return s;
}

// One line for each logged call, in order: 60 pauses of 30 ms, 1.8 s of spin, then the two seconds
// for which the result stands.
const std::string text_sleeps = repeat_line("usleep 30000", 60) + "sleep 2\n";
// The same two seconds end this view, but through usleep, and the log tells the two calls apart.
// The spin is 60 times 50 ms, 3 s.
const std::string fb_sleeps = repeat_line("usleep 50000", 60) + "usleep 2000000\n";

// The cases fill this by position, so the order of the members matters. line is the bytes from one
// row to the next, which may be more or fewer than xres pixels take.
struct Geometry {
	uint32_t xres, yres, yres_virtual, bpp, line;

	// Widened before the multiplication: 65536 rows of 65536 bytes are 2^32, which 32 bits would
	// turn into 0.
	uint64_t length() const { return uint64_t{yres_virtual} * line; }
};

// A screen without padding or extra rows: 40 by 30 at 32 bits has lines of 160 bytes and a length
// of 4800. The depth is divided by 8 first, so it must be whole bytes.
Geometry
plain_geometry(uint32_t xres, uint32_t yres, uint32_t bpp)
{
	return {xres, yres, yres, bpp, xres * (bpp / 8)};
}

std::vector<std::vector<uint8_t>>
reference_frames(const Geometry &g, const std::string &label)
{
	// An eighth of the shorter side, rounded down: 60 for 640 by 480, 0 for 7 by 5. The division
	// comes before the cast, so even a side of 0xFFFFFFFF gives a radius that an int holds.
	const int full = static_cast<int>(std::min(g.xres, g.yres) / 8);
	std::vector<std::vector<uint8_t>> frames;
	for (int k = 0; k <= 60; k++) {
		// Each frame starts from zeros, so whatever the coin does not cover, padding and rows
		// below the screen included, must be zero in the device too.
		std::vector<uint8_t> m(g.length(), 0);
		fb_reference::draw(m.data(), m.size(), g.xres, g.yres, g.bpp,
		    g.line, static_cast<int>(g.xres / 2), static_cast<int>(g.yres / 2),
		    k < 60 ? spin_radius_of(k, full) : full, k < 60 ? "" : label.c_str());
		frames.push_back(std::move(m));
	}
	return frames;
}

// The line the report must have for frame n, counted from 1. It covers every byte of the mapping
// through a hash and a count of nonzero bytes, so large frames are checked without being stored.
std::string
frame_line(int n, const std::vector<uint8_t> &m)
{
	uint64_t hash = 0xcbf29ce484222325ULL;
	size_t nonzero = 0;
	for (uint8_t byte : m) {
		// Exclusive or first, then the multiplication, modulo 2^64, as in 64-bit FNV-1a. The order
		// of the two steps and of the bytes changes the result, so it must stay the same as in the
		// report.
		hash = (hash ^ byte) * 0x100000001b3ULL;
		nonzero += byte != 0;
	}
	char line[160];
	// The hash is padded to 16 digits, since the report is compared as text. Frames 1 to 60 are
	// followed by the spin's pause, frame 61 by the long one.
	snprintf(line, sizeof line,
	    "frame %d sleep=usleep amount=%d hash=%016llx nonzero=%zu guard=intact",
	    n, n <= 60 ? 50000 : 2000000, static_cast<unsigned long long>(hash), nonzero);
	return line;
}

/* Where the device's picture first differs from the frame drawn, or "". */
std::string
picture_difference(const std::vector<uint8_t> &want, const std::string &got, const Geometry &g)
{
	// The lengths must agree before the bytes are compared: the comparison runs over want.size()
	// bytes of both, and would read past the end of a shorter picture.
	if (got.size() != want.size())
		return "length " + std::to_string(got.size()) + ", want " +
		    std::to_string(want.size());
	return fb_reference::first_difference(reinterpret_cast<const unsigned char *>(got.data()),
	    want.data(), want.size(), 0, want.size(), g.line);
}

// The value of the first word that begins with key and "=": "len" in "mmap hint=0 len=4800" gives
// "4800". The key must start the word, and the value ends at the next space. A key that is not
// there gives "".
std::string
report_value(const std::string &line, const std::string &key)
{
	std::istringstream in(line);
	for (std::string word; in >> word;)
		if (word.rfind(key + "=", 0) == 0)
			return word.substr(key.size() + 1);
	return "";
}

/* ---- command line and dispatch ---- */

enum class Shown { line, text, window };

struct Dispatch {
	const char *name;
	std::vector<std::string> args;
	Shown shown;
};

// GoogleTest finds this by the argument's type and shows the case by its name instead of dumping
// its bytes.
void
PrintTo(const Dispatch &c, std::ostream *os)
{
	*os << c.name;
}

class Dispatching : public Program, public ::testing::WithParamInterface<Dispatch> {};

TEST_P(Dispatching, ChoosesOneView)
{
	const Dispatch &c = GetParam();
	for (const char *face : {"Heads", "Tails"}) {
		SCOPED_TRACE(face);
		// The log of the face before must not be read as this run's.
		std::filesystem::remove(path("sleeps"));
		env["STANDIN_TIME"] = std::to_string(toss_clock(face));
		const Result r = run(c.args);
		EXPECT_EQ(r.status, 0);
		switch (c.shown) {
		case Shown::line:
			EXPECT_EQ(r.out, std::string(face) + "\n");
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(sleeps(), "");
			break;
		case Shown::text:
			EXPECT_EQ(r.out, text_view(face));
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(sleeps(), text_sleeps);
			break;
		// Without a display the run prints no face at all, only the message, and still exits with
		// 0.
		case Shown::window:
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, no_display);
			EXPECT_EQ(sleeps(), "");
			break;
		}
	}
}

// Options count only as whole arguments: "-AG", "-A1" and "--gui2" are unknown, and unknown ones
// are passed over. "--" does not end the options, so "-A" after it still works. Where both views
// are asked for, the window wins in either order.
INSTANTIATE_TEST_SUITE_P(CommandLine, Dispatching, ::testing::Values(
    Dispatch{"NoArguments", {}, Shown::line},
    Dispatch{"Help", {"--help"}, Shown::line},
    Dispatch{"Letter", {"x"}, Shown::line},
    Dispatch{"EmptyArgument", {""}, Shown::line},
    Dispatch{"OnlyUnknown", {"--help", "x", ""}, Shown::line},
    Dispatch{"LowerA", {"-a"}, Shown::line},
    Dispatch{"LowerG", {"-g"}, Shown::line},
    Dispatch{"JoinedAG", {"-AG"}, Shown::line},
    Dispatch{"JoinedGA", {"-GA"}, Shown::line},
    Dispatch{"DigitAppended", {"-A1"}, Shown::line},
    Dispatch{"CapitalLong", {"--Animation"}, Shown::line},
    Dispatch{"AttachedValue", {"--animation=1"}, Shown::line},
    Dispatch{"GuiAppended", {"--gui2"}, Shown::line},
    Dispatch{"DoubleHyphen", {"--"}, Shown::line},
    Dispatch{"AnimationAppended", {"--animationx"}, Shown::line},
    Dispatch{"ShortA", {"-A"}, Shown::text},
    Dispatch{"LongAnimation", {"--animation"}, Shown::text},
    Dispatch{"ATwice", {"-A", "-A"}, Shown::text},
    Dispatch{"ShortAndLong", {"-A", "--animation"}, Shown::text},
    Dispatch{"BetweenUnknown", {"x", "-A", "y"}, Shown::text},
    Dispatch{"AfterDoubleHyphen", {"--", "-A"}, Shown::text},
    Dispatch{"ShortG", {"-G"}, Shown::window},
    Dispatch{"LongGui", {"--gui"}, Shown::window},
    Dispatch{"AThenG", {"-A", "-G"}, Shown::window},
    Dispatch{"GThenA", {"-G", "-A"}, Shown::window},
    Dispatch{"LongBoth", {"--animation", "--gui"}, Shown::window},
    Dispatch{"GuiThenAnimation", {"--gui", "--animation"}, Shown::window},
    Dispatch{"AnimationThenG", {"--animation", "-G"}, Shown::window}),
    [](const ::testing::TestParamInfo<Dispatch> &info) { return info.param.name; });

TEST_F(Program, EmptyArgumentVectorIsNoArguments)
{
	// The expected face is worked out from the very clock value the program is given.
	const std::string face = toss_face(std::stol(env["STANDIN_TIME"]));
	const Result r = run({}, true);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, face + "\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(Program, SameSecondSameFace)
{
	// One beyond 32 bits, where a 32-bit time_t keeps the same low bits.
	const long long clocks[] = {0, 1, 1234567890, 4294967296LL + 7, toss_clock("Tails")};
	// The first run is held to toss_face and the second, with an argument that means nothing, to
	// the first: the face must depend on the second alone.
	for (long long t : clocks) {
		env["STANDIN_TIME"] = std::to_string(t);
		const Result a = run({});
		const Result b = run({"x"});
		EXPECT_EQ(a.out, std::string(toss_face(t)) + "\n") << "t=" << t;
		EXPECT_EQ(b.out, a.out) << "t=" << t;
	}
}

/* ---- text view ---- */

/*
 * The stand-in's device is missing unless a test asks for one ("" leaves
 * STANDIN_FB unset), so no test reaches the machine's own "/dev/fb0".
 */
TEST_F(Program, TextViewWhenDeviceCannotBeOpened)
{
	for (const std::string mode : {"absent", "denied", ""})
		for (const char *face : {"Heads", "Tails"}) {
			SCOPED_TRACE((mode.empty() ? "STANDIN_FB unset" : mode) + " " + face);
			std::filesystem::remove(path("sleeps"));
			std::filesystem::remove(path("report"));
			// An empty value would still be a set variable, so the unset case needs erase.
			if (mode.empty())
				env.erase("STANDIN_FB");
			else
				env["STANDIN_FB"] = mode;
			env["STANDIN_TIME"] = std::to_string(toss_clock(face));
			const Result r = run({"-A"});
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, text_view(face));
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(sleeps(), text_sleeps);
			// One probe, read and write, and nothing held.
			const std::string err = mode == "denied" ? "13" : "2";
			EXPECT_EQ(device_report(), "open flags=2 errno=" + err + "\n"
			    "end opens=0 unclosed=0 reclosed=0 maps=0 unmaps=0 frames=0 guard=intact\n");
		}
}

TEST_F(Program, TextViewToFileIsTheSame)
{
	// All output must go to the file, so the captured output is empty. The file must hold the same
	// bytes, clear sequences included, as a pipe receives.
	const Result r = run({"--animation"}, false, path("out"));
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(read_file(path("out")), text_view("Heads"));
}

// Checks the reference itself: the other tests only show that program and reference agree, so the
// reference is held here to fixed values. Frames 10 and 50 both show half the full radius.
TEST(TextReference, MatchesTheDocumentedCoin)
{
	// The radius-12 final screen, drawn by hand.
	EXPECT_EQ(text_coin(12, "Heads"), text_coin12 + "          [Heads]\n");
	EXPECT_EQ(spin_radius_of(10, 12), 6);
	EXPECT_EQ(spin_radius_of(10, 60), 30);
	EXPECT_EQ(spin_radius_of(50, 96), 48);
}

/* ---- framebuffer view ---- */

struct Device {
	const char *name;
	Geometry g;
	bool every_pixel;	// small enough to compare each frame in full
};

void
PrintTo(const Device &c, std::ostream *os)
{
	*os << c.name << " " << c.g.xres << "x" << c.g.yres << " virtual " <<
	    c.g.yres_virtual << " bpp " << c.g.bpp << " line " << c.g.line;
}

class FbDevice : public Program {
protected:
	// Sets a working device of this geometry. It overwrites STANDIN_FB, so a test that wants
	// another mode must set it after this call.
	void
	configure(const Geometry &g)
	{
		env["STANDIN_FB"] = "ok";
		env["STANDIN_FB_XRES"] = std::to_string(g.xres);
		env["STANDIN_FB_YRES"] = std::to_string(g.yres);
		env["STANDIN_FB_YRES_VIRTUAL"] = std::to_string(g.yres_virtual);
		env["STANDIN_FB_BPP"] = std::to_string(g.bpp);
		env["STANDIN_FB_LINE"] = std::to_string(g.line);
		env["STANDIN_FB_LAST"] = path("last");
	}

	/* Plays the view on the device and checks everything it left. */
	void
	check_view(const Geometry &g, bool every_pixel)
	{
		configure(g);
		// Only small devices have all their frames saved; for the others the report's hashes stand
		// for the frames before the last.
		if (every_pixel)
			env["STANDIN_FB_FRAMES"] = path("frames");
		for (const char *face : {"Heads", "Tails"}) {
			SCOPED_TRACE(face);
			for (const char *f : {"sleeps", "report", "frames", "last"})
				std::filesystem::remove(path(f));
			env["STANDIN_TIME"] = std::to_string(toss_clock(face));
			const Result r = run({"-A"});
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(sleeps(), fb_sleeps);

			const auto want = reference_frames(g, face);
			const std::string report = device_report();
			// The number depends on which descriptors the run began with, so it is read from the
			// report's first line. The probe is closed before the second open, which takes the
			// lowest free number and so gets the same one. An empty report makes at(0) throw,
			// which fails the test.
			const std::string fd = report_value(lines_of(report).at(0), "fd");
			const std::string len = std::to_string(g.length());
			// The whole order of calls: a probe opened and closed, the device opened again, both
			// queries, then one mapping of the full length. prot=3 is read and write, flags=1 is
			// MAP_SHARED, without which the stores would not reach the device.
			std::string expected =
			    "open flags=2 fd=" + fd + "\n"
			    "close fd=" + fd + " count=1\n"
			    "open flags=2 fd=" + fd + "\n"
			    "ioctl fix fd=" + fd + " result=0\n"
			    "ioctl var fd=" + fd + " result=0\n"
			    "mmap hint=0 len=" + len + " prot=3 flags=1 fd=" + fd +
			    " off=0 expected=" + len + " result=ok\n";
			for (int n = 1; n <= 61; n++)
				expected += frame_line(n, want[n - 1]) + "\n";
			// The mapping is released before its descriptor, and the totals show that nothing was
			// left open or closed twice.
			expected += "munmap len=" + len + " match=yes guard=intact\n"
			    "close fd=" + fd + " count=1\n"
			    "end opens=2 unclosed=0 reclosed=0 maps=1 unmaps=1 frames=61 guard=intact\n";
			// Compared whole, so a call too many, one missing or two exchanged all fail.
			EXPECT_EQ(report, expected);

			// A wrong hash only tells that a frame differs; this tells where.
			EXPECT_EQ(picture_difference(want[60], read_file(path("last")), g), "")
			    << "final frame";
			if (every_pixel) {
				const std::string frames = read_file(path("frames"));
				// Fatal, because the slices below take 61 full frames for granted and substr
				// throws when it starts past the end.
				ASSERT_EQ(frames.size(), 61 * g.length());
				for (int n = 0; n <= 60; n++)
					EXPECT_EQ(picture_difference(want[n],
					    frames.substr(n * g.length(), g.length()), g), "")
					    << "frame " << n + 1;
			}
		}
	}
};

class Framebuffer : public FbDevice, public ::testing::WithParamInterface<Device> {};

TEST_P(Framebuffer, PlaysTheSpinAndHoldsTheResult)
{
	check_view(GetParam().g, GetParam().every_pixel);
}

// The rows of padding and cut-off lines meet different limits: PaddedSmall16 has 100 bytes of
// pixels in lines of 128, while ShortLinesUneven's 122 bytes end half-way through pixel 30,
// counted from 0. The large screens are not saved frame by frame: 61 frames of 640 by 480 at 32
// bits would be about 75 MB.
INSTANTIATE_TEST_SUITE_P(Devices, Framebuffer, ::testing::Values(
    Device{"Small32", plain_geometry(40, 30, 32), true},
    Device{"Small16", plain_geometry(48, 36, 16), true},
    Device{"Depth24", plain_geometry(64, 48, 24), true},
    Device{"Depth8", plain_geometry(64, 48, 8), true},
    Device{"Mark5x5", plain_geometry(90, 70, 32), true},
    Device{"UnderEightPixels", plain_geometry(7, 5, 32), true},
    Device{"UnderEightPixels16", plain_geometry(5, 9, 16), true},
    Device{"PaddedSmall16", Geometry{50, 40, 40, 16, 128}, true},
    Device{"VirtualTaller", Geometry{64, 48, 96, 32, 256}, true},
    Device{"Vga", plain_geometry(640, 480, 32), false},
    Device{"OddSize", plain_geometry(799, 601, 32), false},
    Device{"OddSize16", plain_geometry(799, 601, 16), false},
    Device{"PaddedWide", Geometry{1366, 768, 768, 32, 5504}, false},
    // Devices that claim more than their mapping holds.
    Device{"ShortLines", Geometry{64, 48, 48, 32, 120}, true},
    Device{"ShortLinesUneven", Geometry{64, 48, 48, 32, 122}, true},
    Device{"ShortLines16", Geometry{64, 48, 48, 16, 61}, true},
    Device{"ShortVirtual", Geometry{64, 48, 26, 32, 256}, true},
    Device{"HugeScreenTinyMapping", Geometry{100000, 100000, 4, 32, 64}, true},
    Device{"WidestScreen", Geometry{0xFFFFFFFFu, 0xFFFFFFFFu, 16, 32, 4096}, true},
    Device{"NoWidth", Geometry{0, 48, 48, 32, 256}, true}),
    [](const ::testing::TestParamInfo<Device> &info) { return info.param.name; });

TEST_F(FbDevice, SmallestScreenShowsOnlyTheMark)
{
	// The final radius is 0: the centre mark pixel is all that is stored.
	const Geometry g = plain_geometry(7, 5, 32);
	configure(g);
	run({"-A"});
	const std::string last = read_file(path("last"));
	ASSERT_EQ(last.size(), g.length());
	for (size_t i = 0; i < last.size(); i += 4) {
		uint32_t pixel;
		// Copied out, since a string's bytes may not be read through a uint32_t pointer.
		memcpy(&pixel, &last[i], 4);
		// The centre is column 7 / 2 = 3 of row 5 / 2 = 2, so pixel 2 * 7 + 3 = 17, at byte 68.
		EXPECT_EQ(pixel, i == (2 * 7 + 3) * 4 ? fb_reference::rim : 0) << "pixel " << i / 4;
	}
}

/*
 * A display that scans the memory while a frame is written must never
 * catch the coin's centre black: each frame is written in one pass,
 * every byte once with its final value, not cleared and then drawn. The
 * watcher must have read the centre while each of the 61 frames was
 * being written, or the test proves nothing: on one core it could run
 * only between them, which the stand-in's trap after the centre keeps
 * from happening.
 */
class Flicker : public FbDevice, public ::testing::WithParamInterface<Device> {};

TEST_P(Flicker, CentreNeverReadsBlack)
{
	configure(GetParam().g);
	env["STANDIN_FB_WATCH"] = path("watch");
	env.erase("STANDIN_FB_REPORT");	// frames left unread: the watcher sees the drawing, not the stand-in
	const Result r = run({"-A"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	const std::string watch = read_file(path("watch"));
	ASSERT_FALSE(watch.empty()) << "the watcher did not run";
	// This count and the next give the last one its meaning: no black reading counts for nothing
	// if the watcher never saw the coin or missed a frame.
	EXPECT_NE(report_value(watch, "shown"), "0") << watch;
	EXPECT_EQ(report_value(watch, "overlapped"), "61") << watch;
	EXPECT_EQ(report_value(watch, "black"), "0") << watch;
}

// Large frames at both depths, with padding (1366 pixels take 5464 of each 5504 bytes) and with
// rows below the screen, 600 of them in VirtualTaller16.
INSTANTIATE_TEST_SUITE_P(Devices, Flicker, ::testing::Values(
    Device{"FullHd32", plain_geometry(1920, 1080, 32), false},
    Device{"PaddedWide", Geometry{1366, 768, 768, 32, 5504}, false},
    Device{"Uhd16", plain_geometry(3840, 2160, 16), false},
    Device{"VirtualTaller16", Geometry{800, 600, 1200, 16, 1600}, false}),
    [](const ::testing::TestParamInfo<Device> &info) { return info.param.name; });

/* ---- device failures ---- */

constexpr char map_message[] = "Error: failed to map framebuffer device to memory";

struct Failure {
	const char *name;
	// The value of STANDIN_FB, which chooses the call that fails. With "ok" the geometry itself
	// brings the failure about.
	const char *mode;
	const char *message;
	int err;
	int opens;	// descriptors handed out
	Geometry g;
};

void
PrintTo(const Failure &c, std::ostream *os)
{
	*os << c.name;
}

class DeviceFailure : public FbDevice, public ::testing::WithParamInterface<Failure> {};

TEST_P(DeviceFailure, ReportedAndNothingLeftOpen)
{
	const Failure &c = GetParam();
	configure(c.g);
	// After configure, which has just set this to "ok".
	env["STANDIN_FB"] = c.mode;
	const Result r = run({"-A"});
	// The failure changes only standard error: the exit status stays 0, and with no output and no
	// sleeps there is no falling back to the text view, unlike when the first open fails.
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, std::string(c.message) + ": " + strerror(c.err) + "\n");
	EXPECT_EQ(sleeps(), "");
	const auto lines = lines_of(device_report());
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "end opens=" + std::to_string(c.opens) +
	    " unclosed=0 reclosed=0 maps=0 unmaps=0 frames=0 guard=intact");
	std::vector<std::string> maps;
	for (const auto &line : lines)
		if (line.rfind("mmap ", 0) == 0)
			maps.push_back(line);
	// Made a string so that the texts are compared and not two pointers. Failures before the
	// mapping must not have asked for one.
	if (std::string(c.message) != map_message) {
		EXPECT_TRUE(maps.empty());
		return;
	}
	// A length that size_t cannot hold is refused before any mapping is
	// asked for; any other is asked for whole.
	if (c.g.length() > SIZE_MAX) {
		EXPECT_TRUE(maps.empty());
		return;
	}
	// Fatal, as maps[0] is read next.
	ASSERT_EQ(maps.size(), 1u);
	EXPECT_EQ(report_value(maps[0], "len"), std::to_string(c.g.length()));
	EXPECT_EQ(report_value(maps[0], "result"), "errno=" + std::to_string(c.err));
}

/*
 * A mapping of 2^32 bytes or more is refused: by mmap (the stand-in's
 * limit) where size_t holds its length, by tossup itself where it has 32
 * bits, which the length is never taken modulo.
 */
std::vector<Failure>
failures()
{
	// Only the probe gets a descriptor in SecondOpen, hence 1; the others fail with both handed
	// out. A line of 0 gives a length of 0, which mmap refuses with EINVAL. The last two lengths
	// are 2^32 and 2^32 + 65536: cut to 32 bits they would be 0 and 65536, and the second would
	// look like a mapping that can be had.
	std::vector<Failure> all = {
	    Failure{"SecondOpen", "reopen_fails", "Error opening /dev/fb0", EBUSY, 1,
		plain_geometry(64, 48, 32)},
	    Failure{"NotAFramebuffer", "not_fb", "Error reading fixed information", ENOTTY, 2,
		plain_geometry(64, 48, 32)},
	    Failure{"VariableQuery", "no_var", "Error reading variable information", EINVAL, 2,
		plain_geometry(64, 48, 32)},
	    Failure{"Mapping", "no_map", map_message, ENOMEM, 2, plain_geometry(64, 48, 32)},
	    Failure{"ZeroLineLength", "ok", map_message, EINVAL, 2, Geometry{64, 48, 48, 32, 0}},
	    Failure{"LengthOf2To32", "ok", map_message, ENOMEM, 2,
		Geometry{16384, 16, 65536, 32, 65536}},
	    Failure{"LengthPast2To32", "ok", map_message, ENOMEM, 2,
		Geometry{16384, 16, 65537, 32, 65536}}};
	return all;
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceFailure, ::testing::ValuesIn(failures()),
    [](const ::testing::TestParamInfo<Failure> &info) { return info.param.name; });

}  // namespace
