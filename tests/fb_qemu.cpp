// fb_qemu.cpp: boots a Linux kernel under QEMU with a real framebuffer
// driver, lets the guest's init (tests/qemu/init) run tossup -A on
// /dev/fb0, and checks the run against what the program must do there:
// its output and status as the guest reports them on the serial console,
// and the screen as QEMU's screendump shows it, pixel by pixel, against
// the frames that the tests' per-pixel reference (fb_reference.h) draws
// for that device.
//
//   fb_qemu QEMU KERNEL INITRD DIR XRES YRES BPP FACE KERNEL_ARGS [OPTION...]
//
// FACE is the face the toss must show ("Heads" or "Tails"); the guest's
// clock is fixed through the stand-in so that it does. KERNEL_ARGS name
// the guest's serial console and its driver; the OPTIONs are QEMU's,
// for the machine and its display device. DIR receives the serial log,
// QEMU's messages and the screendumps. A guest that ends or falls silent
// before its init's first line has not come to tossup: an emulated
// kernel starved of the processor on a busy machine may panic in its
// early checks. It is booted again, up to three boots in all, with a
// line that says so; from the init's first line on, every fault counts.
// Exit status 0 when every check holds, 1 when one fails or QEMU cannot
// run at all.

// The frames that the screen must show are drawn by the tests'
// per-pixel reference, for the face that the guest's clock tosses.
#include "fb_reference.h"
#include "toss_face.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace fb_qemu_check {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds init_limit{120000};	// QEMU's start to the init's first line
constexpr milliseconds boot_limit{240000};	// the whole boot, on a busy machine
constexpr int boot_attempts = 3;
constexpr milliseconds qmp_limit{60000};
constexpr milliseconds poweroff_limit{60000};
constexpr milliseconds spin_first_dump{800};	// mid-spin, past the first frames
constexpr milliseconds spin_dump_every{250};
constexpr int diff_report_limit = 5;
constexpr char failure_message[] =
    "Error reading fixed information: Inappropriate ioctl for device\n";

struct Image {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<unsigned char> rgb;
};

/* A frame as the program stores it: one device word per pixel. */
struct Frame {
	uint32_t width = 0;
	uint32_t height = 0;
	uint32_t bpp = 0;
	std::vector<uint32_t> words;
};

/* The boot that the command line asks for. */
struct Settings {
	std::string qemu;
	std::string kernel;
	std::string initrd;
	std::string dir;
	uint32_t xres = 0;
	uint32_t yres = 0;
	uint32_t bpp = 0;
	std::string face;
	std::string kernel_args;
	std::vector<std::string> options;
	long long toss_clock = 0;
	int full_radius = 0;
	std::string qmp_path;
	std::string errors;
	std::string serial;
};

struct Guest {
	pid_t pid = -1;
	int serial_in = -1;	// what the guest reads from its console
	int serial_out = -1;	// what the guest writes to its console
	int qmp = -1;
	std::string serial_buffer;
	std::string qmp_buffer;
	std::string pending;	// a message read ahead and put back
	std::string last_line;	// of the console, for a boot that is lost
	std::string panic;	// the kernel's, ditto
	FILE *serial_log = nullptr;
	Clock::time_point deadline;
};

struct RunReport {
	int status = -1;
	std::string out;
	std::string err;
};

int failures = 0;

void
fail(const std::string &what)
{
	printf("FAIL: %s\n", what.c_str());
	failures++;
}

/* The reference's frame of a coin at the screen's centre, as the device's words. */
Frame
reference_frame(uint32_t xres, uint32_t yres, uint32_t bpp, int radius, const char *label)
{
	const uint32_t bytes = bpp / 8;
	const uint32_t line_length = xres * bytes;
	std::vector<unsigned char> memory(static_cast<size_t>(line_length) * yres);
	Frame frame;

	fb_reference::draw_frame(memory.data(), memory.size(), xres, yres, bpp, line_length,
	    static_cast<int>(xres / 2), static_cast<int>(yres / 2), radius, label);
	frame.width = xres;
	frame.height = yres;
	frame.bpp = bpp;
	frame.words.resize(static_cast<size_t>(xres) * yres);
	for (size_t i = 0; i < frame.words.size(); i++) {
		if (bytes == 4) {
			uint32_t word;
			memcpy(&word, &memory[i * 4], 4);
			frame.words[i] = word;
		} else {
			uint16_t word;
			memcpy(&word, &memory[i * 2], 2);
			frame.words[i] = word;
		}
	}
	return frame;
}

