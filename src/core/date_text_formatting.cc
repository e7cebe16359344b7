#include "core/date_text_formatting.h"

#include <cstring>

#include "core/fatal_error.h"

namespace morva {
namespace {

// "00" to "99": the digits of every value below 100, two bytes each.
constexpr char kTwoDigits[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` (0 to 99) as exactly two digits, tens first.
char* write_two_digits(char* out, std::uint32_t value) noexcept {
  if (value >= 100) [[unlikely]] {
    fatal_error("writing rfc3339 datetime to string should never fail");
  }
  std::memcpy(out, kTwoDigits + 2 * value, 2);
  return out + 2;
}

// Writes `value` as exactly `width` digits, zero-filled; `value` < 10^width.
char* write_digits(char* out, std::uint32_t value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* write_year(char* out, std::int32_t year) noexcept {
  if (year >= 0 && year <= 9999) {
    out = write_two_digits(out, static_cast<std::uint32_t>(year) / 100);
    return write_two_digits(out, static_cast<std::uint32_t>(year) % 100);
  }
  *out++ = year < 0 ? '-' : '+';
  std::uint32_t magnitude = year < 0 ? 0u - static_cast<std::uint32_t>(year)
                                     : static_cast<std::uint32_t>(year);
  int width = magnitude >= 100000 ? 6 : magnitude >= 10000 ? 5 : 4;  // years reach 262143
  return write_digits(out, magnitude, width);
}

}  // namespace

// Writes the text of the fields; `second` may be 60 (a leap second) and
// `fraction` is in nanoseconds, below one second.
DateText write_date_text(std::int32_t year, std::uint32_t month, std::uint32_t day,
                         std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                         std::uint32_t fraction) noexcept {
  DateText text;
  char* out = write_year(text.bytes_, year);
  *out++ = '-';
  out = write_two_digits(out, month);
  *out++ = '-';
  out = write_two_digits(out, day);
  *out++ = 'T';
  out = write_two_digits(out, hour);
  *out++ = ':';
  out = write_two_digits(out, minute);
  *out++ = ':';
  out = write_two_digits(out, second);
  if (fraction != 0) {
    *out++ = '.';
    // Digit pairs from the table, as for the other fields: the odd digit of
    // three or nine first.
    if (fraction % 1000000 == 0) {
      const std::uint32_t milliseconds = fraction / 1000000;
      *out++ = static_cast<char>('0' + milliseconds / 100);
      out = write_two_digits(out, milliseconds % 100);
    } else if (fraction % 1000 == 0) {
      const std::uint32_t microseconds = fraction / 1000;
      out = write_two_digits(out, microseconds / 10000);
      out = write_two_digits(out, microseconds / 100 % 100);
      out = write_two_digits(out, microseconds % 100);
    } else {
      *out++ = static_cast<char>('0' + fraction / 100000000);
      out = write_two_digits(out, fraction / 1000000 % 100);
      out = write_two_digits(out, fraction / 10000 % 100);
      out = write_two_digits(out, fraction / 100 % 100);
      out = write_two_digits(out, fraction % 100);
    }
  }
  std::memcpy(out, "+00:00", 6);
  out += 6;
  text.size_ = static_cast<std::size_t>(out - text.bytes_);
  return text;
}

DateText format_date_text(const UtcInstant& instant) noexcept {
  const bool leap = instant.fraction >= kNanosPerSecond;
  return write_date_text(instant.date.year, instant.date.month, instant.date.day, instant.hour(),
                         instant.minute(), instant.second() + (leap ? 1 : 0),
                         leap ? instant.fraction - kNanosPerSecond : instant.fraction);
}

}  // namespace morva
