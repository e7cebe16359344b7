/*
 * Parses RFC 3339 date text into a UtcInstant in two stages. parse_common_shape reads the usual
 * shape at fixed byte positions and gives nullopt for anything else, and the text is then scanned
 * again from its start by `scan`, which walks the fields with a Scanner and returns the first
 * failure. `scan` is built strict for parse_date_text and loose for parse_loose_date_text, which
 * also takes a date alone or, when asked, a date-time with no zone. Both stages finish in to_utc,
 * which subtracts the offset and stores a leap second as second 59 with a fraction of one second
 * or more.
 */
#include "core/date_text_parsing.h"

#include <optional>

#include "core/digit_words.h"

namespace morva {
namespace {

using Error = DateTextError;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A cursor over the text. peek and skip do not test the end, so callers check at_end or remaining
// first.
class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept
      : next_(text.data()), end_(text.data() + text.size()) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - next_); }
  bool at_end() const noexcept { return next_ == end_; }
  char peek() const noexcept { return *next_; }
  const char* position() const noexcept { return next_; }
  void skip(std::size_t count) noexcept { next_ += count; }

  // Reads `min` to `max` ASCII digits. Fewer than `min` bytes left is the end
  // of input, before any byte is looked at; a non-digit before `min` digits
  // is an unexpected character.
  std::expected<std::uint32_t, Error> digits(std::size_t min, std::size_t max) noexcept {
    // For example, a year of "20" at the end of the text is kEndOfInput, while "20x4" is
    // kUnexpectedCharacter.
    if (remaining() < min) return std::unexpected(Error::kEndOfInput);
    std::uint32_t value = 0;
    std::size_t count = 0;
    // At most nine digits are ever asked for, and 999999999 fits in 32 bits.
    while (count < max && next_ != end_ && is_digit(*next_)) {
      value = value * 10 + static_cast<std::uint32_t>(*next_ - '0');
      ++next_;
      ++count;
    }
    if (count < min) return std::unexpected(Error::kUnexpectedCharacter);
    // Kept so that a fraction can be scaled by how many digits it had.
    last_count_ = count;
    return value;
  }

  // Reads a fixed-width field and tests its range right after its digits.
  std::expected<std::uint32_t, Error> field(std::size_t width, std::uint32_t min,
                                            std::uint32_t max) noexcept {
    auto value = digits(width, width);
    // A failure from `digits` passes through unchanged; the range is tested only on a value that
    // was read.
    if (value && (*value < min || *value > max)) return std::unexpected(Error::kValueOutOfRange);
    return value;
  }

  std::expected<void, Error> expect(char byte) noexcept {
    if (at_end()) return std::unexpected(Error::kEndOfInput);
    if (*next_ != byte) return std::unexpected(Error::kUnexpectedCharacter);
    ++next_;
    return {};
  }

  std::size_t last_count() const noexcept { return last_count_; }

 private:
  const char* next_;
  const char* end_;
  std::size_t last_count_ = 0;
};

// 10^(9-k) for k digits of fraction, k from 1 to 9.
constexpr std::uint32_t kFractionScale[10] = {0,      100000000, 10000000, 1000000, 100000,
                                              10000, 1000,      100,      10,      1};

// The signed offset in seconds, local time minus UTC.
std::expected<std::int32_t, Error> scan_zone(Scanner& in) noexcept {
  if (!in.at_end() && (in.peek() == 'Z' || in.peek() == 'z')) {
    in.skip(1);
    return 0;
  }
  if (in.at_end()) return std::unexpected(Error::kEndOfInput);
  int sign;
  if (in.peek() == '+') {
    sign = 1;
    in.skip(1);
  } else if (in.peek() == '-') {
    sign = -1;
    in.skip(1);
  } else if (in.remaining() >= 3 && std::string_view(in.position(), 3) == "\xE2\x88\x92") {
    sign = -1;  // U+2212 MINUS SIGN
    in.skip(3);
  } else {
    return std::unexpected(Error::kUnexpectedCharacter);
  }

  // The hours have no range test of their own; the total offset test below rejects 24 and above,
  // as "+24:00" makes 86400.
  if (in.remaining() < 2) return std::unexpected(Error::kEndOfInput);
  const char* hours = in.position();
  if (!is_digit(hours[0]) || !is_digit(hours[1])) {
    return std::unexpected(Error::kUnexpectedCharacter);
  }
  in.skip(2);
  if (auto colon = in.expect(':'); !colon) return std::unexpected(colon.error());
  if (in.remaining() < 2) return std::unexpected(Error::kEndOfInput);
  const char* minutes = in.position();
  if (!is_digit(minutes[1]) || !is_digit(minutes[0])) {
    return std::unexpected(Error::kUnexpectedCharacter);
  }
  // A tens digit of minutes above 5, as in "+01:60", is out of range, not a bad character.
  if (minutes[0] > '5') return std::unexpected(Error::kValueOutOfRange);
  in.skip(2);

  std::int32_t offset = ((hours[0] - '0') * 10 + (hours[1] - '0')) * 3600 +
                        ((minutes[0] - '0') * 10 + (minutes[1] - '0')) * 60;
  // 86340 is 23*3600 + 59*60, the offset of ±23:59.
  if (offset > 86340) return std::unexpected(Error::kValueOutOfRange);
  return sign * offset;
}

