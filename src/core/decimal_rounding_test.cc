#include "core/decimal_rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace morva {
namespace {

// Expected values are the rounded decimals of the inputs' shortest forms,
// worked out with Python's decimal module (ROUND_HALF_UP on Decimal(repr(x))).
TEST(DecimalRoundingTest, RoundsTheShortestFormHalfAwayFromZero) {
  struct Case {
    double value;
    std::uint32_t decimals;
    double expected;
  };
  const Case cases[] = {
      {2.675, 2, 2.68},            // round() gives 2.67 on the binary value
      {-2.675, 2, -2.68},
      {0.1 + 0.2, 2, 0.3},         // 0.30000000000000004
      {1.005, 2, 1.01},
      {0.125, 2, 0.13},
      {0.5, 0, 1.0},
      {1.5, 0, 2.0},
      {2.5, 0, 3.0},
      {-0.5, 0, -1.0},
      {99.95, 1, 100.0},           // carry into a new digit
      {9.999, 2, 10.0},
      {0.0049, 2, 0.0},
      {0.005, 2, 0.01},            // exactly half of the last place
      {0.0005, 2, 0.0},            // well below half
      {123456.789, 0, 123457.0},
      {1234.5678, 3, 1234.568},
      {1.2345e-5, 7, 1.23e-5},
      {1e-300, 3, 0.0},
      {6.02214076e23, 2, 6.02214076e23},
      {std::numeric_limits<double>::max(), 0, std::numeric_limits<double>::max()},
      {std::numeric_limits<double>::denorm_min(), 400, std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_to_decimals(c.value, c.decimals), c.expected)
        << c.value << " to " << c.decimals << " places";
  }
}

TEST(DecimalRoundingTest, ValuesWithFewerDigitsComeBackBitForBit) {
  // At most two fractional digits in each shortest form.
  const double cases[] = {1.25, 0.0, 3.0, 0.1, -7.05, 1e22};
  for (double value : cases) {
    for (std::uint32_t decimals : {2u, 17u, 4294967295u}) {
      double result = round_to_decimals(value, decimals);
      EXPECT_EQ(std::memcmp(&result, &value, sizeof value), 0)
          << value << " to " << decimals << " places";
    }
  }
}

TEST(DecimalRoundingTest, NonFiniteValuesPassThrough) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(round_to_decimals(inf, 2), inf);
  EXPECT_EQ(round_to_decimals(-inf, 0), -inf);
  EXPECT_TRUE(std::isnan(round_to_decimals(std::nan(""), 3)));
}

TEST(DecimalRoundingTest, ZeroResultsArePositive) {
  for (double value : {-0.001, -0.4, -1e-300, -0.0}) {
    double result = round_to_decimals(value, 0);
    EXPECT_EQ(result, 0.0);
    EXPECT_FALSE(std::signbit(result)) << value;
  }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where the fast path answers, it must give the exact path's result, bit for
// bit. The hard values sit next to decimals: every k / 10^p for k below
// 20000 and p from 1 to 9, a few ulps either way, rounded to p - 1 places
// (where k ending in 5 makes a tie) and to p places (where the value should
// come back unchanged).
TEST(DecimalRoundingTest, TheFastPathAgreesNearEveryTieAndDecimal) {
  std::uint64_t answered = 0, checked = 0;
  for (std::uint32_t places = 1; places <= 9; ++places) {
    double power = 1.0;
    for (std::uint32_t i = 0; i < places; ++i) power *= 10.0;
    for (std::uint32_t k = 0; k < 20000; ++k) {
      double near = k / power;  // one correctly rounded division: nearest to k / 10^p
      for (int step = 0; step < 3; ++step) near = std::nextafter(near, 0.0);
      for (int step = -3; step <= 3; ++step, near = std::nextafter(near, INFINITY)) {
        for (double value : {near, -near}) {
          for (std::uint32_t decimals : {places - 1, places}) {
            ++checked;
            std::optional<double> fast = round_to_decimals_fast(value, decimals);
            if (!fast) continue;
            ++answered;
            double exact = round_to_decimals_exactly(value, decimals);
            if (!same_bits(*fast, exact)) {
              FAIL() << value << " to " << decimals << " places: fast " << *fast << ", exact "
                     << exact;
            }
          }
        }
      }
    }
  }
  // The fast path must answer most of these, or it is no faster.
  EXPECT_GT(answered, checked / 2);
}

TEST(DecimalRoundingTest, TheFastPathAgreesOnRandomValues) {
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> exponent(-12.0, 16.0);
  for (int i = 0; i < 300000; ++i) {
    const double value = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
    const auto decimals = static_cast<std::uint32_t>(random() % 12);
    if (std::optional<double> fast = round_to_decimals_fast(value, decimals)) {
      ASSERT_TRUE(same_bits(*fast, round_to_decimals_exactly(value, decimals)))
          << value << " to " << decimals << " places";
    }
  }
}

}  // namespace
}  // namespace morva
