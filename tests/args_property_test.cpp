// The command line under random argument vectors: empty and long
// arguments, bytes that are not UTF-8, near misses of the four options and
// vectors of thousands of arguments. Every run of the real program must
// end the way the rules of the command line say: the window flag wins,
// then the animation flag, else the plain line; exit status 0, no crash.
//
// Seeded and reproducible: TOSSUP_ARGS_SEED=N replays a run of the suite,
// and every failure names the seed, the shard and the case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"
#include "toss_face.h"

namespace {

constexpr uint32_t default_seed = 20240611;
constexpr int shards = 8;
constexpr int cases_per_shard = 400;
constexpr char no_display_message[] =
    "No DISPLAY environment variable set. Cannot run GUI animation.\n";

const char *const options[] = {"-A", "--animation", "-G", "--gui"};

// Reads the seed as decimal. Text that does not start with a number gives seed 0, and without the
// variable the default seed makes each plain run of the suite the same.
uint32_t
suite_seed()
{
	const char *s = getenv("TOSSUP_ARGS_SEED");
	return s != nullptr ? static_cast<uint32_t>(strtoul(s, nullptr, 10)) : default_seed;
}

enum class view { plain, console, window };

/* The rules of the command line, independent of the program's own scan. */
view
expected_view(const std::vector<std::string> &argv)
{
	// The scan starts at 1, so an option in argv[0] does not count and an empty vector gives the
	// plain view. The flags are collected first and ranked after, so "-A -G" and "-G -A" both give
	// the window.
	bool animation = false, window = false;
	for (size_t i = 1; i < argv.size(); i++) {
		if (argv[i] == "-G" || argv[i] == "--gui")
			window = true;
		if (argv[i] == "-A" || argv[i] == "--animation")
			animation = true;
	}
	return window ? view::window : animation ? view::console : view::plain;
}

// Every draw comes from one engine seeded with seed and shard. A replay therefore needs the same
// draws in the same order: adding or moving one pick changes the cases after it in the shard.
class generator {
public:
	generator(uint32_t seed, int shard)
	{
		std::seed_seq seq{seed, static_cast<uint32_t>(shard)};
		rng_.seed(seq);
	}

	std::vector<std::string>
	vector(bool huge)
	{
		std::vector<std::string> argv;
		// Of 100 kinds, 0 and 1 give an empty vector, 2 to 7 a random argv[0], and those below 12
		// no further arguments unless huge is set. The rest get 0 to 8 arguments, a huge vector
		// 2000 to 5999.
		const int kind = pick(100);
		if (kind < 2)
			return argv;		/* argc 0 */
		argv.push_back(kind < 8 ? argument() : std::string(TOSSUP_PATH));
		const int n = huge ? 2000 + pick(4000) : kind < 12 ? 0 : pick(9);
		// Long arguments draw on this 1 MiB, which keeps the vector's total size bounded, since
		// exec refuses argument lists that are too large.
		budget_ = 1 << 20;
		for (int i = 0; i < n; i++)
			argv.push_back(huge && pick(2) ? near_miss() : argument());
		return argv;
	}

	uint32_t
	clock()
	{
		return static_cast<uint32_t>(rng_());
	}

private:
	int
	pick(int n)
	{
		return std::uniform_int_distribution<int>(0, n - 1)(rng_);
	}

	// Never 0: a NUL would end the argument early in the program's argv, while expected_view would
	// still compare the whole string.
	unsigned char
	byte()
	{
		return static_cast<unsigned char>(1 + pick(255));
	}

	/* Not UTF-8: stray continuations, overlong forms, bytes never used. */
	std::string
	invalid_utf8()
	{
		static const char *const pieces[] = {"\x80", "\xbf", "\xc0\x80", "\xc1\xbf",
		    "\xe0\x80\x80", "\xed\xa0\x80", "\xf5\x80\x80\x80", "\xfe", "\xff",
		    "\xc3", "\xe2\x80"};
		std::string s;
		for (int i = 1 + pick(4); i > 0; i--) {
			if (pick(2))
				s += pieces[pick(sizeof pieces / sizeof pieces[0])];
			else
				s += static_cast<char>(0x20 + pick(0x5f));
		}
		return s;
	}