/*
 * Whether a device word shows as this screendump pixel. Words are
 * compared as values: the guest stores them in its own byte order, and
 * its driver and QEMU's display device agree on that order, as the
 * frame drawn here holds them in this machine's. At 32 bits the
 * device is XRGB8888 and the dump has its bytes as they are. At 16 bits
 * the device is RGB565 and the dump widens each channel to 8 bits; what
 * it fills the low bits with is the dump's own business, but the top 5,
 * 6 and 5 bits are the device's, so those are what must agree.
 */
bool
shows(uint32_t word, uint32_t bpp, const unsigned char *rgb)
{
	if (bpp == 32)
		return rgb[0] == ((word >> 16) & 0xFF) && rgb[1] == ((word >> 8) & 0xFF) &&
		    rgb[2] == (word & 0xFF);
	return (rgb[0] >> 3) == (word >> 11) && (rgb[1] >> 2) == ((word >> 5) & 0x3F) &&
	    (rgb[2] >> 3) == (word & 0x1F);
}

/* Counts the pixels where the screen differs from the frame. */
size_t
count_differences(const Image &screen, const Frame &frame, std::string *first)
{
	size_t count = 0;
	int reported = 0;

	if (screen.width != frame.width || screen.height != frame.height)
		return static_cast<size_t>(-1);
	for (uint32_t y = 0; y < frame.height; y++)
		for (uint32_t x = 0; x < frame.width; x++) {
			const size_t i = static_cast<size_t>(y) * frame.width + x;
			const unsigned char *rgb = &screen.rgb[i * 3];
			if (shows(frame.words[i], frame.bpp, rgb))
				continue;
			count++;
			if (first != nullptr && reported++ < diff_report_limit) {
				char line[128];
				snprintf(line, sizeof line,
				    "  (%u, %u): the screen shows %02X%02X%02X where the word %0*X is drawn\n",
				    x, y, rgb[0], rgb[1], rgb[2], frame.bpp == 32 ? 8 : 4,
				    frame.words[i]);
				*first += line;
			}
		}
	return count;
}

bool
read_ppm(const std::string &path, Image &image, std::string &error)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr) {
		error = path + ": " + strerror(errno);
		return false;
	}
	/* Header: P6, width, height, maxval, each after blanks or comments. */
	unsigned long fields[3];
	bool ok = fgetc(f) == 'P' && fgetc(f) == '6';
	for (int n = 0; ok && n < 3; n++) {
		int c = fgetc(f);
		while (c == '#' || isspace(c)) {
			if (c == '#')
				while (c != '\n' && c != EOF)
					c = fgetc(f);
			c = fgetc(f);
		}
		if (!isdigit(c)) {
			ok = false;
			break;
		}
		fields[n] = 0;
		while (isdigit(c) && fields[n] < 100000) {
			fields[n] = fields[n] * 10 + static_cast<unsigned long>(c - '0');
			c = fgetc(f);
		}
		ok = isspace(c);
	}
	if (!ok || fields[2] != 255 || fields[0] == 0 || fields[1] == 0) {
		error = path + ": not an 8-bit P6 image";
		fclose(f);
		return false;
	}
	image.width = static_cast<uint32_t>(fields[0]);
	image.height = static_cast<uint32_t>(fields[1]);
	image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
	ok = fread(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
	fclose(f);
	if (!ok)
		error = path + ": image data cut short";
	return ok;
}

/*
 * The radius of the coin on the screen, from its extent on the centre
 * row: -1 when the row is black, -2 when what is there is not centred.
 */
int
radius_on_screen(const Image &screen)
{
	const uint32_t cx = screen.width / 2;
	const unsigned char *row = &screen.rgb[static_cast<size_t>(screen.height / 2) *
	    screen.width * 3];
	int64_t left = -1;
	int64_t right = -1;

	for (uint32_t x = 0; x < screen.width; x++)
		if (row[x * 3] != 0 || row[x * 3 + 1] != 0 || row[x * 3 + 2] != 0) {
			if (left < 0)
				left = x;
			right = x;
		}
	if (left < 0)
		return -1;
	if (cx - left != right - cx)
		return -2;
	return static_cast<int>(cx - left);
}

