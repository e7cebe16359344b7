/*
 * Tests the civil calendar over the whole instant range, leap-year rules for negative years, the
 * ranges UtcInstant::make enforces, and the split of Unix milliseconds into date, second of day
 * and fraction.
 */
#include <morva/utc_instant.h>

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(CivilCalendarTest, EveryDayOfTheRangeRoundTrips) {
  CivilDate expected = civil_from_days(kMinInstantDay);
  ASSERT_EQ(expected, (CivilDate{kMinInstantYear, 1, 1}));
  // Walks every day number of the range, advancing the expected date by hand; days_from_civil must
  // invert civil_from_days, and FAIL ends the test at the first mismatch.
  for (std::int64_t day = kMinInstantDay; day <= kMaxInstantDay; ++day) {
    CivilDate date = civil_from_days(day);
    // Consecutive day numbers are consecutive dates.
    if (date != expected) {
      FAIL() << "day " << day << " gave " << date.year << "-" << date.month << "-" << date.day;
    }
    if (days_from_civil(date) != day) FAIL() << "day " << day << " did not come back";
    expected.day += 1;
    if (expected.day > last_day_of_month(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
  EXPECT_EQ(civil_from_days(kMaxInstantDay), (CivilDate{kMaxInstantYear, 12, 31}));
}

TEST(CivilCalendarTest, LeapYears) {
  struct Case {
    std::int32_t year;
    bool leap;
  };
  // Proleptic Gregorian years: year 0 and -400 are leap, -100 is not, so the rule must hold for
  // negative years.
  const Case cases[] = {{2024, true}, {2023, false}, {2000, true}, {1900, false},
                        {0, true},    {-1, false},   {-4, true},   {-100, false},
                        {-400, true}};
  for (const Case& c : cases) EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
}

TEST(UtcInstantTest, MakeEnforcesTheRanges) {
  // Only second 86399 may carry a fraction of one second or more, and that fraction stays below
  // two seconds.
  EXPECT_TRUE(UtcInstant::make({2016, 12, 31}, 86399, 1500000000));  // leap second
  EXPECT_FALSE(UtcInstant::make({2016, 12, 31}, 86398, 1000000000)); // not second 59
  EXPECT_FALSE(UtcInstant::make({2016, 12, 31}, 86399, 2000000000));
  EXPECT_FALSE(UtcInstant::make({2016, 12, 31}, 86400, 0));
  EXPECT_FALSE(UtcInstant::make({2023, 2, 29}, 0, 0));
  EXPECT_FALSE(UtcInstant::make({kMaxInstantYear + 1, 1, 1}, 0, 0));
  EXPECT_FALSE(UtcInstant::make({kMinInstantYear - 1, 12, 31}, 0, 0));
  EXPECT_TRUE(UtcInstant::make({kMinInstantYear, 1, 1}, 0, 0));
}

TEST(UtcInstantTest, MillisecondsSplitByFloorDivision) {
  struct Case {
    std::int64_t ms;
    CivilDate date;
    std::uint32_t seconds;
    std::uint32_t fraction;
  };
  // Floor division keeps the fraction non-negative: -1 ms is 1969-12-31 at second 86399 plus 999
  // ms. 1700000000123 ms gives 1700000000 s, that is 19675 days and 80000 s.
  const Case cases[] = {
      {0, {1970, 1, 1}, 0, 0},
      {1, {1970, 1, 1}, 0, 1000000},
      {-1, {1969, 12, 31}, 86399, 999000000},
      {-1000, {1969, 12, 31}, 86399, 0},
      {-86400000, {1969, 12, 31}, 0, 0},
      {1700000000123, {2023, 11, 14}, 80000, 123000000},
      {253402300799999, {9999, 12, 31}, 86399, 999000000},
      {-62135596800000, {1, 1, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    auto instant = UtcInstant::from_unix_ms(c.ms);
    ASSERT_TRUE(instant) << c.ms;
    EXPECT_EQ(*instant, (UtcInstant{c.date, c.seconds, c.fraction})) << c.ms;
    // Reassembles the milliseconds, for example -1 × 1000 + 999 = -1 for -1 ms.
    EXPECT_EQ(instant->unix_seconds() * 1000 + instant->fraction / 1000000, c.ms);
  }
  EXPECT_FALSE(UtcInstant::from_unix_ms(INT64_MAX));
  EXPECT_FALSE(UtcInstant::from_unix_ms(INT64_MIN));
}

}  // namespace
}  // namespace morva
