// The X server dies while the window view runs: early and late in the
// spin, and during the final hold. The program installs no handler of its
// own, so Xlib's default I/O error handler must end it with Xlib's
// fatal-error message at its next request (at the latest the closing of
// the connection after the hold): no hang, and nothing left running.
// That holds too when the write to the dead server comes before any read
// has seen the hangup, which a real run meets by chance and the stand-in
// brings about every time: the write fails, and SIGPIPE must not end the
// program before Xlib can speak.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

namespace {

constexpr double hang_limit = 10;

/* Waits until some client maps a top-level window on the display. */
bool
wait_for_map(Display *display, int timeout_ms)
{
	const auto deadline = std::chrono::steady_clock::now() +
	    std::chrono::milliseconds(timeout_ms);
	struct pollfd p = {ConnectionNumber(display), POLLIN, 0};

	while (std::chrono::steady_clock::now() < deadline) {
		while (XPending(display) > 0) {
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == MapNotify)
				return true;
		}
		poll(&p, 1, 50);
	}
	return false;
}

std::string
command_line(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
	std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	for (char &c : s)
		if (c == '\0')
			c = ' ';
	return s;
}

/* The children of this process that are still running, as "pid command". */
std::string
children()
{
	std::string list;
	const std::string self = std::to_string(getpid());
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::ifstream status(entry.path() / "status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("PPid:", 0) == 0) {
				std::string ppid = line.substr(5);
				ppid.erase(0, ppid.find_first_not_of(" \t"));
				if (ppid == self)
					list += entry.path().filename().string() + " " +
					    command_line(std::stoi(entry.path().filename().string())) + "; ";
			}
	}
	return list;
}

struct kill_point {
	const char *name;
	int after_map_ms;	/* the spin lasts 3 s from the first exposure, the hold 3 s more */
	bool late_hangup;	/* the next write is the first to meet the hangup */
};

void
PrintTo(const kill_point &k, std::ostream *os)
{
	*os << k.name;
}

class XServerDies : public ::testing::TestWithParam<kill_point> {};

TEST_P(XServerDies, XlibEndsTheWindowViewWithItsFatalError)
{
	/*
	 * Whatever tossup might leave orphaned is handed to this process.
	 * qemu-user, which runs a foreign architecture's chroot, has no such
	 * call: there only this process's own children are looked for.
	 */
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
		ASSERT_EQ(errno, EINVAL);
		printf("no child subreaper here: orphans go unseen\n");
	}

	xvfb_server xvfb;
	ASSERT_NE(xvfb.name, "") << "Xvfb gave no display: " << xvfb.messages();
	const std::string &name = xvfb.name;

	Display *watcher = XOpenDisplay(name.c_str());
	ASSERT_NE(watcher, nullptr);
	XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
	XSync(watcher, False);

	run_request request;
	request.argv = {TOSSUP_PATH, "-G"};
	request.env = GetParam().late_hangup ?
	    stand_in_env({"DISPLAY=" + name, "STANDIN_LATE_HANGUP=1"}) :
	    std::vector<std::string>{"DISPLAY=" + name, "ASAN_OPTIONS=verify_asan_link_order=0"};
	request.timeout = 60;
	running_program tossup = start_program(TOSSUP_PATH, request);
	program_reaper tossup_reaper{tossup};

	const bool mapped = wait_for_map(watcher, 30000);
	XCloseDisplay(watcher);
	ASSERT_TRUE(mapped) << "tossup mapped no window";

	std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().after_map_ms));
	xvfb.kill_now();
	const auto killed = std::chrono::steady_clock::now();

	/* A deadline of a few seconds from the kill is the hang detector. */
	const double since_epoch = std::chrono::duration<double>(
	    killed.time_since_epoch()).count();
	tossup.timeout = since_epoch - tossup.started + hang_limit;
	const run_result r = wait_program(tossup);
	EXPECT_FALSE(r.timed_out) << "tossup still ran " << hang_limit <<
	    " s after the server died";
	ASSERT_TRUE(WIFEXITED(r.status)) << describe_status(r.status) << "\n" << r.err;
	EXPECT_NE(WEXITSTATUS(r.status), 0) << "Xlib's handler exits non-zero";
	EXPECT_EQ(r.out, "");
	/* Xlib words it one of two ways, by what the failing call saw. */
	const bool xlib_message = r.err.find("X connection to " + name + " broken") != std::string::npos ||
	    (r.err.find("XIO:") != std::string::npos && r.err.find("fatal IO error") != std::string::npos);
	EXPECT_TRUE(xlib_message) << "standard error:\n" << r.err;

	int status;
	pid_t left;
	while ((left = waitpid(-1, &status, WNOHANG)) > 0)
		ADD_FAILURE() << "process left behind: " << left << " " << command_line(left);
	if (left == 0)
		ADD_FAILURE() << "processes still running: " << children();
}

const kill_point kill_points[] = {
	{"EarlyInSpin", 100, false},
	{"MidSpin", 1500, false},
	{"FinalHold", 4500, false},
	{"WriteMeetsHangupInSpin", 1500, true},
	{"WriteMeetsHangupAtClose", 4500, true},
};

INSTANTIATE_TEST_SUITE_P(When, XServerDies, ::testing::ValuesIn(kill_points),
    [](const ::testing::TestParamInfo<kill_point> &info) { return std::string(info.param.name); });

}  // namespace
