// Standard output that cannot be written: a full device and a pipe whose
// reader has gone. The program does not check its writes, so what happens
// is what the standard library and the system do: on "/dev/full" every
// write fails and the run goes its full length with exit status 0; on the
// closed pipe the first flush raises SIGPIPE, which ends the run unless
// the signal is ignored, and then the writes fail with EPIPE and the run
// goes on. Either way it must end, write nothing to standard error (where
// the sanitizers would report) and never crash.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

namespace {

enum class sink { full_device, closed_pipe, closed_descriptor };

struct fault_case {
	const char *name;
	std::vector<std::string> args;
	sink where;
	bool ignore_sigpipe;
	int signal;		/* the signal that ends the run, or 0 for exit 0 */
	bool runs_whole;	/* every sleep of the animation is reached */
	bool framebuffer = false;	/* a working stand-in device */
};

const fault_case cases[] = {
	{"PlainOnFullDevice", {}, sink::full_device, false, 0, true},
	{"TextViewOnFullDevice", {"-A"}, sink::full_device, false, 0, true},
	{"PlainOnClosedPipe", {}, sink::closed_pipe, false, SIGPIPE, true},
	{"TextViewOnClosedPipe", {"-A"}, sink::closed_pipe, false, SIGPIPE, false},
	{"PlainOnClosedPipeSigpipeIgnored", {}, sink::closed_pipe, true, 0, true},
	{"TextViewOnClosedPipeSigpipeIgnored", {"-A"}, sink::closed_pipe, true, 0, true},
	/* With descriptor 1 closed, writes fail with EBADF. */
	{"PlainWithStdoutClosed", {}, sink::closed_descriptor, false, 0, true},
	{"TextViewWithStdoutClosed", {"-A"}, sink::closed_descriptor, false, 0, true},
	/* The device's descriptors then take number 1; the view must not mind. */
	{"FramebufferViewWithStdoutClosed", {"-A"}, sink::closed_descriptor, false, 0, true, true},
};

void
PrintTo(const fault_case &c, std::ostream *os)
{
	*os << c.name;
}

class OutputFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(OutputFault, EndsQuietly)
{
	const fault_case &c = GetParam();
	const temp_dir dir;
	const std::string log = dir / "sleeps";

	int fd = -1, reader = -1;
	if (c.where == sink::full_device) {
		fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
	} else if (c.where == sink::closed_pipe) {
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		reader = p[0];
		fd = p[1];
		close(reader);
	}

	run_request request;
	request.argv = {TOSSUP_PATH};
	request.argv.insert(request.argv.end(), c.args.begin(), c.args.end());
	const std::string report = dir / "device";
	std::vector<std::string> extra = {"STANDIN_TIME=0", "STANDIN_SLEEP_LOG=" + log};
	if (c.framebuffer) {
		extra.push_back("STANDIN_FB=ok");
		extra.push_back("STANDIN_FB_REPORT=" + report);
	}
	request.env = stand_in_env(extra);
	request.stdout_fd = fd;
	request.close_stdout = c.where == sink::closed_descriptor;
	request.ignore_sigpipe = c.ignore_sigpipe;
	request.timeout = 60;
	const run_result r = run_program(TOSSUP_PATH, request);
	if (fd >= 0)
		close(fd);
	const std::string sleeps = read_file(log);
	const std::string device = read_file(report);

	ASSERT_FALSE(r.timed_out) << "the run did not end";
	if (c.signal != 0)
		EXPECT_EQ(describe_status(r.status), "signal " + std::to_string(c.signal));
	else
		EXPECT_EQ(describe_status(r.status), "exit 0");
	EXPECT_EQ(r.err, "");

	size_t lines = 0;
	for (char ch : sleeps)
		lines += ch == '\n';
	const size_t whole = c.args.empty() ? 0 : 61;
	if (c.runs_whole)
		EXPECT_EQ(lines, whole) << sleeps;
	else
		EXPECT_LT(lines, whole) << "SIGPIPE came only at the end";
	if (c.framebuffer) {
		EXPECT_NE(device.find("\nmunmap len="), std::string::npos) << device;
		EXPECT_NE(device.find("\nend opens=2 unclosed=0 reclosed=0 maps=1 unmaps=1 frames=61 guard=intact"),
		    std::string::npos) << device;
	}
}

INSTANTIATE_TEST_SUITE_P(Sinks, OutputFault, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<fault_case> &info) { return std::string(info.param.name); });

}  // namespace
