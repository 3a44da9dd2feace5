/*
 * run_program.h: runs a program as a child process for the whole-program
 * tests, with a chosen argument vector and environment, and collects its
 * standard output, standard error and wait status.
 */
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <string>
#include <vector>

struct run_request {
	std::vector<std::string> argv;	/* may be empty: a child with argc 0 */
	std::vector<std::string> env;	/* the whole environment, "NAME=value" */
	int stdout_fd = -1;		/* -1: capture standard output */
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

/* A started child, to be waited for with wait_program exactly once. */
struct running_program {
	int pid = -1;
	int out = -1;
	int err = -1;
	double timeout = 0;
	double started = 0;
};

running_program start_program(const std::string &path, const run_request &request);
run_result wait_program(running_program &child);

/* start_program and wait_program in one. */
run_result run_program(const std::string &path, const run_request &request);

/* A readable account of a wait status: "exit 0", "signal 13". */
std::string describe_status(int status);

/* Environment for a run under the stand-in, with extra "NAME=value" entries. */
std::vector<std::string> stand_in_env(const std::vector<std::string> &extra);

#endif
