/*
 * Compares formatted texts with fixed ones, covering each fraction width, leap seconds and years
 * past four digits, then checks that a text for every day of years 0 to 9999 parses back to the
 * same instant.
 */
#include "core/date_text_formatting.h"

#include <gtest/gtest.h>

#include "core/date_text_parsing.h"

namespace morva {
namespace {

TEST(DateTextFormattingTest, Texts) {
  struct Case {
    UtcInstant instant;
    std::string_view text;
  };
  // Each instant is a date, seconds of the day and nanoseconds: 11045 is 3*3600 + 4*60 + 5, or
  // 03:04:05, and a fraction of 1500000000 shows as second 60 with ".500".
  const Case cases[] = {
      {{{2024, 1, 2}, 11045, 0}, "2024-01-02T03:04:05+00:00"},
      {{{2024, 1, 2}, 11045, 120000000}, "2024-01-02T03:04:05.120+00:00"},
      {{{2024, 1, 2}, 11045, 1000000}, "2024-01-02T03:04:05.001+00:00"},
      {{{2024, 1, 2}, 11045, 123456000}, "2024-01-02T03:04:05.123456+00:00"},
      {{{2024, 1, 2}, 11045, 1000}, "2024-01-02T03:04:05.000001+00:00"},
      {{{2024, 1, 2}, 11045, 123456789}, "2024-01-02T03:04:05.123456789+00:00"},
      {{{2016, 12, 31}, 86399, 1500000000}, "2016-12-31T23:59:60.500+00:00"},
      {{{2016, 12, 31}, 86399, 1000000000}, "2016-12-31T23:59:60+00:00"},
      {{{1, 1, 1}, 0, 0}, "0001-01-01T00:00:00+00:00"},
      {{{9999, 12, 31}, 86399, 999999000}, "9999-12-31T23:59:59.999999+00:00"},
      {{{10000, 1, 1}, 0, 0}, "+10000-01-01T00:00:00+00:00"},
      {{{-1, 1, 1}, 0, 0}, "-0001-01-01T00:00:00+00:00"},
      {{{kMinInstantYear, 12, 31}, 86399, 1999999999},
       "-262143-12-31T23:59:60.999999999+00:00"},
      {{{kMaxInstantYear, 1, 1}, 0, 0}, "+262142-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_date_text(c.instant).view(), c.text);
  // cases[12] has the lowest year, a leap second and nine fraction digits, so its text fills the
  // buffer.
  EXPECT_EQ(format_date_text(cases[12].instant).view().size(), kMaxDateTextSize);
}

TEST(DateTextFormattingTest, EveryDayOfFourDigitYearsParsesBack) {
  // Each day with a different time of day and fraction width, leap seconds
  // included, so the loop covers every field's width.
  const std::uint32_t fractions[] = {0, 5000000, 123456000, 999999999, 1500000000};
  std::int64_t first = days_from_civil({0, 1, 1});
  std::int64_t last = days_from_civil({9999, 12, 31});
  for (std::int64_t day = first; day <= last; ++day) {
    std::uint32_t fraction = fractions[floor_mod(day, 5)];
    // A leap fraction needs second 86399 to format as 23:59:60; at any other second it would print
    // as the next second and not parse back.
    auto seconds = static_cast<std::uint32_t>(
        fraction >= kNanosPerSecond ? 86399 : floor_mod(day * 7919, kSecondsPerDay));
    UtcInstant instant{civil_from_days(day), seconds, fraction};
    DateText text = format_date_text(instant);
    auto parsed = parse_date_text(text.view());
    if (!parsed || *parsed != instant) FAIL() << text.view() << " did not parse back";
  }
}

}  // namespace
}  // namespace morva
