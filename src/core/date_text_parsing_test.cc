#include "core/date_text_parsing.h"

#include <gtest/gtest.h>

#include <string>

namespace morva {
namespace {

using E = DateTextError;

UtcInstant at(std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
              std::uint32_t minute, std::uint32_t second, std::uint32_t fraction = 0) {
  return UtcInstant{{year, month, day}, hour * 3600 + minute * 60 + second, fraction};
}

TEST(DateTextParsingTest, AcceptedTexts) {
  struct Case {
    std::string text;
    UtcInstant expected;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05+08:00", at(2024, 1, 1, 19, 4, 5)},
      {"2024-01-02T03:04:05+23:59", at(2024, 1, 1, 3, 5, 5)},
      {"2024-01-02T03:04:05\xE2\x88\x92" "05:00", at(2024, 1, 2, 8, 4, 5)},
      {"2024-01-02t03:04:05z", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05-00:00", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05.5Z", at(2024, 1, 2, 3, 4, 5, 500000000)},
      {"2024-01-02T03:04:05.123456789Z", at(2024, 1, 2, 3, 4, 5, 123456789)},
      {"2024-01-02T03:04:05.1234567891234Z", at(2024, 1, 2, 3, 4, 5, 123456789)},
      {"2024-01-02T03:04:05.000000001Z", at(2024, 1, 2, 3, 4, 5, 1)},
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, 1000000000)},
      {"2016-12-31T23:59:60.5Z", at(2016, 12, 31, 23, 59, 59, 1500000000)},
      {"2024-01-02T12:34:60Z", at(2024, 1, 2, 12, 34, 59, 1000000000)},
      {"2017-01-01T00:59:60+01:00", at(2016, 12, 31, 23, 59, 59, 1000000000)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2000-02-29T00:00:00Z", at(2000, 2, 29, 0, 0, 0)},
      {"2024-03-01T00:30:00+01:00", at(2024, 2, 29, 23, 30, 0)},
      {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
      {"0000-01-01T00:00:00+00:01", at(-1, 12, 31, 23, 59, 0)},
      {"9999-12-31T23:30:00-01:00", at(10000, 1, 1, 0, 30, 0)},
  };
  for (const Case& c : cases) {
    auto parsed = parse_date_text(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << date_text_error_message(parsed.error());
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(scan_date_text(c.text), parsed) << c.text;
    EXPECT_EQ(parse_loose_date_text(c.text, false), parsed) << c.text;
    EXPECT_EQ(parse_loose_date_text(c.text, true), parsed) << c.text;
  }
}

TEST(DateTextParsingTest, RefusedTextsReportTheFirstFailure) {
  struct Case {
    std::string text;
    E error;
  };
  const Case cases[] = {
      {"", E::kEndOfInput},
      {"2024-01-0", E::kEndOfInput},
      {"2024-01-02", E::kEndOfInput},
      {"2024-01-02T03:04:05", E::kEndOfInput},
      {"2024-01-02T03:04:05.", E::kEndOfInput},
      {"2024-01-02T03:04:05+08", E::kEndOfInput},
      {"2024-01-02T03:04:05+08:", E::kEndOfInput},
      {"2024-01-02T03:04:05+08:6", E::kEndOfInput},
      {"2024-02-30T00:00:00", E::kEndOfInput},     // the zone is missed before the date
      {"2024-01-02T03:04:05.Z", E::kUnexpectedCharacter},
      {" 2024-01-02T03:04:05Z", E::kUnexpectedCharacter},
      {"2024/01/02T03:04:05Z", E::kUnexpectedCharacter},
      {"2024-1-02T03:04:05Z", E::kUnexpectedCharacter},
      {"2024-01-02X03:04:05Z", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05,5Z", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05A", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05+0800", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05+8:00", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05+08:0x", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:05\xE2\x88\x93" "05:00", E::kUnexpectedCharacter},
      {"2024-01-02T03:04:61Z", E::kValueOutOfRange},
      {"2024-13-45T00:00:00Z", E::kValueOutOfRange},
      {"2024-00-01T00:00:00Z", E::kValueOutOfRange},
      {"2024-01-32T00:00:00Z", E::kValueOutOfRange},
      {"2024-01-02T24:00:00Z", E::kValueOutOfRange},
      {"2024-01-02T23:60:00Z", E::kValueOutOfRange},
      {"2023-02-29T00:00:00Z", E::kValueOutOfRange},
      {"1900-02-29T00:00:00Z", E::kValueOutOfRange},
      {"2024-04-31T00:00:00Z", E::kValueOutOfRange},
      {"2024-01-02T03:04:05+08:60", E::kValueOutOfRange},
      {"2024-01-02T03:04:05+24:00", E::kValueOutOfRange},
      {"2024-01-02T03:04:05+99:00", E::kValueOutOfRange},
      {"2024-01-02T03:04:05Z\n", E::kExtraInput},
      {"2024-01-02T03:04:05Z ", E::kExtraInput},
      {"2024-01-02T03:04:05ZZ", E::kExtraInput},
      {"2024-01-02T03:04:05+08:00:00", E::kExtraInput},
      {std::string("2024-01-02T03:04:05Z\0", 21), E::kExtraInput},
  };
  for (const Case& c : cases) {
    auto parsed = parse_date_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text << ": " << date_text_error_message(parsed.error());
  }
}

// The forms columns bring: a date alone always, a date-time without a zone
// only when the caller reads such times as UTC; RFC 3339 exactly as the
// strict parser reads it, which still refuses both.
TEST(DateTextParsingTest, LooseTextsOfColumns) {
  struct Case {
    std::string text;
    bool zoneless_as_utc;
    std::expected<UtcInstant, E> expected;
  };
  const Case cases[] = {
      {"2017-01-03", false, at(2017, 1, 3, 0, 0, 0)},
      {"2017-01-03", true, at(2017, 1, 3, 0, 0, 0)},
      {"0000-01-01", false, at(0, 1, 1, 0, 0, 0)},
      {"2024-02-29", false, at(2024, 2, 29, 0, 0, 0)},
      {"2017-01-01 22:00:00", true, at(2017, 1, 1, 22, 0, 0)},
      {"2017-01-01T22:00:00.25", true, at(2017, 1, 1, 22, 0, 0, 250000000)},
      {"2016-12-31 23:59:60", true, at(2016, 12, 31, 23, 59, 59, 1000000000)},
      {"2017-01-01T22:00:00+08:00", true, at(2017, 1, 1, 14, 0, 0)},
      {"2024-01-02T03:04:05.678901Z", false, at(2024, 1, 2, 3, 4, 5, 678901000)},
      {"2017-01-01 22:00:00", false, std::unexpected(E::kEndOfInput)},
      {"2023-02-29", false, std::unexpected(E::kValueOutOfRange)},
      {"2024-13-01", false, std::unexpected(E::kValueOutOfRange)},
      {"2024-01-0", false, std::unexpected(E::kEndOfInput)},
      {"2017-01-01 22:00", true, std::unexpected(E::kEndOfInput)},
      {"2017-01-01 22:00:00.", true, std::unexpected(E::kEndOfInput)},
      {"2017-01-01 22:00:00+08", true, std::unexpected(E::kEndOfInput)},
      {"2017-01-01 22:00:00 ", true, std::unexpected(E::kUnexpectedCharacter)},
      {"2017-01-01 ", true, std::unexpected(E::kEndOfInput)},
      {"2017-01-01Z", true, std::unexpected(E::kUnexpectedCharacter)},
      {"01.01.2017 22:00:00.000", true, std::unexpected(E::kUnexpectedCharacter)},
      {"2023-02-29 00:00:00", true, std::unexpected(E::kValueOutOfRange)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_loose_date_text(c.text, c.zoneless_as_utc), c.expected)
        << c.text << " zoneless_as_utc=" << c.zoneless_as_utc;
  }
  for (std::string_view strict_refuses : {"2017-01-03", "2017-01-01 22:00:00"}) {
    EXPECT_EQ(parse_date_text(strict_refuses), std::unexpected(E::kEndOfInput)) << strict_refuses;
  }
}

TEST(DateTextParsingTest, ErrorMessages) {
  EXPECT_EQ(date_text_error_message(E::kValueOutOfRange), "input is out of range");
  EXPECT_EQ(date_text_error_message(E::kUnexpectedCharacter), "input contains invalid characters");
  EXPECT_EQ(date_text_error_message(E::kEndOfInput), "premature end of input");
  EXPECT_EQ(date_text_error_message(E::kExtraInput), "trailing input");
}

}  // namespace
}  // namespace morva
