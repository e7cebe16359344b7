// The fields of a date and time as the host's datetime type holds them: a
// proleptic Gregorian date, a time of day, whole microseconds, and never a
// leap second. The functions that take or give a datetime work on these
// fields directly where the common case allows, instead of going through a
// UtcInstant and splitting its second of the day again. Pure C++.
#pragma once

#include <morva/utc_instant.h>

#include <cstdint>
#include <optional>

namespace morva {

struct DateTimeFields {
  std::int32_t year;          // 1 to 9999 for a datetime; any UtcInstant year otherwise
  std::uint8_t month;         // 1 to 12
  std::uint8_t day;           // 1 to the length of the month
  std::uint8_t hour;          // 0 to 23
  std::uint8_t minute;        // 0 to 59
  std::uint8_t second;        // 0 to 59
  std::uint32_t microsecond;  // 0 to 999999

  friend constexpr bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

// The ends of the host's datetime years in Unix milliseconds:
// 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z.
inline constexpr std::int64_t kFirstDateTimeMs = -62135596800000;
inline constexpr std::int64_t kLastDateTimeMs = 253402300799999;

// The fields of an instant: a leap second shows as second 59, and the
// fraction is cut (not rounded) to microseconds.
constexpr DateTimeFields fields_of(const UtcInstant& instant) noexcept {
  const std::uint32_t fraction =
      instant.fraction >= kNanosPerSecond ? instant.fraction - kNanosPerSecond : instant.fraction;
  return DateTimeFields{instant.date.year,
                        static_cast<std::uint8_t>(instant.date.month),
                        static_cast<std::uint8_t>(instant.date.day),
                        static_cast<std::uint8_t>(instant.hour()),
                        static_cast<std::uint8_t>(instant.minute()),
                        static_cast<std::uint8_t>(instant.second()),
                        fraction / 1000};
}

// The instant of fields that are valid and within the UtcInstant years.
constexpr UtcInstant instant_of(const DateTimeFields& fields) noexcept {
  return UtcInstant{CivilDate{fields.year, fields.month, fields.day},
                    std::uint32_t{fields.hour} * 3600 + std::uint32_t{fields.minute} * 60 +
                        fields.second,
                    fields.microsecond * 1000};
}

// The fields `milliseconds_of_day` (0 to 86399999) into day number `day`.
constexpr DateTimeFields fields_of_day(std::int64_t day, std::uint32_t milliseconds_of_day,
                                       std::uint32_t microsecond_of_millisecond) noexcept {
  const CivilDate date = civil_from_days(day);
  const std::uint32_t minutes = milliseconds_of_day / 60000;
  const std::uint32_t milliseconds = milliseconds_of_day % 60000;
  return DateTimeFields{date.year,
                        static_cast<std::uint8_t>(date.month),
                        static_cast<std::uint8_t>(date.day),
                        static_cast<std::uint8_t>(minutes / 60),
                        static_cast<std::uint8_t>(minutes % 60),
                        static_cast<std::uint8_t>(milliseconds / 1000),
                        milliseconds % 1000 * 1000 + microsecond_of_millisecond};
}

// The fields of a Unix millisecond count (every day 86400000 ms) that lies
// within the datetime years, else nullopt. The same fields as
// fields_of(*UtcInstant::from_unix_ms(milliseconds)).
constexpr std::optional<DateTimeFields> datetime_fields_from_unix_ms(
    std::int64_t milliseconds) noexcept {
  if (milliseconds < kFirstDateTimeMs || milliseconds > kLastDateTimeMs) return std::nullopt;
  // Counted from 0001-01-01, the count is non-negative: unsigned division.
  const auto since_first = static_cast<std::uint64_t>(milliseconds - kFirstDateTimeMs);
  const std::uint64_t days = since_first / 86400000;
  return fields_of_day(static_cast<std::int64_t>(days) + days_from_civil({1, 1, 1}),
                       static_cast<std::uint32_t>(since_first % 86400000), 0);
}

// The fields of a non-negative Unix time (seconds, and nanoseconds 0 to
// 999999999) within the datetime years, else nullopt; the nanoseconds are cut
// to microseconds. The same fields as fields_of(*UtcInstant::from_unix(...)).
constexpr std::optional<DateTimeFields> datetime_fields_from_unix(
    std::int64_t seconds, std::uint32_t nanoseconds) noexcept {
  if (seconds < 0 || seconds > kLastDateTimeMs / 1000 || nanoseconds >= kNanosPerSecond) {
    return std::nullopt;
  }
  const auto unsigned_seconds = static_cast<std::uint64_t>(seconds);
  return fields_of_day(static_cast<std::int64_t>(unsigned_seconds / kSecondsPerDay),
                       static_cast<std::uint32_t>(unsigned_seconds % kSecondsPerDay) * 1000 +
                           nanoseconds / 1000000,
                       nanoseconds / 1000 % 1000);
}

static_assert(datetime_fields_from_unix_ms(kFirstDateTimeMs) == DateTimeFields{1, 1, 1, 0, 0, 0, 0});
static_assert(datetime_fields_from_unix_ms(kLastDateTimeMs) ==
              DateTimeFields{9999, 12, 31, 23, 59, 59, 999000});
static_assert(!datetime_fields_from_unix_ms(kFirstDateTimeMs - 1));
static_assert(!datetime_fields_from_unix_ms(kLastDateTimeMs + 1));
static_assert(datetime_fields_from_unix_ms(-1) == DateTimeFields{1969, 12, 31, 23, 59, 59, 999000});
static_assert(datetime_fields_from_unix(1700000000, 123456789) ==
              DateTimeFields{2023, 11, 14, 22, 13, 20, 123456});

}  // namespace morva
