// UtcInstant: a date and time of day in UTC with nanosecond resolution.
//
//   date      proleptic Gregorian, years -262143 to 262142 (year 0 exists)
//   seconds   seconds since midnight, 0 to 86399
//   fraction  nanoseconds into the second, 0 to 1999999999; 1000000000 or
//             more marks a leap second and is allowed only when
//             seconds % 60 == 59: 23:59:60.5 is seconds 86399 with fraction
//             1500000000.
//
// Every UtcInstant made through `make` or the constructors below satisfies
// these ranges. Pure C++: no Python.h.
#pragma once

#include <cstdint>
#include <optional>

#include "morva/civil_calendar.h"

namespace morva {

inline constexpr std::int32_t kMinInstantYear = -262143;
inline constexpr std::int32_t kMaxInstantYear = 262142;
inline constexpr std::uint32_t kSecondsPerDay = 86400;
inline constexpr std::uint32_t kNanosPerSecond = 1000000000;
inline constexpr std::int64_t kMinInstantDay = days_from_civil({kMinInstantYear, 1, 1});
inline constexpr std::int64_t kMaxInstantDay = days_from_civil({kMaxInstantYear, 12, 31});
// The Unix seconds of the first and the last second of the range.
inline constexpr std::int64_t kMinInstantUnixSecond = kMinInstantDay * kSecondsPerDay;
inline constexpr std::int64_t kMaxInstantUnixSecond = kMaxInstantDay * kSecondsPerDay + 86399;

struct UtcInstant {
  CivilDate date;
  std::uint32_t seconds;   // 0 to 86399
  std::uint32_t fraction;  // 0 to 1999999999

  friend constexpr bool operator==(const UtcInstant&, const UtcInstant&) = default;

  // The instant of these fields, or nullopt when any lies outside its range.
  static constexpr std::optional<UtcInstant> make(CivilDate date, std::uint32_t seconds,
                                                  std::uint32_t fraction) noexcept {
    if (date.year < kMinInstantYear || date.year > kMaxInstantYear ||
        !is_valid_date(date.year, date.month, date.day) || seconds >= kSecondsPerDay ||
        fraction >= 2 * kNanosPerSecond ||
        (fraction >= kNanosPerSecond && seconds % 60 != 59)) {
      return std::nullopt;
    }
    return UtcInstant{date, seconds, fraction};
  }

  // Whether these fields are within their ranges, as `make` requires. An
  // instant made any other way than through `make` and the constructors
  // below (memory filled by hand) may not be.
  constexpr bool is_valid() const noexcept { return make(date, seconds, fraction).has_value(); }

  // The instant `seconds` and `fraction` (0 to 999999999) into day number
  // `days`, or nullopt outside the year range.
  static constexpr std::optional<UtcInstant> from_day(std::int64_t days, std::uint32_t seconds,
                                                      std::uint32_t fraction) noexcept {
    if (days < kMinInstantDay || days > kMaxInstantDay) return std::nullopt;
    return UtcInstant{civil_from_days(days), seconds, fraction};
  }

  // Whole Unix seconds plus nanoseconds (0 to 999999999), or nullopt outside
  // the year range. Floor division keeps the time of day positive before 1970.
  static constexpr std::optional<UtcInstant> from_unix(std::int64_t unix_seconds,
                                                       std::uint32_t nanoseconds) noexcept {
    if (nanoseconds >= kNanosPerSecond) return std::nullopt;
    return from_day(floor_div(unix_seconds, kSecondsPerDay),
                    static_cast<std::uint32_t>(floor_mod(unix_seconds, kSecondsPerDay)),
                    nanoseconds);
  }

  // Milliseconds since the epoch (every day 86400000 ms), or nullopt outside
  // the year range: -8334601228800000 to 8210266876799999.
  static constexpr std::optional<UtcInstant> from_unix_ms(std::int64_t milliseconds) noexcept {
    return from_unix(floor_div(milliseconds, 1000),
                     static_cast<std::uint32_t>(floor_mod(milliseconds, 1000)) * 1000000);
  }

  constexpr std::int64_t day_number() const noexcept { return days_from_civil(date); }

  // Days since the epoch × 86400 + seconds; a leap second has the timestamp
  // of second 59 of its minute.
  constexpr std::int64_t unix_seconds() const noexcept {
    return day_number() * kSecondsPerDay + seconds;
  }

  constexpr std::uint32_t hour() const noexcept { return seconds / 3600; }
  constexpr std::uint32_t minute() const noexcept { return seconds / 60 % 60; }
  constexpr std::uint32_t second() const noexcept { return seconds % 60; }
};

static_assert(UtcInstant::from_unix_ms(-8334601228800000)->date == CivilDate{kMinInstantYear, 1, 1});
static_assert(!UtcInstant::from_unix_ms(-8334601228800001));
static_assert(UtcInstant::from_unix_ms(8210266876799999)->date == CivilDate{kMaxInstantYear, 12, 31});
static_assert(!UtcInstant::from_unix_ms(8210266876800000));

}  // namespace morva
