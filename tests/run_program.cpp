/*
 * run_program.cpp: the child-process runner of the whole-program tests.
 * Output is captured in memory files, so concurrent tests share nothing
 * on disk, and every child is reaped, also when it has to be killed.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

double
now()
{
	return std::chrono::duration<double>(
	    std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

running_program
start_program(const std::string &path, const run_request &request)
{
	running_program child;
	child.out = request.stdout_fd < 0 && !request.close_stdout ? capture_fd("stdout") : -1;
	child.err = capture_fd("stderr");
	child.timeout = request.timeout;

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	if (request.close_stdout)
		posix_spawn_file_actions_addclose(&actions, 1);
	else
		posix_spawn_file_actions_adddup2(&actions,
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

	for (;;) {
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
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	result.seconds = now() - child.started;
	child.pid = -1;

	if (child.out >= 0) {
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