	// The result can still be a real option, as when case 5 puts back the byte it replaces. That
	// does no harm, because expected_view judges the finished string and not how it was made.
	std::string
	near_miss()
	{
		std::string s = options[pick(4)];
		const size_t at = static_cast<size_t>(pick(static_cast<int>(s.size())));
		switch (pick(12)) {
		case 0: s[at] = static_cast<char>(s[at] ^ 0x20); break;	/* case */
		case 1: s.erase(at, 1); break;
		case 2: s.insert(at, 1, s[at]); break;
		case 3: s += static_cast<char>(byte()); break;
		case 4: s.insert(0, 1, static_cast<char>(byte())); break;
		case 5: s[at] = static_cast<char>(byte()); break;
		case 6: s += "=" + std::to_string(pick(100)); break;
		case 7: s += options[pick(4)]; break;			/* joined */
		case 8: s = pick(2) ? " " + s : s + " "; break;
		case 9: s = pick(2) ? "-AG" : "-GA"; break;
		case 10: s += std::to_string(pick(10)); break;
		default: s += invalid_utf8(); break;
		}
		return s;
	}

	std::string
	long_argument()
	{
		// 1000 to 100999 fill bytes. Once the budget cannot cover them the argument is empty; an
		// option put in front is not counted.
		const size_t n = static_cast<size_t>(1000 + pick(100000));
		if (n > budget_)
			return "";
		budget_ -= n;
		std::string s = pick(2) ? std::string(options[pick(4)]) : std::string();
		const char fill = pick(2) ? 'A' : static_cast<char>(byte());
		s.append(n, fill);
		return s;
	}

	std::string
	argument()
	{
		const int kind = pick(100);
		if (kind < 12)
			return options[pick(4)];
		if (kind < 45)
			return near_miss();
		if (kind < 52)
			return "";
		if (kind < 57) {
			static const char *const plain[] = {"--", "-", "-h", "--help", "A", "G", "-a", "-g"};
			return plain[pick(8)];
		}
		if (kind < 72)
			return invalid_utf8();
		if (kind < 75)
			return long_argument();
		std::string s;
		// Counts down to 0 inclusive, so the argument has 1 to 32 bytes.
		for (int i = pick(32); i >= 0; i--)
			s += static_cast<char>(byte());
		return s;
	}

	std::mt19937 rng_;
	size_t budget_ = 0;
};

/* Printable account of a vector for a failure message. */
std::string
show(const std::vector<std::string> &argv)
{
	std::string s = std::to_string(argv.size()) + " arguments:";
	for (size_t i = 0; i < argv.size() && i < 12; i++) {
		s += " \"";
		for (size_t j = 0; j < argv[i].size() && j < 40; j++) {
			const unsigned char c = static_cast<unsigned char>(argv[i][j]);
			char esc[8];
			if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
				s += static_cast<char>(c);
			else {
				snprintf(esc, sizeof esc, "\\x%02x", c);
				s += esc;
			}
		}
		if (argv[i].size() > 40)
			s += "...(" + std::to_string(argv[i].size()) + " bytes)";
		s += '"';
	}
	if (argv.size() > 12)
		s += " ...";
	return s;
}

class ArgsProperty : public ::testing::TestWithParam<int> {
protected:
	run_result
	run(const std::vector<std::string> &argv, uint32_t t)
	{
		// The log goes before each run; otherwise a run that never sleeps would be judged by the
		// lines of the run before.
		unlink(log_.c_str());
		run_request request;
		request.argv = argv;
		request.env = stand_in_env({"STANDIN_TIME=" + std::to_string(t),
		    "STANDIN_SLEEP_LOG=" + log_});
		request.timeout = 60;
		return run_program(TOSSUP_PATH, request);
	}

