// The text coin: the frames draw_ascii_coin prints on standard output,
// byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "text_coin.h"
#include "text_reference.h"

namespace text_coin_check {

// Runs draw_ascii_coin calls times with stdout sent to a temporary
// file and returns what they wrote.
std::string
capture(int radius, const char *label, int calls = 1)
{
	std::string out;
	FILE *f = tmpfile();
	if (f == nullptr) {
		ADD_FAILURE() << "tmpfile failed";
		return out;
	}
	fflush(stdout);
	const int saved = dup(STDOUT_FILENO);
	dup2(fileno(f), STDOUT_FILENO);
	for (int c = 0; c < calls; c++)
		draw_ascii_coin(radius, label);
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);

	rewind(f);
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		out.append(buf, n);
	fclose(f);
	return out;
}

struct WholeFrame {
	int radius;
	const char *label;
	std::string expected;
};

TEST(TextCoin, WholeFrames)
{
	const WholeFrame cases[] = {
	    {12, "Heads", text_coin12 + "          [Heads]\n"},
	    {12, "", text_coin12 + "\n"},
	    {1, "Heads", text_coin1 + "[Heads]\n"},
	    {1, "", text_coin1 + "\n"},
	    {6, "", text_coin6 + "\n"},
	};
	for (const WholeFrame &c : cases)
		EXPECT_EQ(capture(c.radius, c.label), c.expected)
		    << "radius " << c.radius << " label \"" << c.label << "\"";
}

struct LabelLine {
	int radius;
	const char *label;
	const char *line;
};

// Every frame has 13 rows of 2r + 1 cells; the label line follows them.
TEST(TextCoin, LabelLines)
{
	const LabelLine cases[] = {
	    {2, "Tails", "[Tails]\n"},		// n = 0
	    {3, "Heads", " [Heads]\n"},	// n = 2
	    {4, "Tails", "  [Tails]\n"},
	    {12, "Tails", "          [Tails]\n"},
	    {3, "abcdef", "[abcdef]\n"},	// n = 1: as long as the coin is wide less one
	    {3, "abcde", " [abcde]\n"},
	    {2, "Heads, again", "[Heads, again]\n"},
	    {12, "heads", "          [heads]\n"},
	    {12, "Edge", "          [Edge]\n"},	// n = 21, 10 spaces
	    {12, "%s%d%n", "         [%s%d%n]\n"},	// printed, never used as a format
	    {5, "x", "     [x]\n"},
	};
	for (const LabelLine &c : cases) {
		const std::string out = capture(c.radius, c.label);
		const size_t row = 2 * c.radius + 2;
		ASSERT_GE(out.size(), 13 * row) << "radius " << c.radius;
		for (size_t i = 0; i < 13; i++)
			EXPECT_EQ(out[i * row + row - 1], '\n')
			    << "radius " << c.radius << " row " << i;
		EXPECT_EQ(out.substr(13 * row), c.line)
		    << "radius " << c.radius << " label \"" << c.label << "\"";
	}
}

// The reading that the whole-program tests build their screens from
// holds for every radius the spin can give.
TEST(TextCoin, AsTheReferenceAtEveryRadius)
{
	for (int radius = 1; radius <= 60; radius++)
		for (const char *label : {"", "Heads", "Tails"})
			EXPECT_EQ(capture(radius, label), text_coin(radius, label))
			    << "radius " << radius << " label \"" << label << "\"";
}

TEST(TextCoin, SameBytesOnEveryCall)
{
	const std::string once = capture(12, "Heads");
	EXPECT_EQ(capture(12, "Heads", 2), once + once);
	EXPECT_EQ(capture(7, "", 3), capture(7, "") + capture(7, "") + capture(7, ""));
}

}  // namespace text_coin_check
