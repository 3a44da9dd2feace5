/*
 * run_program.h: runs a program as a child process for the whole-program
 * tests, with a chosen argument vector and environment, and collects its
 * standard output, standard error and wait status; an Xvfb server of a
 * test's own; and the few helpers those tests share.
 */
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <string>
#include <vector>

struct run_request {
	std::vector<std::string> argv;	/* may be empty: a child with argc 0 */
	std::vector<std::string> env;	/* the whole environment, "NAME=value" */
	int stdout_fd = -1;		/* -1: capture standard output */
	bool stdout_pipe = false;	/* capture it through a pipe, not a file */
	bool close_stdout = false;	/* start with descriptor 1 closed */
	bool ignore_sigpipe = false;	/* else SIGPIPE has its default action */
	double timeout = 30.0;		/* seconds, then the child is killed */
};

struct run_result {
	int status = 0;			/* as waitpid gives it */
	bool timed_out = false;
	double seconds = 0;
	std::string out;
	std::string err;
};

/*
 * A started child, to be waited for with wait_program exactly once, or
 * else stopped with stop_program.
 */
struct running_program {
	int pid = -1;
	int out = -1;
	int err = -1;
	bool out_is_pipe = false;
	std::string piped;		/* what the pipe has given so far */
	bool ended = false;		/* reaped by program_running */
	int status = 0;
	double timeout = 0;
	double started = 0;
};

running_program start_program(const std::string &path, const run_request &request);
run_result wait_program(running_program &child);

/* Whether the child still runs; an ended one is reaped for wait_program. */
bool program_running(running_program &child);

/* What the child has written to standard error so far. */
std::string error_so_far(const running_program &child);

/* Kills and reaps a child still running, and lets go of its output. */
void stop_program(running_program &child);

/* Stops a child that a failed assertion left running. */
struct program_reaper {
	running_program &child;

	~program_reaper() { stop_program(child); }
};

/* start_program and wait_program in one. */
run_result run_program(const std::string &path, const run_request &request);

/* A readable account of a wait status: "exit 0", "signal 13". */
std::string describe_status(int status);

/* Environment for a run under the stand-in, with extra "NAME=value" entries. */
std::vector<std::string> stand_in_env(const std::vector<std::string> &extra);

/* The whole of a file, or "" when there is none. */
std::string read_file(const std::string &path);

/*
 * An Xvfb server of the test's own, on a display that it picks itself
 * (-displayfd), started with these arguments besides. name is ":N", or
 * "" when the server did not start; messages() then says why. The
 * server dies with the test process; otherwise it is ended with
 * SIGTERM, which lets it remove its socket and lock, unless the test
 * has killed it first with kill_now().
 */
struct xvfb_server {
	int pid = -1;
	std::string name;

	explicit xvfb_server(const std::vector<std::string> &options = {});
	~xvfb_server();
	xvfb_server(const xvfb_server &) = delete;
	xvfb_server &operator=(const xvfb_server &) = delete;

	/* SIGKILL, as a server that crashes, and the server reaped. */
	void kill_now();
	/* What the server has written to standard output and error. */
	std::string messages() const;

private:
	int output = -1;
};

/* A directory of the test's own under /tmp, removed with all it holds. */
struct temp_dir {
	std::string path;

	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

#endif
