// Truncation of a UtcInstant to the UTC midnight at or before it, computed on
// its nanosecond stamp: signed 64-bit nanoseconds since 1970-01-01T00:00:00Z,
// which spans 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
// Instants whose stamp does not fit are refused. Pure C++.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <morva/utc_instant.h>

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

}  // namespace morva