// The UTC instant of scanned fields: the local time of day on `date` (second
// 60 is a leap second), minus the offset.
UtcInstant to_utc(CivilDate date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                  std::uint32_t fraction, std::int32_t offset) noexcept {
  std::int64_t local = std::int64_t{hour} * 3600 + minute * 60 + second;
  // 23:59:60 becomes local second 86399 with the fraction raised by one second, the form that
  // format_date_text turns back into second 60.
  if (second == 60) {
    local -= 1;  // the leap second is second 59 with the fraction past one second
    fraction += kNanosPerSecond;
  }
  const std::int64_t utc = local - offset;
  // When the offset moves the time past either end of the day, the date moves too: 00:30 at +01:00
  // gives utc -1800, so the day before at 84600 seconds, 23:30.
  if (utc >= 0 && utc < kSecondsPerDay) {
    return UtcInstant{date, static_cast<std::uint32_t>(utc), fraction};
  }
  const std::int64_t days = days_from_civil(date) + floor_div(utc, kSecondsPerDay);
  return UtcInstant{civil_from_days(days),
                    static_cast<std::uint32_t>(floor_mod(utc, kSecondsPerDay)), fraction};
}

constexpr std::uint32_t digit(const char* p) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(*p) - '0');
}
constexpr std::uint32_t two_digits(const char* p) noexcept { return digit(p) * 10 + digit(p + 1); }

// The common shape read at fixed positions: every field present, a fraction
// of up to nine digits (more are dropped), then "Z" or ±hh:mm. Anything else,
// and any value out of range, goes to the full scan, which names the first
// failure; both accept exactly the same texts with the same result.
// Always inline: it is the whole of the common call, in both entry points.
[[gnu::always_inline]] inline std::optional<UtcInstant> parse_common_shape(
    std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t size = text.size();
  // 20 bytes is the 19 of "YYYY-MM-DDTHH:MM:SS" plus at least one zone byte, so p[19] may be read
  // below.
  if (size < 20 || p[4] != '-' || p[7] != '-' || p[13] != ':' || p[16] != ':' ||
      (p[10] != 'T' && p[10] != 't' && p[10] != ' ')) {
    return std::nullopt;
  }
  // The two words cover bytes 0 to 15; the seconds' digits at 17 and 18 are tested one by one.
  const std::uint64_t low = load_word(p), high = load_word(p + 8);
  if (!all_digits(low, kDateTimeDigitsAt0) || !all_digits(high, kDateTimeDigitsAt8) ||
      digit(p + 17) > 9 || digit(p + 18) > 9) {
    return std::nullopt;
  }
  const std::uint64_t pairs_low = digit_pairs(low, kDateTimeDigitsAt0);
  const std::uint64_t pairs_high = digit_pairs(high, kDateTimeDigitsAt8);
  // Going by the shifts, each pair's value sits at the byte of its first digit: the year's pairs
  // at 0 and 2 and the month at 5 of the first word; day, hour and minute at 0, 3 and 6 of the
  // second.
  const auto year = static_cast<std::int32_t>((pairs_low & 0xFF) * 100 + (pairs_low >> 16 & 0xFF));
  const auto month = static_cast<std::uint32_t>(pairs_low >> 40 & 0xFF);
  const auto day = static_cast<std::uint32_t>(pairs_high & 0xFF);
  const auto hour = static_cast<std::uint32_t>(pairs_high >> 24 & 0xFF);
  const auto minute = static_cast<std::uint32_t>(pairs_high >> 48 & 0xFF);
  const std::uint32_t second = two_digits(p + 17);
  // Second 60 is allowed here, unlike in parse_plain_utc_text, because to_utc turns it into a leap
  // second.
  if (hour > 23 || minute > 59 || second > 60 || !is_valid_date(year, month, day)) {
    return std::nullopt;
  }

  std::size_t at = 19;
  std::uint32_t fraction = 0;
  if (p[at] == '.') {
    const std::size_t first = ++at;
    // Digits after the ninth are counted but not added, as the scan drops them: ".1234567891"
    // gives 123456789.
    while (at < size && digit(p + at) <= 9) {
      if (at - first < 9) fraction = fraction * 10 + digit(p + at);
      ++at;
    }
    const std::size_t count = at - first;
    // A "." with no digits goes to the scan, which names the error.
    if (count == 0) return std::nullopt;
    // ".12" has count 2, so 12 * 10000000 = 120000000 nanoseconds.
    if (count < 9) fraction *= kFractionScale[count];
  }

  std::int32_t offset = 0;
  // The zone must end the text exactly; trailing bytes and the U+2212 sign are left for the scan.
  if (at + 1 == size && (p[at] == 'Z' || p[at] == 'z')) {
    // UTC
  } else if (at + 6 == size && (p[at] == '+' || p[at] == '-') && p[at + 3] == ':' &&
             digit(p + at + 1) <= 9 && digit(p + at + 2) <= 9 && digit(p + at + 4) <= 5 &&
             digit(p + at + 5) <= 9) {
    offset = static_cast<std::int32_t>(two_digits(p + at + 1) * 3600 + two_digits(p + at + 4) * 60);
    if (offset > 86340) return std::nullopt;
    if (p[at] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }

  return to_utc(CivilDate{year, month, day}, hour, minute, second, fraction, offset);
}

}  // namespace

