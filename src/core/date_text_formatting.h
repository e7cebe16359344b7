// RFC 3339 formatting of a UtcInstant: date, "T", time of day, a fraction only
// when it is not zero (3, 6 or 9 digits, the shortest exact form), then
// "+00:00". Years 0 to 9999 take four digits; any other year is signed and
// zero-filled to at least five characters (+10000, -0001). A leap second shows
// second 60. Pure C++.
#pragma once

#include <cstddef>
#include <string_view>

#include <morva/utc_instant.h>

#include "core/datetime_fields.h"

namespace morva {

// The longest text: "-262143-12-31T23:59:60.123456789+00:00" is 38 bytes.
inline constexpr std::size_t kMaxDateTextSize = 38;

class DateText {
 public:
  std::string_view view() const noexcept { return {bytes_, size_}; }

 private:
  friend DateText write_date_text(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t, std::uint32_t, std::uint32_t) noexcept;
  char bytes_[kMaxDateTextSize];
  std::size_t size_ = 0;
};

// Cannot fail for a UtcInstant within its ranges.
DateText format_date_text(const UtcInstant& instant) noexcept;

// Writes the text of these fields; `second` may be 60 (a leap second) and
// `fraction` is in nanoseconds, below one second.
DateText write_date_text(std::int32_t year, std::uint32_t month, std::uint32_t day,
                         std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                         std::uint32_t fraction) noexcept;

// The same text as format_date_text(instant_of(fields)), without the instant.
inline DateText format_date_text(const DateTimeFields& fields) noexcept {
  return write_date_text(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                         fields.second, fields.microsecond * 1000);
}

}  // namespace morva
