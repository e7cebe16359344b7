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

DateText format_date_text(const UtcInstant& instant) noexcept {
  DateText text;
  char* out = write_year(text.bytes_, instant.date.year);
  *out++ = '-';
  out = write_two_digits(out, instant.date.month);
  *out++ = '-';
  out = write_two_digits(out, instant.date.day);
  *out++ = 'T';

  std::uint32_t second = instant.second();
  std::uint32_t fraction = instant.fraction;
  if (fraction >= kNanosPerSecond) {  // a leap second
    second += 1;
    fraction -= kNanosPerSecond;
  }
  out = write_two_digits(out, instant.hour());
  *out++ = ':';
  out = write_two_digits(out, instant.minute());
  *out++ = ':';
  out = write_two_digits(out, second);

  if (fraction != 0) {
    *out++ = '.';
    if (fraction % 1000000 == 0) {
      out = write_digits(out, fraction / 1000000, 3);
    } else if (fraction % 1000 == 0) {
      out = write_digits(out, fraction / 1000, 6);
    } else {
      out = write_digits(out, fraction, 9);
    }
  }
  std::memcpy(out, "+00:00", 6);
  out += 6;
  text.size_ = static_cast<std::size_t>(out - text.bytes_);
  return text;
}

}  // namespace morva
