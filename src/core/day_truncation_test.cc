/*
 * Checks truncate_instant_to_day and nanosecond_stamp on UtcInstant values built by at(). Ordinary
 * times go back to their own midnight. Instants whose nanosecond stamp falls outside the signed
 * 64-bit range are refused. The two accepted range ends map exactly to INT64_MIN and INT64_MAX.
 */
#include "core/day_truncation.h"

#include <gtest/gtest.h>

namespace morva {
namespace {

// Builds an instant from a date, whole seconds into that day, and a nanosecond fraction that
// defaults to zero.
UtcInstant at(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t seconds,
              std::uint32_t fraction = 0) {
  return UtcInstant{{year, month, day}, seconds, fraction};
}

TEST(DayTruncationTest, MovesToTheMidnightAtOrBefore) {
  struct Case {
    UtcInstant instant;
    UtcInstant midnight;
  };
  const Case cases[] = {
      {at(2024, 1, 2, 11045, 678901000), at(2024, 1, 2, 0)},
      {at(2024, 1, 2, 0), at(2024, 1, 2, 0)},
      {at(1970, 1, 1, 0), at(1970, 1, 1, 0)},
      {at(1970, 1, 1, 0, 1000), at(1970, 1, 1, 0)},
      {at(1969, 12, 31, 86399, 999999000), at(1969, 12, 31, 0)},
      {at(1969, 12, 31, 43200), at(1969, 12, 31, 0)},
      // The earliest and latest instants whose stamp fits.
      {at(1677, 9, 21, 763, 145224192), at(1677, 9, 21, 0)},
      {at(2262, 4, 11, 85636, 854775807), at(2262, 4, 11, 0)},
      // A leap second's stamp is the next midnight's, plus its excess.
      {at(2016, 12, 31, 86399, 1500000000), at(2016, 12, 31, 86399, 1000000000)},
  };
  for (const Case& c : cases) {
    // A refusal ends the test here, since the next line dereferences the result.
    auto result = truncate_instant_to_day(c.instant);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.midnight) << c.instant.date.year << "-" << c.instant.date.month;
  }
}

TEST(DayTruncationTest, RefusesStampsBeyondSigned64Bits) {
  // The first two cases lie one nanosecond beyond the range ends that the previous test accepts;
  // the rest lie further out, on either side.
  const UtcInstant cases[] = {
      at(1677, 9, 21, 763, 145224191),
      at(2262, 4, 11, 85636, 854775808),
      at(1, 1, 1, 0),
      at(9999, 12, 31, 86399, 999999000),
      at(kMinInstantYear, 1, 1, 0),
  };
  for (const UtcInstant& instant : cases) {
    EXPECT_FALSE(truncate_instant_to_day(instant)) << instant.date.year;
  }
}

TEST(DayTruncationTest, StampsOfTheRangeEnds) {
  EXPECT_EQ(nanosecond_stamp(at(1677, 9, 21, 763, 145224192)), INT64_MIN);
  EXPECT_EQ(nanosecond_stamp(at(2262, 4, 11, 85636, 854775807)), INT64_MAX);
  // The last nanosecond before 1970-01-01 at midnight stamps as -1, so stamps count nanoseconds
  // from that midnight.
  EXPECT_EQ(nanosecond_stamp(at(1969, 12, 31, 86399, 999999999)), -1);
}

}  // namespace
}  // namespace morva
