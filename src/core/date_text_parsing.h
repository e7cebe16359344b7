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

#include <morva/utc_instant.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/datetime_fields.h"
#include "core/digit_words.h"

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

// The digits of "YYYY-MM-DDTHH:MM:SS" in the words loaded at bytes 0 and 8:
// bytes 0-3, 5 and 6 of the first; 0, 1, 3, 4, 6 and 7 of the second.
inline constexpr std::uint64_t kDateTimeDigitsAt0 = 0x00FFFF00FFFFFFFF;
inline constexpr std::uint64_t kDateTimeDigitsAt8 = 0xFFFF00FFFF00FFFF;

// The fields of a text in the commonest shape, "YYYY-MM-DDTHH:MM:SSZ" ("T"
// also "t" or a space, "Z" also "z"), whose second is not a leap second:
// exactly the fields of the instant that parse_date_text gives for it, which
// tests and the fuzzer hold it to. Nullopt for every other text, valid or
// not, which then goes to parse_date_text. Always inline: it is the whole of
// the common call, and clang would otherwise keep it a call.
[[gnu::always_inline]] inline std::optional<DateTimeFields> parse_plain_utc_text(
    std::string_view text) noexcept {
  // Three overlapping words, bytes 0-7 "YYYY-MM-", 8-15 "DDTHH:MM" and
  // 12-19 "H:MM:SSZ"; the last adds only ":SSZ". Byte 10 is checked apart.
  constexpr std::uint64_t kDigits12 = 0x00FFFF0000000000;
  const char* p = text.data();
  if (text.size() != 20) return std::nullopt;
  const std::uint64_t word0 = load_word(p), word8 = load_word(p + 8), word12 = load_word(p + 12);
  const std::uint64_t mismatch =
      pattern_mismatch(word0, kDateTimeDigitsAt0, 0xFF0000FF00000000, 0x2D00002D00000000) |  // "-" "-"
      pattern_mismatch(word8, kDateTimeDigitsAt8, 0x0000FF0000000000, 0x00003A0000000000) |  // ":"
      pattern_mismatch(word12, kDigits12, 0xDF0000FF00000000, 0x5A00003A00000000);  // ":" "Z"
  const char separator = p[10];
  if (mismatch != 0 || ((separator | 0x20) != 't' && separator != ' ')) return std::nullopt;
  // Every pair read below is two digits; the separators' pairs are not read.
  const std::uint64_t pairs0 = nibble_pairs(word0), pairs8 = nibble_pairs(word8);
  const auto year = static_cast<std::int32_t>(byte_of(pairs0, 0) * 100 + byte_of(pairs0, 2));
  const std::uint32_t month = byte_of(pairs0, 5), day = byte_of(pairs8, 0);
  const std::uint32_t hour = byte_of(pairs8, 3), minute = byte_of(pairs8, 6);
  const std::uint32_t second = byte_of(nibble_pairs(word12), 5);
  // Second 60, a leap second, takes the general path.
  if (month - 1 > 11 || hour > 23 || minute > 59 || second > 59 || day - 1 > 30 ||
      (day > 28 && day > last_day_of_month(year, month))) {
    return std::nullopt;
  }
  return DateTimeFields{year,
                        static_cast<std::uint8_t>(month),
                        static_cast<std::uint8_t>(day),
                        static_cast<std::uint8_t>(hour),
                        static_cast<std::uint8_t>(minute),
                        static_cast<std::uint8_t>(second),
                        0};
}

// The field-by-field scan alone. parse_date_text reads the common shape at
// fixed positions first and falls back to this scan, so both give the same
// result for every input; tests and the fuzzer hold them to that.
std::expected<UtcInstant, DateTextError> scan_date_text(std::string_view text) noexcept;

// Date text in the forms that columns of data bring, beside RFC 3339 (read
// exactly as parse_date_text reads it): a date alone, "YYYY-MM-DD", is
// midnight UTC of that day; and when `zoneless_as_utc`, a date-time without
// a zone (the grammar above, the zone left out) is read as UTC. Every other
// text fails as parse_date_text fails it, save that a date alone that does
// not exist is out of range. parse_date_text stays strict: only readers of
// columns, which take the caller's word for naive times, use this.
std::expected<UtcInstant, DateTextError> parse_loose_date_text(std::string_view text,
                                                               bool zoneless_as_utc) noexcept;

}  // namespace morva