std::string
decode_base64(const std::string &text)
{
	std::string out;
	uint32_t bits = 0;
	int count = 0;

	for (char c : text) {
		int v;
		if (c >= 'A' && c <= 'Z')
			v = c - 'A';
		else if (c >= 'a' && c <= 'z')
			v = c - 'a' + 26;
		else if (c >= '0' && c <= '9')
			v = c - '0' + 52;
		else if (c == '+')
			v = 62;
		else if (c == '/')
			v = 63;
		else
			continue;
		bits = (bits << 6) | static_cast<uint32_t>(v);
		count += 6;
		if (count >= 8) {
			count -= 8;
			out += static_cast<char>((bits >> count) & 0xFF);
		}
	}
	return out;
}

std::string
quoted(const std::string &text)
{
	std::string out = "\"";
	for (unsigned char c : text) {
		if (c == '\n')
			out += "\\n";
		else if (c < 0x20 || c >= 0x7F) {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02X", c);
			out += hex;
		} else
			out += static_cast<char>(c);
	}
	return out + "\"";
}

int
remaining_ms(Clock::time_point until)
{
	const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
	return left < 0 ? 0 : static_cast<int>(left);
}

enum class Got { line, timeout, closed };

/* Reads one line from fd into line, waiting no later than until. */
Got
read_line(int fd, std::string &buffer, std::string &line, Clock::time_point until)
{
	for (;;) {
		const size_t end = buffer.find('\n');
		if (end != std::string::npos) {
			line = buffer.substr(0, end);
			buffer.erase(0, end + 1);
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			return Got::line;
		}
		struct pollfd p = {fd, POLLIN, 0};
		const int ready = poll(&p, 1, remaining_ms(until));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready == 0)
			return Got::timeout;
		char chunk[4096];
		const ssize_t n = read(fd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return Got::closed;
		buffer.append(chunk, static_cast<size_t>(n));
	}
}

/* The next line of the guest that carries a message of its init. */
Got
next_message(Guest &guest, std::string &message, Clock::time_point until)
{
	std::string line;

	if (!guest.pending.empty()) {
		message = guest.pending;
		guest.pending.clear();
		return Got::line;
	}
	for (;;) {
		const Got got = read_line(guest.serial_out, guest.serial_buffer, line,
		    std::min(until, guest.deadline));
		if (got != Got::line)
			return got;
		fprintf(guest.serial_log, "%s\n", line.c_str());
		fflush(guest.serial_log);
		if (!line.empty())
			guest.last_line = line;
		if (guest.panic.empty() && line.find("Kernel panic") != std::string::npos)
			guest.panic = line;
		/* A kernel message may come first on the same line. */
		const size_t at = line.find("@@ ");
		if (at != std::string::npos) {
			message = line.substr(at + 3);
			return Got::line;
		}
	}
}

/* Waits for the message that begins with tag and returns its rest. */
bool
expect(Guest &guest, const std::string &tag, std::string &rest)
{
	std::string message;
	const Got got = next_message(guest, message, guest.deadline);

	if (got != Got::line) {
		fail("the guest " + std::string(got == Got::timeout ? "timed out" :
		    "stopped") + " before \"" + tag + "\"");
		return false;
	}
	if (message.compare(0, tag.size(), tag) != 0 ||
	    (message.size() > tag.size() && message[tag.size()] != ' ')) {
		fail("the guest said \"" + message + "\" where \"" + tag + "\" was due");
		return false;
	}
	rest = message.size() > tag.size() ? message.substr(tag.size() + 1) : "";
	return true;
}

