/*
 * text_reference.h: the text coin as the tests expect it. The pictures
 * are drawn by hand; text_coin works the same rows out from the rules,
 * for any radius, apart from the program's own renderer.
 */
#ifndef TEXT_REFERENCE_H
#define TEXT_REFERENCE_H

#include <cmath>
#include <string>

/* The 13 coin rows at radius 12, 6 and 1, each line with its newline. */
const std::string text_coin12 =
    "            #            \n"
    "      ## . . . . ##      \n"
    "    # . . . . . . . #    \n"
    "  #. . . . . . . . . .#  \n"
    " #. . . . . . . . . . .# \n"
    " # . . . . . . . . . . # \n"
    "# . . . . . . . . . . . #\n"
    " # . . . . . . . . . . # \n"
    " #. . . . . . . . . . .# \n"
    "  #. . . . . . . . . .#  \n"
    "    # . . . . . . . #    \n"
    "      ## . . . . ##      \n"
    "            #            \n";

const std::string text_coin6 =
    "      #      \n"
    "   # . . #   \n"
    "  # . . . #  \n"
    " # . . . . # \n"
    "  . . . . .  \n"
    " . . . . . . \n"
    "# . . . . . #\n"
    " . . . . . . \n"
    "  . . . . .  \n"
    " # . . . . # \n"
    "  # . . . #  \n"
    "   # . . #   \n"
    "      #      \n";

const std::string text_coin1 =
    " # \n"
    "   \n"
    " . \n"
    "   \n"
    " . \n"
    "   \n"
    "#.#\n"
    "   \n"
    " . \n"
    "   \n"
    " . \n"
    "   \n"
    " # \n";

/* The radius of spin frame k for a coin whose full radius is full. */
inline int
spin_radius_of(int k, int full)
{
	const double turned = k * 3.141592653589793;
	const double angle = turned / 60.0;
	const float sine = static_cast<float>(std::sin(angle));
	const float size = std::fabs(sine);
	const float scale = static_cast<float>(full);
	const float product = size * scale;
	const int r = static_cast<int>(product);
	return r <= 0 ? 1 : r;
}

/* The 13 rows of a coin of radius r, then its label line. */
inline std::string
text_coin(int r, const std::string &label)
{
	std::string s;
	for (int i = -6; i <= 6; i++) {
		const float row = static_cast<float>(i) / 6.0f;
		const float t = row * row;
		for (int j = -r; j <= r; j++) {
			const float col = static_cast<float>(j) / static_cast<float>(r);
			const float col_sq = col * col;
			const float d = col_sq + t;
			char c = ' ';
			if (d <= 1.0f)
				c = d > 0.85f ? '#' : (i + j) % 2 == 0 ? '.' : ' ';
			s += c;
		}
		s += '\n';
	}
	if (label.empty())
		return s + "\n";
	const int n = 2 * r + 1 - static_cast<int>(label.size());
	if (n > 1)
		s += std::string(n / 2, ' ');
	return s + "[" + label + "]\n";
}

#endif
