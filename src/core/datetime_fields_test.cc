// The fields-based fast paths against the UtcInstant paths they stand in
// for: each must give exactly the same result wherever it answers.
#include "core/datetime_fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/date_text_formatting.h"
#include "core/date_text_parsing.h"
#include "core/day_truncation.h"

namespace morva {
namespace {

// A time of day for each day number, so that every field takes many values.
std::uint32_t milliseconds_on(std::int64_t day) {
  return static_cast<std::uint32_t>(floor_mod(day * 7919 * 1009 + 123, 86400000));
}

TEST(DateTimeFieldsTest, MillisecondsGiveTheInstantsFields) {
  const std::int64_t first = days_from_civil({1, 1, 1}), last = days_from_civil({9999, 12, 31});
  for (std::int64_t day = first; day <= last; ++day) {
    for (std::int64_t ms : {day * 86400000, day * 86400000 + milliseconds_on(day),
                            day * 86400000 + 86399999}) {
      auto fields = datetime_fields_from_unix_ms(ms);
      ASSERT_TRUE(fields) << ms;
      if (*fields != fields_of(*UtcInstant::from_unix_ms(ms))) FAIL() << ms;
    }
  }
  for (std::int64_t ms : {kFirstDateTimeMs - 1, kLastDateTimeMs + 1, INT64_MIN, INT64_MAX}) {
    EXPECT_FALSE(datetime_fields_from_unix_ms(ms)) << ms;
  }
}

TEST(DateTimeFieldsTest, ClockReadingsGiveTheInstantsFields) {
  for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{1700000000}, std::int64_t{253402300799}}) {
    for (std::uint32_t nanoseconds : {0u, 1u, 999u, 123456789u, 999999999u}) {
      auto fields = datetime_fields_from_unix(seconds, nanoseconds);
      ASSERT_TRUE(fields);
      EXPECT_EQ(*fields, fields_of(*UtcInstant::from_unix(seconds, nanoseconds))) << seconds;
    }
  }
  EXPECT_FALSE(datetime_fields_from_unix(-1, 0));
  EXPECT_FALSE(datetime_fields_from_unix(253402300800, 0));
}

TEST(DateTimeFieldsTest, PlainTextsGiveTheParsedInstantsFields) {
  char text[32];
  for (std::int64_t day = days_from_civil({0, 1, 1}); day <= days_from_civil({9999, 12, 31}); ++day) {
    const CivilDate date = civil_from_days(day);
    const std::uint32_t seconds = milliseconds_on(day) / 1000;
    std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02u:%02u:%02u%c", date.year, date.month,
                  date.day, "Tt "[floor_mod(day, 3)], seconds / 3600, seconds / 60 % 60, seconds % 60,
                  "Zz"[floor_mod(day, 2)]);
    auto fields = parse_plain_utc_text(text);
    ASSERT_TRUE(fields) << text;
    if (*fields != fields_of(*parse_date_text(text))) FAIL() << text;
  }
}

TEST(DateTimeFieldsTest, OtherTextsTakeTheGeneralPath) {
  for (const char* text : {
           "2016-12-31T23:59:60Z",       // a leap second
           "2024-01-02T03:04:05.5Z",     // a fraction
           "2024-01-02T03:04:05+00:00",  // an offset
           "2024-02-30T00:00:00Z",       // no such day
           "2024-13-02T00:00:00Z",
           "2024-01-02T24:00:00Z",
           "2024-01-02T03:60:00Z",
           "2024-01-02X03:04:05Z",
           "2024/01-02T03:04:05Z",
           "2024-01-02T03-04:05Z",
           "2024-01-02T03:04-05Z",
           "2024-01-02T03:04:05Y",
           "2024-01-0aT03:04:05Z",
           "2024-01-02T03:04:05Z ",
           "2024-01-02T03:04:05",
       }) {
    EXPECT_FALSE(parse_plain_utc_text(text)) << text;
  }
}

TEST(DateTimeFieldsTest, MidnightsAreTheTruncations) {
  const std::int64_t first = days_from_civil({kFirstStampedYear, 1, 1});
  const std::int64_t last = days_from_civil({kLastStampedYear, 12, 31});
  for (std::int64_t day = first - 400; day <= last + 400; ++day) {
    const std::uint32_t ms = milliseconds_on(day);
    const UtcInstant instant{civil_from_days(day), ms / 1000, ms % 1000 * 1000000 + 999000};
    const DateTimeFields fields = fields_of(instant);
    const auto midnight = midnight_of(fields);
    ASSERT_EQ(midnight.has_value(), day >= first && day <= last) << day;
    if (midnight && *midnight != fields_of(*truncate_instant_to_day(instant))) FAIL() << day;
  }
}

TEST(DateTimeFieldsTest, TextsOfFieldsAreTextsOfTheirInstants) {
  for (std::int64_t day = days_from_civil({1, 1, 1}); day <= days_from_civil({9999, 12, 31}); day += 7) {
    const std::uint32_t ms = milliseconds_on(day);
    for (std::uint32_t microsecond : {0u, ms % 1000 * 1000, ms % 1000 * 1000 + 7}) {
      const UtcInstant instant{civil_from_days(day), ms / 1000, microsecond * 1000};
      if (format_date_text(fields_of(instant)).view() != format_date_text(instant).view()) {
        FAIL() << format_date_text(instant).view();
      }
    }
  }
}

}  // namespace
}  // namespace morva
