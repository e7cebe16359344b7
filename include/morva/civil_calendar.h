// The proleptic Gregorian calendar as day numbers: days since 1970-01-01, the
// Unix epoch, negative before it. Year 0 exists and is a leap year.
//
// Both conversions shift the calendar to start on 1 March, so the leap day
// ends a year, and cut it into 400-year eras of 146097 days: days_from_civil
// follows Howard Hinnant's, civil_from_days Neri and Schneider's faster form.
// Both are exact for every day of the UtcInstant years and beyond; a test
// walks every one of them. Pure C++, constexpr throughout.
#pragma once

#include <cstdint>

namespace morva {

// Floor division and its remainder: the quotient rounds toward negative
// infinity and the remainder has the sign of `divisor` (> 0). Every place in
// the time core that splits a signed count uses these two.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) noexcept {
  std::int64_t quotient = value / divisor;
  return quotient - (value % divisor < 0 ? 1 : 0);
}
constexpr std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) noexcept {
  // Not value - floor_div(value, divisor) * divisor: that product overflows
  // for values near INT64_MIN.
  const std::int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

struct CivilDate {
  std::int32_t year;
  std::uint32_t month;  // 1 to 12
  std::uint32_t day;    // 1 to last_day_of_month(year, month)

  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

constexpr bool is_leap_year(std::int32_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// 28 to 31; `month` must be 1 to 12.
constexpr std::uint32_t last_day_of_month(std::int32_t year, std::uint32_t month) noexcept {
  constexpr unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

constexpr bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept {
  // Every month has 28 days: only the last few need the table and the leap rule.
  return month >= 1 && month <= 12 && day >= 1 && (day <= 28 || day <= last_day_of_month(year, month));
}

inline constexpr std::int64_t kDaysPerEra = 146097;  // 400 years
// Day number of 0000-03-01, the first day of era 0.
inline constexpr std::int64_t kEraZeroStart = -719468;

// Day number of a valid date.
constexpr std::int64_t days_from_civil(const CivilDate& date) noexcept {
  const std::int64_t y = std::int64_t{date.year} - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);                          // any
  const std::int64_t yoe = y - era * 400;                              // [0, 399]
  const std::int64_t mp = (date.month + 9) % 12;                       // [0, 11], March is 0
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;          // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;      // [0, 146096]
  return era * kDaysPerEra + doe + kEraZeroStart;
}

// Day numbers are shifted by kCivilShift days, a whole number of 400-year
// eras from 0000-03-01, so that every day from the year -262400 on is a
// non-negative number; for the years up to 262143 it stays below 2^28, and
// the arithmetic below runs unsigned in 32 bits without overflow.
inline constexpr std::uint32_t kCivilShiftEras = 656;  // 262400 years
inline constexpr std::uint32_t kCivilShift = 719468 + kCivilShiftEras * 146097;

// The date of a day number, for day numbers of the years -262400 to 262143.
// Neri and Schneider's Euclidean affine form: the divisions by constants
// become multiplications and shifts.
constexpr CivilDate civil_from_days(std::int64_t days) noexcept {
  const auto n = static_cast<std::uint32_t>(days + kCivilShift);  // [0, 2^28)
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;                      // of the shifted era
  const std::uint32_t day_of_century = n1 % 146097 / 4;           // [0, 36524]
  const std::uint32_t n2 = 4 * day_of_century + 3;
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);  // [0, 99]
  const auto day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // [0, 365], from 1 March
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16;                           // [3, 14]
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;              // [1, 31]
  const std::uint32_t january_or_february = day_of_year >= 306 ? 1 : 0;
  const auto year = static_cast<std::int32_t>(100 * century + year_of_century) -
                    static_cast<std::int32_t>(400 * kCivilShiftEras) +
                    static_cast<std::int32_t>(january_or_february);
  return CivilDate{year, january_or_february != 0 ? month - 12 : month, day};
}

static_assert(days_from_civil({1970, 1, 1}) == 0, "the epoch is day 0");
static_assert(civil_from_days(0) == CivilDate{1970, 1, 1});
static_assert(days_from_civil({0, 3, 1}) == kEraZeroStart);
static_assert(days_from_civil({2000, 3, 1}) - days_from_civil({1600, 3, 1}) == kDaysPerEra,
              "an era is 400 years of 146097 days");
static_assert(days_from_civil({2001, 1, 1}) - days_from_civil({2000, 1, 1}) == 366);
static_assert(days_from_civil({1900, 3, 1}) - days_from_civil({1900, 2, 28}) == 1);
static_assert(civil_from_days(-1) == CivilDate{1969, 12, 31});
static_assert(civil_from_days(days_from_civil({-1, 12, 31})) == CivilDate{-1, 12, 31});
static_assert(civil_from_days(days_from_civil({-262143, 1, 1})) == CivilDate{-262143, 1, 1});
static_assert(civil_from_days(days_from_civil({262142, 12, 31})) == CivilDate{262142, 12, 31});
static_assert(days_from_civil({262143, 12, 31}) + kCivilShift < (std::int64_t{1} << 28));
static_assert(floor_div(-1, 1000) == -1 && floor_mod(-1, 1000) == 999);
static_assert(floor_div(7, 2) == 3 && floor_mod(-86400, 86400) == 0);
static_assert(floor_div(INT64_MIN, 1000) == -9223372036854776 && floor_mod(INT64_MIN, 1000) == 192);

}  // namespace morva