bool
send_all(int fd, const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

/* Sends one QMP command and waits for its answer. */
bool
qmp_command(Guest &guest, const std::string &command, std::string &answer)
{
	if (!send_all(guest.qmp, command + "\n"))
		return false;
	const Clock::time_point until = std::min(Clock::now() + qmp_limit, guest.deadline);
	for (;;) {
		if (read_line(guest.qmp, guest.qmp_buffer, answer, until) != Got::line)
			return false;
		if (answer.find("\"return\"") != std::string::npos)
			return true;
		if (answer.find("\"error\"") != std::string::npos)
			return false;
		/* anything else is an event */
	}
}

bool
screendump(Guest &guest, const std::string &path, Image &image)
{
	std::string answer;
	std::string error;

	if (!qmp_command(guest, "{\"execute\": \"screendump\", \"arguments\": "
	    "{\"filename\": \"" + path + "\"}}", answer)) {
		fail("screendump " + path + ": " + answer);
		return false;
	}
	if (!read_ppm(path, image, error)) {
		fail(error);
		return false;
	}
	return true;
}

/* Starts QEMU with the guest's console on a pair of pipes. */
bool
start_qemu(Guest &guest, const std::vector<std::string> &args, const std::string &errors)
{
	int to_guest[2];
	int from_guest[2];

	if (pipe2(to_guest, O_CLOEXEC) != 0 || pipe2(from_guest, O_CLOEXEC) != 0)
		return false;
	const pid_t parent = getpid();
	guest.pid = fork();
	if (guest.pid < 0)
		return false;
	if (guest.pid == 0) {
		/* QEMU goes with this process, however it ends. */
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(127);
		setpgid(0, 0);
		dup2(to_guest[0], 0);
		dup2(from_guest[1], 1);
		const int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (log >= 0)
			dup2(log, 2);
		std::vector<char *> argv;
		for (const std::string &arg : args)
			argv.push_back(const_cast<char *>(arg.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		fprintf(stderr, "%s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	setpgid(guest.pid, guest.pid);
	close(to_guest[0]);
	close(from_guest[1]);
	guest.serial_in = to_guest[1];
	guest.serial_out = from_guest[0];
	signal(SIGPIPE, SIG_IGN);
	return true;
}

bool
qemu_alive(Guest &guest)
{
	int status;
	if (guest.pid < 0)
		return false;
	if (waitpid(guest.pid, &status, WNOHANG) == guest.pid) {
		guest.pid = -1;
		return false;
	}
	return true;
}

void
stop_qemu(Guest &guest)
{
	if (guest.pid > 0) {
		kill(-guest.pid, SIGKILL);
		kill(guest.pid, SIGKILL);
		waitpid(guest.pid, nullptr, 0);
		guest.pid = -1;
	}
}

enum class Monitor { ready, qemu_ended, no_answer };

/*
 * Waits for QEMU's monitor socket. QEMU that ends before it answers
 * cannot run here at all; QEMU that runs on without answering is at
 * fault.
 */
Monitor
connect_qmp(Guest &guest, const std::string &path)
{
	const Clock::time_point until = Clock::now() + qmp_limit;
	struct sockaddr_un address = {};

	address.sun_family = AF_UNIX;
	if (path.size() >= sizeof address.sun_path)
		return Monitor::no_answer;
	memcpy(address.sun_path, path.c_str(), path.size() + 1);
	while (Clock::now() < until) {
		if (!qemu_alive(guest))
			return Monitor::qemu_ended;
		const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return Monitor::no_answer;
		if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0) {
			guest.qmp = fd;
			std::string greeting;
			std::string answer;
			if (read_line(fd, guest.qmp_buffer, greeting, Clock::now() + qmp_limit) ==
			    Got::line && qmp_command(guest, "{\"execute\": \"qmp_capabilities\"}", answer))
				return Monitor::ready;
			return qemu_alive(guest) ? Monitor::no_answer : Monitor::qemu_ended;
		}
		close(fd);
		usleep(50000);
	}
	return Monitor::no_answer;
}

void
show_file_tail(const std::string &path, const char *what)
{
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return;
	std::vector<std::string> lines;
	char line[512];
	while (fgets(line, sizeof line, f) != nullptr) {
		lines.push_back(line);
		if (lines.size() > 30)
			lines.erase(lines.begin());
	}
	fclose(f);
	printf("--- %s (last lines of %s)\n", what, path.c_str());
	for (const std::string &l : lines)
		fputs(l.c_str(), stdout);
	printf("---\n");
}

/* Reads the three reports of one run of tossup in the guest. */
bool
read_run(Guest &guest, RunReport &run, const char *name)
{
	std::string rest;

	if (!expect(guest, "status", rest))
		return false;
	run.status = atoi(rest.c_str());
	if (!expect(guest, "stdout", rest))
		return false;
	run.out = decode_base64(rest);
	if (!expect(guest, "stderr", rest))
		return false;
	run.err = decode_base64(rest);
	printf("%s: exit status %d, standard output %s, standard error %s\n", name,
	    run.status, quoted(run.out).c_str(), quoted(run.err).c_str());
	return true;
}

/* Holds a run's reports to status 0, no output and the error given. */
void
check_run(const RunReport &run, const std::string &error)
{
	if (run.status != 0)
		fail("exit status " + std::to_string(run.status));
	if (!run.out.empty())
		fail("standard output is not empty");
	if (run.err != error)
		fail(error.empty() ? "standard error is not empty" :
		    "standard error is not " + quoted(error));
}

/* Compares the screen with the frame and reports the outcome. */
void
check_screen(const Image &screen, const Frame &frame, const std::string &what)
{
	std::string first;
	const size_t differing = count_differences(screen, frame, &first);

	if (differing == static_cast<size_t>(-1)) {
		fail(what + ": the screen is " + std::to_string(screen.width) + "x" +
		    std::to_string(screen.height) + ", not " + std::to_string(frame.width) +
		    "x" + std::to_string(frame.height));
	} else if (differing != 0) {
		fail(what + ": " + std::to_string(differing) + " pixels differ, first:\n" + first);
	} else {
		printf("ok: %s: all %u x %u pixels as drawn\n", what.c_str(), frame.width,
		    frame.height);
	}
}

/* The guest's framebuffer, as its init reports it, at the depth asked for. */
bool
check_device(Guest &guest, const Settings &s)
{
	std::string rest;
	unsigned guest_bpp = 0;

	if (!expect(guest, "fb", rest))
		return false;
	printf("guest /dev/fb0: bits per pixel, virtual size, line length, name: %s\n",
	    rest.c_str());
	if (sscanf(rest.c_str(), "%u", &guest_bpp) != 1 || guest_bpp != s.bpp) {
		fail("the guest's framebuffer is not " + std::to_string(s.bpp) +
		    " bits per pixel");
		return false;
	}
	return true;
}

/*
 * Screendump n of the spin: the radius of the spin coin that it shows,
 * all its pixels as drawn, else 0; -1 when there is no screendump.
 */
int
spin_coin_in_dump(Guest &guest, const Settings &s, int n)
{
	Image screen;

	if (!screendump(guest, s.dir + "/spin-" + std::to_string(n) + ".ppm", screen))
		return -1;
	const int r = radius_on_screen(screen);
	if (r <= 0 || r >= s.full_radius)
		return 0;
	/* Torn or half-flushed dumps are passed over. */
	if (count_differences(screen, reference_frame(s.xres, s.yres, s.bpp, r, ""), nullptr) != 0)
		return 0;
	return r;
}

/*
 * Takes screendumps from the start of the run until one shows a spin
 * coin, then waits for the run's end: Got::line when its first report
 * has come, and is put back for read_run. However long a busy machine
 * makes the spin, it is looked at all the way through.
 */
Got
watch_spin(Guest &guest, const Settings &s, int &radius, int &dumps)
{
	const Clock::time_point started = Clock::now();
	Clock::time_point next = started + spin_first_dump;
	std::string message;

	for (;;) {
		const Got got = next_message(guest, message, radius == 0 ? next : guest.deadline);
		if (got == Got::line) {
			guest.pending = message;
			return got;
		}
		if (got == Got::closed || Clock::now() >= guest.deadline) {
			fail(got == Got::closed ? "the guest stopped during the run" :
			    "the run did not end in time");
			return got;
		}
		const int r = spin_coin_in_dump(guest, s, dumps++);
		next += spin_dump_every;
		if (r < 0)
			return Got::closed;
		if (r == 0)
			continue;
		radius = r;
		printf("ok: spin: the screendump %.1f s after the start shows the "
		    "spin coin of radius %d (full radius %d), all pixels as drawn\n",
		    std::chrono::duration<double>(Clock::now() - started).count(),
		    r, s.full_radius);
	}
}

/* During the spin: a coin smaller than the full one, as drawn. */
bool
check_spin(Guest &guest, const Settings &s)
{
	std::string rest;
	int radius = 0;
	int dumps = 0;

	if (!expect(guest, "started", rest))
		return false;
	const Got got = watch_spin(guest, s, radius, dumps);
	if (radius == 0)
		fail("spin: none of " + std::to_string(dumps) + " screendumps showed a "
		    "spin coin smaller than the full one");
	return got == Got::line;
}

/* The final frame, which the device keeps after the run. */
bool
check_final_frame(Guest &guest, const Settings &s, const Frame &frame)
{
	RunReport run;
	Image screen;
	std::string rest;

	if (!read_run(guest, run, "tossup -A on /dev/fb0"))
		return false;
	check_run(run, "");
	if (!expect(guest, "wait", rest) || !screendump(guest, s.dir + "/final.ppm", screen))
		return false;
	check_screen(screen, frame, "final frame with the " + s.face + " mark");
	return send_all(guest.serial_in, "go\n");
}

/* /dev/null in the device's place: reported, and nothing drawn. */
bool
check_not_a_framebuffer(Guest &guest, const Settings &s, const Frame &frame)
{
	RunReport run;
	Image screen;
	std::string rest;

	if (!expect(guest, "started", rest) ||
	    !read_run(guest, run, "tossup -A on /dev/null as /dev/fb0"))
		return false;
	check_run(run, failure_message);
	if (!expect(guest, "wait", rest) || !screendump(guest, s.dir + "/failure.ppm", screen))
		return false;
	check_screen(screen, frame, "after the failed run, still the final frame");
	return send_all(guest.serial_in, "go\n") && expect(guest, "done", rest);
}

/* The guest powers off; QEMU must end by itself. */
void
check_poweroff(Guest &guest)
{
	const Clock::time_point until = Clock::now() + poweroff_limit;

	while (qemu_alive(guest) && Clock::now() < until)
		usleep(50000);
	if (qemu_alive(guest))
		fail("QEMU went on after the guest powered off");
}

/* Every check of a guest whose init has spoken, in the order it runs. */
void
check_guest(Guest &guest, const Settings &s)
{
	const Frame final_frame = reference_frame(s.xres, s.yres, s.bpp, s.full_radius,
	    s.face.c_str());

	if (check_device(guest, s) && check_spin(guest, s) &&
	    check_final_frame(guest, s, final_frame) &&
	    check_not_a_framebuffer(guest, s, final_frame))
		check_poweroff(guest);
}

std::vector<std::string>
qemu_arguments(const Settings &s)
{
	std::vector<std::string> args = {
	    s.qemu, "-accel", "tcg", "-m", "256", "-no-reboot", "-nodefaults",
	    "-display", "none", "-serial", "stdio",
	    "-monitor", "none", "-qmp", "unix:" + s.qmp_path + ",server=on,wait=off",
	    "-kernel", s.kernel, "-initrd", s.initrd,
	    "-append", "quiet panic=1 vt.global_cursor_default=0 tossup_time=" +
	    std::to_string(s.toss_clock) + " " + s.kernel_args};

	args.insert(args.end(), s.options.begin(), s.options.end());
	return args;
}

/* Starts QEMU and its monitor; QEMU that cannot run here is told so. */
bool
start_guest(const Settings &s, Guest &guest)
{
	guest.deadline = Clock::now() + boot_limit;
	const Monitor monitor = start_qemu(guest, qemu_arguments(s), s.errors) ?
	    connect_qmp(guest, s.qmp_path) : Monitor::qemu_ended;
	if (monitor == Monitor::ready)
		return true;
	if (monitor == Monitor::qemu_ended)
		printf("FAIL: QEMU does not run here\n");
	else
		printf("FAIL: QEMU runs but its monitor does not answer\n");
	show_file_tail(s.errors, "QEMU's messages");
	return false;
}

/* Ends QEMU and lets go of all that the boot held. */
void
end_guest(Guest &guest, const Settings &s)
{
	stop_qemu(guest);
	for (int fd : {guest.serial_in, guest.serial_out, guest.qmp})
		if (fd >= 0)
			close(fd);
	unlink(s.qmp_path.c_str());
}

enum class Boot { checked, qemu_failed, init_not_reached };

/*
 * One boot: QEMU started, the init's first line awaited and put back,
 * then every check. A guest that ended or fell silent before that line
 * is told, with the console's last line, and left to the next boot.
 */
Boot
boot(const Settings &s, FILE *serial_log, int attempt)
{
	Guest guest;
	std::string message;

	guest.serial_log = serial_log;
	fprintf(serial_log, "=== boot %d of %d\n", attempt, boot_attempts);
	if (!start_guest(s, guest)) {
		end_guest(guest, s);
		return Boot::qemu_failed;
	}
	const Got got = next_message(guest, message, Clock::now() + init_limit);
	Boot outcome = Boot::checked;
	if (got == Got::line) {
		guest.pending = message;
		check_guest(guest, s);
	} else {
		printf("boot %d of %d: the guest %s before its init's first line; the console's "
		    "%s: %s%s\n", attempt, boot_attempts, got == Got::closed ? "ended" :
		    "fell silent", guest.panic.empty() ? "last line" : "panic",
		    quoted(guest.panic.empty() ? guest.last_line : guest.panic).c_str(),
		    attempt < boot_attempts ? "; booting it again" : "");
		outcome = Boot::init_not_reached;
	}
	end_guest(guest, s);
	return outcome;
}

/* Reads the command line into s; false, with the usage told, when it is wrong. */
bool
read_settings(int argc, char **argv, Settings &s)
{
	if (argc < 10 || (strcmp(argv[8], "Heads") != 0 && strcmp(argv[8], "Tails") != 0)) {
		fprintf(stderr, "usage: %s QEMU KERNEL INITRD DIR XRES YRES BPP Heads|Tails "
		    "KERNEL_ARGS [OPTION...]\n", argv[0]);
		return false;
	}
	s.qemu = argv[1];
	s.kernel = argv[2];
	s.initrd = argv[3];
	s.dir = argv[4];
	s.xres = static_cast<uint32_t>(strtoul(argv[5], nullptr, 10));
	s.yres = static_cast<uint32_t>(strtoul(argv[6], nullptr, 10));
	s.bpp = static_cast<uint32_t>(strtoul(argv[7], nullptr, 10));
	s.face = argv[8];
	s.kernel_args = argv[9];
	s.options.assign(argv + 10, argv + argc);
	s.toss_clock = toss_clock(argv[8]);
	s.full_radius = static_cast<int>(std::min(s.xres, s.yres) / 8);
	s.qmp_path = s.dir + "/qmp";
	s.errors = s.dir + "/qemu.log";
	s.serial = s.dir + "/serial.log";
	return true;
}

/* The failed checks, with the ends of the console and of QEMU's messages. */
int
report(const Settings &s)
{
	if (failures != 0) {
		show_file_tail(s.serial, "the guest's console");
		show_file_tail(s.errors, "QEMU's messages");
		printf("%d checks failed\n", failures);
		return 1;
	}
	printf("all checks passed\n");
	return 0;
}

}  // namespace fb_qemu_check

using namespace fb_qemu_check;

int
main(int argc, char **argv)
{
	Settings s;
	Boot outcome = Boot::init_not_reached;

	if (!read_settings(argc, argv, s))
		return 2;
	printf("%ux%u at %u bits per pixel, kernel arguments \"%s\"; the guest's "
	    "clock %lld tosses %s\n", s.xres, s.yres, s.bpp, s.kernel_args.c_str(),
	    s.toss_clock, s.face.c_str());
	FILE *serial_log = fopen(s.serial.c_str(), "w");
	if (serial_log == nullptr) {
		perror(s.serial.c_str());
		return 1;
	}
	for (int attempt = 1; attempt <= boot_attempts && outcome == Boot::init_not_reached;
	    attempt++)
		outcome = boot(s, serial_log, attempt);
	fclose(serial_log);
	if (outcome == Boot::qemu_failed)
		return 1;
	if (outcome == Boot::init_not_reached)
		fail("the guest's init did not start in any of " +
		    std::to_string(boot_attempts) + " boots");
	return report(s);
}
