// Strict RFC 3339 date-time parsing into a UtcInstant.
//
// Grammar: YYYY-MM-DD, a separator ("T", "t" or a space), hh:mm:ss, an
// optional fraction ("." and at least one digit; digits after the ninth are
// dropped), then the zone: "Z", "z" or a signed offset ±hh:mm (the sign may
// also be U+2212 MINUS SIGN), from -23:59 to +23:59. Nothing may follow.
// Second 60 is a leap second at any minute. The offset is subtracted, so the
// result is in UTC; it may fall in year -1 or 10000.
//
// One pass over the bytes; nothing is copied or allocated. The first failure
// in scanning order decides the error; a date that does not exist (30
// February) is reported only after the whole text has scanned. Pure C++.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <morva/utc_instant.h>

namespace morva {

enum class DateTextError : std::uint8_t {
  kValueOutOfRange,      // "input is out of range"
  kUnexpectedCharacter,  // "input contains invalid characters"
  kEndOfInput,           // "premature end of input"
  kExtraInput,           // "trailing input"
};

std::string_view date_text_error_message(DateTextError error) noexcept;

// `text` is the UTF-8 bytes of the date text, without a terminator; an
// embedded NUL is an ordinary byte.
std::expected<UtcInstant, DateTextError> parse_date_text(std::string_view text) noexcept;

// The field-by-field scan alone. parse_date_text reads the common shape at
// fixed positions first and falls back to this scan, so both give the same
// result for every input; tests and the fuzzer hold them to that.
std::expected<UtcInstant, DateTextError> scan_date_text(std::string_view text) noexcept;

}  // namespace morva
