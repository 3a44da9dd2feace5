/*
 * text_coin.h draws the coin as text, draw_ascii_coin, for a console
 * without a framebuffer. It is part of animation.cpp and file-local to
 * it; only the view and the tests of the text coin include it.
 */
#ifndef TOSSUP_TEXT_COIN_H
#define TOSSUP_TEXT_COIN_H

#include <cstdio>
#include <cstring>

namespace {

constexpr int text_full_radius = 12;
constexpr char text_clear_screen[] = "\33[H\33[J";
constexpr int text_half_height = 6;
constexpr float text_rim_inner = 0.85f;

/*
 * Prints one frame of the text coin: 13 rows of an ellipse radius cells
 * wide on each side of the centre and 6 rows high, "#" on the rim and a
 * chequer of dots on the face, then the label line. The height stays
 * while the radius changes, so the coin seems to turn about its
 * vertical axis.
 */
inline void
draw_ascii_coin(int radius, const char *label)
{
	const float rf = static_cast<float>(radius);

	for (int i = -text_half_height; i <= text_half_height; i++) {
		const float row = static_cast<float>(i) / static_cast<float>(text_half_height);
		const float row_sq = row * row;

		for (int j = -radius; j <= radius; j++) {
			const float col = static_cast<float>(j) / rf;
			const float col_sq = col * col;
			const float d = col_sq + row_sq;
			char cell = ' ';

			if (d <= 1.0f) {
				if (d > text_rim_inner)
					cell = '#';
				else if ((i + j) % 2 == 0)
					cell = '.';
			}
			putchar(cell);
		}
		putchar('\n');
	}

	if (label[0] == '\0') {
		putchar('\n');
		return;
	}
	/* The count leaves out the brackets, so the label sits one cell right of centre. */
	const int n = (2 * radius + 1) - static_cast<int>(strlen(label));
	if (n > 1)
		printf("%*s", n / 2, "");
	printf("[%s]\n", label);
}

}  // namespace

#endif