	/* What "tossup -A" shows for the face of clock t: the console view's reference. */
	void
	reference(uint32_t t, std::string &out, std::string &sleeps)
	{
		const run_result r = run({TOSSUP_PATH, "-A"}, t);
		ASSERT_EQ(describe_status(r.status), "exit 0");
		ASSERT_EQ(r.err, "");
		const std::string face = toss_face(t);
		ASSERT_EQ(r.out.rfind("\33[H\33[J", 0), 0u);
		// 21 is the length of the closing line with the newline before it: 15 bytes up to the
		// face, 5 for "Heads" or "Tails", 1 for the last newline. The size is checked first
		// because size() - 21 would wrap on shorter output.
		ASSERT_GE(r.out.size(), 21u);
		ASSERT_EQ(r.out.substr(r.out.size() - 21), "\nFinal Result: " + face + "\n");
		std::string spin;
		for (int k = 0; k < 60; k++)
			spin += "usleep 30000\n";
		ASSERT_EQ(read_file(log_), spin + "sleep 2\n");
		out = r.out;
		sleeps = spin + "sleep 2\n";
	}

	// dir_ must stay declared before log_, whose initialiser uses it.
	const temp_dir dir_;
	const std::string log_ = dir_ / "sleeps";
};

TEST_P(ArgsProperty, EveryVectorEndsByTheRules)
{
	const uint32_t seed = suite_seed();
	const int shard = GetParam();
	SCOPED_TRACE("TOSSUP_ARGS_SEED=" + std::to_string(seed) + " shard " + std::to_string(shard));
	generator gen(seed, shard);

	/* Two clocks whose faces differ give the reference of each face. */
	std::string console[2], sleeps[2];
	// The second clock moves on from 1 until its face differs from that of clock 0, so console[0]
	// and console[1] cover both faces.
	uint32_t clocks[2] = {0, 1};
	while (std::string(toss_face(clocks[1])) == std::string(toss_face(clocks[0])))
		clocks[1]++;
	for (int f = 0; f < 2; f++)
		ASSERT_NO_FATAL_FAILURE(reference(clocks[f], console[f], sleeps[f]));

	for (int i = 0; i < cases_per_shard; i++) {
		// Only the first case of shards 0 and 1 is huge.
		const bool huge = i == 0 && shard < 2;
		const std::vector<std::string> argv = gen.vector(huge);
		const uint32_t t = gen.clock();
		const std::string face = toss_face(t);
		SCOPED_TRACE("case " + std::to_string(i) + ", STANDIN_TIME=" + std::to_string(t) +
		    ", " + show(argv));

		const run_result r = run(argv, t);
		ASSERT_FALSE(r.timed_out);
		ASSERT_EQ(describe_status(r.status), "exit 0") << r.err;
		const std::string log = read_file(log_);
		switch (expected_view(argv)) {
		case view::plain:
			ASSERT_EQ(r.out, face + "\n");
			ASSERT_EQ(r.err, "");
			ASSERT_EQ(log, "");
			break;
		case view::console: {
			// With only two faces, one that is not the face of clocks[0] must be that of
			// clocks[1].
			const int f = face == toss_face(clocks[0]) ? 0 : 1;
			ASSERT_EQ(r.err, "");
			// ASSERT_TRUE keeps the two whole animations out of the failure message.
			ASSERT_TRUE(r.out == console[f]) << "console view differs from tossup -A";
			ASSERT_EQ(log, sleeps[f]);
			break;
		}
		// This expects the environment of the run to have no DISPLAY, so the window view ends at
		// its message without opening a display.
		case view::window:
			ASSERT_EQ(r.out, "");
			ASSERT_EQ(r.err, no_display_message);
			ASSERT_EQ(log, "");
			break;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Shards, ArgsProperty, ::testing::Range(0, shards));

}  // namespace