std::string_view date_text_error_message(DateTextError error) noexcept {
  switch (error) {
    case Error::kValueOutOfRange: return "input is out of range";
    case Error::kUnexpectedCharacter: return "input contains invalid characters";
    case Error::kEndOfInput: return "premature end of input";
    case Error::kExtraInput: return "trailing input";
  }
  return "input contains invalid characters";
}

std::expected<UtcInstant, DateTextError> parse_date_text(std::string_view text) noexcept {
  // On nullopt the scan starts again from the first byte, so its error comes from its own pass.
  if (std::optional<UtcInstant> common = parse_common_shape(text)) [[likely]] return *common;
  return scan_date_text(text);
}

namespace {

// The scan, strict (kLoose false: RFC 3339 alone) or loose (a date alone,
// and when `zoneless_as_utc` a date-time without a zone); the strict
// instantiation is the scan as it always was.
template <bool kLoose>
std::expected<UtcInstant, DateTextError> scan(std::string_view text,
                                              [[maybe_unused]] bool zoneless_as_utc) noexcept {
  Scanner in(text);
  // The year is exactly four digits with no sign.
  auto year = in.digits(4, 4);
  if (!year) return std::unexpected(year.error());
  if (auto dash = in.expect('-'); !dash) return std::unexpected(dash.error());
  auto month = in.field(2, 1, 12);
  if (!month) return std::unexpected(month.error());
  if (auto dash = in.expect('-'); !dash) return std::unexpected(dash.error());
  auto day = in.field(2, 1, 31);
  if (!day) return std::unexpected(day.error());

  if (in.at_end()) {
    if constexpr (kLoose) {
      if (!is_valid_date(static_cast<std::int32_t>(*year), *month, *day)) {
        return std::unexpected(Error::kValueOutOfRange);
      }
      return to_utc(CivilDate{static_cast<std::int32_t>(*year), *month, *day}, 0, 0, 0, 0, 0);
    }
    // The strict scan needs a time after the date.
    return std::unexpected(Error::kEndOfInput);
  }
  if (char separator = in.peek(); separator == 'T' || separator == 't' || separator == ' ') {
    in.skip(1);
  } else {
    return std::unexpected(Error::kUnexpectedCharacter);
  }

  auto hour = in.field(2, 0, 23);
  if (!hour) return std::unexpected(hour.error());
  if (auto colon = in.expect(':'); !colon) return std::unexpected(colon.error());
  auto minute = in.field(2, 0, 59);
  if (!minute) return std::unexpected(minute.error());
  if (auto colon = in.expect(':'); !colon) return std::unexpected(colon.error());
  auto second = in.field(2, 0, 60);
  if (!second) return std::unexpected(second.error());

  std::uint32_t fraction = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.skip(1);
    // At least one digit must follow the ".": "." then "Z" is an unexpected character and "." at
    // the end is the end of input.
    auto digits = in.digits(1, 9);
    if (!digits) return std::unexpected(digits.error());
    // Nine digits give scale 1 and one digit 100000000, so ".5" is 500000000.
    fraction = *digits * kFractionScale[in.last_count()];
    while (!in.at_end() && is_digit(in.peek())) in.skip(1);  // dropped, not rounded
  }

  std::int32_t offset = 0;
  // The zone is skipped only for a loose scan with zoneless_as_utc that has reached the end; a
  // zone that is present is still read.
  if (!kLoose || !zoneless_as_utc || !in.at_end()) {
    auto zone = scan_zone(in);
    if (!zone) return std::unexpected(zone.error());
    offset = *zone;
  }
  // Anything after a complete zone, such as "Z ", is kExtraInput.
  if (!in.at_end()) return std::unexpected(Error::kExtraInput);

  CivilDate date{static_cast<std::int32_t>(*year), *month, *day};
  // The date is checked only here, after the whole text, so "2024-02-30Tx" fails on the "x" rather
  // than as out of range.
  if (!is_valid_date(date.year, date.month, date.day)) {
    return std::unexpected(Error::kValueOutOfRange);
  }

  return to_utc(date, *hour, *minute, *second, fraction, offset);
}

}  // namespace

std::expected<UtcInstant, DateTextError> scan_date_text(std::string_view text) noexcept {
  return scan<false>(text, false);
}

std::expected<UtcInstant, DateTextError> parse_loose_date_text(std::string_view text,
                                                               bool zoneless_as_utc) noexcept {
  // A text the fixed-position reader accepts ends in a zone, so the loose reading gives it the
  // same instant as the strict one.
  if (std::optional<UtcInstant> common = parse_common_shape(text)) [[likely]] return *common;
  return scan<true>(text, zoneless_as_utc);
}

}  // namespace morva
