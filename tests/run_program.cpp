/*
 * run_program.cpp: the child-process runner of the whole-program tests.
 * Output is captured in memory files (or a pipe, where a test asks for
 * one), so concurrent tests share nothing on disk, and every child is
 * reaped, also when it has to be killed. Also the tests' Xvfb server.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int xvfb_start_limit_ms = 30000;
constexpr int xvfb_stop_limit_ms = 10000;	/* then the server is killed */
constexpr int xvfb_stop_poll_ms = 10;

int
capture_fd(const char *name)
{
	const int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error(std::string("memfd_create: ") + strerror(errno));
	return fd;
}

std::string
read_all(int fd)
{
	std::string text;
	char chunk[65536];
	off_t at = 0;
	ssize_t n;

	while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
		text.append(chunk, static_cast<size_t>(n));
		at += n;
	}
	return text;
}

std::vector<char *>
pointers(const std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (const std::string &s : strings)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}

/* Takes what the pipe holds now, without waiting for more. */
void
drain(running_program &child)
{
	if (!child.out_is_pipe || child.out < 0)
		return;
	char chunk[65536];
	ssize_t n;
	while ((n = read(child.out, chunk, sizeof chunk)) > 0)
		child.piped.append(chunk, static_cast<size_t>(n));
}

/* A millisecond's pause, cut short when the pipe has something to give. */
void
pause_for(running_program &child)
{
	if (child.out_is_pipe && child.out >= 0) {
		struct pollfd p = {child.out, POLLIN, 0};
		poll(&p, 1, 1);
		drain(child);
	} else {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

double
now()
{
	return std::chrono::duration<double>(
	    std::chrono::steady_clock::now().time_since_epoch()).count();
}

/*
 * Opens what the child's standard output and error are read from: a
 * pipe or a file for its output, unless the request gives a descriptor
 * or closes it, and a file for its errors. Returns the pipe's writing
 * end for the child, or -1.
 */
int
open_outputs(running_program &child, const run_request &request)
{
	const bool capture = request.stdout_fd < 0 && !request.close_stdout;
	int pipe_in = -1;
	if (capture && request.stdout_pipe) {
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0)
			throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
		/* Only the reading end: the child's descriptor 1 must block. */
		fcntl(p[0], F_SETFL, O_NONBLOCK);
		child.out = p[0];
		child.out_is_pipe = true;
		pipe_in = p[1];
	} else if (capture) {
		child.out = capture_fd("stdout");
	}
	child.err = capture_fd("stderr");
	return pipe_in;
}

}  // namespace

running_program
start_program(const std::string &path, const run_request &request)
{
	running_program child;
	const int pipe_in = open_outputs(child, request);
	child.timeout = request.timeout;

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	if (request.close_stdout)
		posix_spawn_file_actions_addclose(&actions, 1);
	else
		posix_spawn_file_actions_adddup2(&actions, pipe_in >= 0 ? pipe_in :
		    child.out >= 0 ? child.out : request.stdout_fd, 1);
	posix_spawn_file_actions_adddup2(&actions, child.err, 2);

	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t defaults;
	sigemptyset(&defaults);
	if (!request.ignore_sigpipe)
		sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

	/* An ignored signal stays ignored across exec; this is the only way to pass it on. */
	struct sigaction ignore = {}, saved = {};
	ignore.sa_handler = SIG_IGN;
	if (request.ignore_sigpipe)
		sigaction(SIGPIPE, &ignore, &saved);

	std::vector<char *> argv = pointers(request.argv);
	std::vector<char *> envp = pointers(request.env);
	child.started = now();
	pid_t pid;
	const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());

	if (request.ignore_sigpipe)
		sigaction(SIGPIPE, &saved, nullptr);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	if (pipe_in >= 0)
		close(pipe_in);
	if (rc != 0) {
		if (child.out >= 0)
			close(child.out);
		close(child.err);
		throw std::runtime_error("posix_spawn " + path + ": " + strerror(rc));
	}
	child.pid = pid;
	return child;
}

