// The spin schedule: radii of the 60 spin frames, bit-exact in the mix of
// double and single precision that the animations use.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tossup.h"

namespace {

std::vector<int>
schedule(int full_radius)
{
	std::vector<int> radii;
	for (int k = 0; k < spin_frames; k++)
		radii.push_back(spin_radius(k, full_radius));
	return radii;
}

// The whole schedules of the text view (full radius 12) and the window
// view (full radius 100).
TEST(SpinRadius, ViewSchedules)
{
	const struct {
		int full_radius;
		std::vector<int> radii;
	} views[] = {
	    {12, {1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10,
	        10, 10, 10, 11, 11, 11, 11, 11, 11, 11, 12, 11, 11, 11, 11, 11, 11, 11, 10, 10,
	        10, 10, 9, 9, 8, 8, 8, 7, 7, 6, 6, 5, 4, 4, 3, 3, 2, 1, 1, 1}},
	    {100, {1, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 54, 58, 62, 66, 70, 74, 77, 80, 83,
	        86, 89, 91, 93, 95, 96, 97, 98, 99, 99, 100, 99, 99, 98, 97, 96, 95, 93, 91, 89,
	        86, 83, 80, 77, 74, 70, 66, 62, 58, 54, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5}},
	};
	for (const auto &view : views)
		EXPECT_EQ(schedule(view.full_radius), view.radii) << "R=" << view.full_radius;
}

TEST(SpinRadius, SinglePrecisionHalvesExactly)
{
	// sin(pi/6) is just below 0.5 in double precision but rounds to 0.5f.
	EXPECT_EQ(spin_radius(10, 96), 48);
	EXPECT_EQ(spin_radius(50, 96), 48);
	EXPECT_EQ(spin_radius(10, 60), 30);
	EXPECT_EQ(spin_radius(50, 60), 30);
}

// The exact error of the rounded product a * b, by Dekker's product:
// each factor split into halves of 26 bits, whose products are exact.
// It needs only correctly rounded arithmetic, not a fused multiply-add,
// which some machines and emulators compute as a product rounded first.
// Each operation is a statement of its own, so that it is rounded to
// double where it is stored, x87 included.
double
product_error(double a, double b)
{
	constexpr double splitter = 134217729.0;  // 2^27 + 1
	const double a_scaled = splitter * a;
	const double a_rest = a_scaled - a;
	const double a_high = a_scaled - a_rest;
	const double a_low = a - a_high;
	const double b_scaled = splitter * b;
	const double b_rest = b_scaled - b;
	const double b_high = b_scaled - b_rest;
	const double b_low = b - b_high;
	const double product = a * b;
	const double high_high = a_high * b_high;
	const double low_high = a_low * b_high;
	const double high_low = a_high * b_low;
	const double low_low = a_low * b_low;
	const double error1 = product - high_high;
	const double error2 = error1 - low_high;
	const double error3 = error2 - high_low;
	return low_low - error3;
}

// Each angle is k * pi rounded to double, then divided by 60 and rounded
// once more: a machine that keeps the quotient wider first (the x87)
// must not round it twice. A correctly rounded product is off by at most
// half a unit in its last place; the residual of a correctly rounded
// quotient, turned - angle * 60, by at most that half unit of the
// quotient times the divisor. The residual is exact as taken here:
// angle * 60 is close enough to turned that their difference is exact,
// and the residual itself is a double.
TEST(SpinRadius, AnglesAreRoundedOnce)
{
	for (int k = 0; k < spin_frames; k++) {
		const double turned = static_cast<double>(k) * spin_pi;
		const double angle = turned / 60.0;
		const double near_turned = angle * 60.0;
		const double apart = turned - near_turned;
		const double quotient_error = apart - product_error(angle, 60.0);

		EXPECT_LE(std::fabs(product_error(static_cast<double>(k), spin_pi)),
		    (std::nextafter(turned, 200.0) - turned) / 2)
		    << "k=" << k;
		EXPECT_LE(std::fabs(quotient_error), (std::nextafter(angle, 4.0) - angle) / 2 * 60.0)
		    << "k=" << k;
	}
}

TEST(SpinRadius, DegenerateFullRadii)
{
	for (int k = 0; k < spin_frames; k++) {
		EXPECT_EQ(spin_radius(k, 0), 1) << "k=" << k;
		EXPECT_EQ(spin_radius(k, 1), 1) << "k=" << k;
	}
}

TEST(SpinRadius, BoundedAndPeaksOnlyAtFrame30)
{
	for (int full = 2; full <= 600; full++)
		for (int k = 0; k < spin_frames; k++) {
			const int r = spin_radius(k, full);
			ASSERT_GE(r, 1);
			ASSERT_LE(r, full);
			ASSERT_EQ(r == full, k == 30) << "full=" << full << " k=" << k;
		}
}

}  // namespace
