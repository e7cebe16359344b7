// Truncation of a UtcInstant to the UTC midnight at or before it, computed on
// its nanosecond stamp: signed 64-bit nanoseconds since 1970-01-01T00:00:00Z,
// which spans 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
// Instants whose stamp does not fit are refused. Pure C++.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <morva/utc_instant.h>

#include <optional>

#include "core/datetime_fields.h"

namespace morva {

inline constexpr std::string_view kStampOverflowMessage = "timestamp exceeds num_nanoseconds limit";

struct StampOverflow {};

// The stamp of `instant`, every step checked for overflow. Before 1970 it is
// formed as (seconds + 1) × 10^9 + (fraction − 10^9), so that every instant
// whose stamp fits is accepted.
std::expected<std::int64_t, StampOverflow> nanosecond_stamp(const UtcInstant& instant) noexcept;

// The UTC midnight at or before `instant` (toward the past, before 1970 too).
// The subtraction works on the calendar value, so it succeeds even where that
// midnight itself lies before the stamp's range.
std::expected<UtcInstant, StampOverflow> truncate_instant_to_day(const UtcInstant& instant) noexcept;

// Every instant of the years 1678 to 2261 has a stamp (they lie within
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z), so its
// truncation is the midnight of its own date.
inline constexpr std::int32_t kFirstStampedYear = 1678;
inline constexpr std::int32_t kLastStampedYear = 2261;
static_assert(days_from_civil({kFirstStampedYear, 1, 1}) * std::int64_t{kSecondsPerDay} >
              INT64_MIN / kNanosPerSecond);
static_assert((days_from_civil({kLastStampedYear, 12, 31}) + 1) * std::int64_t{kSecondsPerDay} <
              INT64_MAX / kNanosPerSecond);

// The fields of the UTC midnight at or before `fields`, for a year from 1678
// to 2261 (exactly truncate_instant_to_day of its instant); nullopt for any
// other year, which needs the stamp's range check.
constexpr std::optional<DateTimeFields> midnight_of(const DateTimeFields& fields) noexcept {
  if (fields.year < kFirstStampedYear || fields.year > kLastStampedYear) return std::nullopt;
  return DateTimeFields{fields.year, fields.month, fields.day, 0, 0, 0, 0};
}

}  // namespace morva