run_result
wait_program(running_program &child)
{
	run_result result;
	const double deadline = child.started + child.timeout;

	while (!child.ended) {
		const pid_t done = waitpid(child.pid, &result.status, WNOHANG);
		if (done == child.pid)
			break;
		if (done < 0 && errno != EINTR)
			throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
		if (now() > deadline) {
			kill(child.pid, SIGKILL);
			waitpid(child.pid, &result.status, 0);
			result.timed_out = true;
			break;
		}
		pause_for(child);
	}
	if (child.ended)
		result.status = child.status;
	result.seconds = now() - child.started;
	child.pid = -1;

	if (child.out_is_pipe) {
		/* The child is gone, so the pipe holds the rest up to its end. */
		drain(child);
		result.out = std::move(child.piped);
		close(child.out);
	} else if (child.out >= 0) {
		result.out = read_all(child.out);
		close(child.out);
	}
	result.err = read_all(child.err);
	close(child.err);
	child.out = child.err = -1;
	return result;
}

run_result
run_program(const std::string &path, const run_request &request)
{
	running_program child = start_program(path, request);
	return wait_program(child);
}

bool
program_running(running_program &child)
{
	if (child.pid <= 0 || child.ended)
		return false;
	drain(child);
	if (waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
		child.ended = true;
		return false;
	}
	return true;
}

std::string
error_so_far(const running_program &child)
{
	return child.err >= 0 ? read_all(child.err) : "";
}

void
stop_program(running_program &child)
{
	if (child.pid > 0 && !child.ended) {
		kill(child.pid, SIGKILL);
		waitpid(child.pid, nullptr, 0);
	}
	child.pid = -1;
	for (int *fd : {&child.out, &child.err})
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

std::string
describe_status(int status)
{
	if (WIFEXITED(status))
		return "exit " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return "signal " + std::to_string(WTERMSIG(status));
	return "status " + std::to_string(status);
}

std::vector<std::string>
stand_in_env(const std::vector<std::string> &extra)
{
	std::vector<std::string> env = {
	    std::string("LD_PRELOAD=") + STAND_IN_PATH,
	    /* The sanitized build's runtime must tolerate the preload. */
	    "ASAN_OPTIONS=verify_asan_link_order=0",
	};
	env.insert(env.end(), extra.begin(), extra.end());
	return env;
}

std::string
read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

temp_dir::temp_dir()
{
	char name[] = "/tmp/tossup-test-XXXXXX";
	if (mkdtemp(name) == nullptr)
		throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
	path = name;
}

temp_dir::~temp_dir()
{
	std::error_code ignored;
	std::filesystem::remove_all(path, ignored);
}

xvfb_server::xvfb_server(const std::vector<std::string> &options)
{
	int ready[2];
	output = capture_fd("xvfb");
	if (pipe2(ready, O_CLOEXEC) != 0)
		return;
	std::vector<std::string> args = {XVFB_PATH, "-displayfd", std::to_string(ready[1]),
	    "-noreset", "-nolisten", "tcp"};
	args.insert(args.end(), options.begin(), options.end());
	std::vector<char *> argv = pointers(args);
	const pid_t parent = getpid();

	pid = fork();
	if (pid == 0) {
		/* A crashed test leaves no server behind. */
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(127);
		dup2(output, 1);
		dup2(output, 2);
		/* The one descriptor the server must inherit. */
		fcntl(ready[1], F_SETFD, 0);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(ready[1]);
	/* The server writes its display number once it accepts clients. */
	std::string number;
	struct pollfd p = {ready[0], POLLIN, 0};
	char c = 0;
	while (pid > 0 && poll(&p, 1, xvfb_start_limit_ms) == 1 && read(ready[0], &c, 1) == 1 &&
	    c != '\n')
		number += c;
	close(ready[0]);
	if (!number.empty() && c == '\n')
		name = ":" + number;
}

/*
 * Asks the server to end, and kills it if it has not within the limit:
 * under qemu-user, a threaded server's exit can hang for good, and with
 * it the test that waits.
 */
xvfb_server::~xvfb_server()
{
	if (pid > 0) {
		kill(pid, SIGTERM);
		pid_t done = 0;
		for (int waited = 0; done == 0 && waited < xvfb_stop_limit_ms;
		    waited += xvfb_stop_poll_ms) {
			done = waitpid(pid, nullptr, WNOHANG);
			if (done == 0)
				poll(nullptr, 0, xvfb_stop_poll_ms);
		}
		if (done == 0)
			kill_now();
	}
	if (output >= 0)
		close(output);
}

void
xvfb_server::kill_now()
{
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}
}

std::string
xvfb_server::messages() const
{
	return output >= 0 ? read_all(output) : "";
}
