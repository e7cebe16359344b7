// libFuzzer target for the date text parser. Any input may be refused, but
// none may crash; the fixed-position reading and the plain-shape fields must
// agree with the full scan, and the loose reading with the strict one on
// every text that one accepts; an accepted text must be a valid instant
// that formats back to a text parsing to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/date_text_formatting.h"
#include "core/date_text_parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = morva::parse_date_text(text);
  if (parsed != morva::scan_date_text(text)) std::abort();  // the fast path agrees
  // and so does the fields path, wherever it answers
  if (auto plain = morva::parse_plain_utc_text(text)) {
    if (!parsed || morva::fields_of(*parsed) != *plain || parsed->fraction != 0) std::abort();
  }
  // The loose reading of columns takes every strict text as it is; what it
  // takes besides is a valid instant too.
  for (const bool zoneless_as_utc : {false, true}) {
    auto loose = morva::parse_loose_date_text(text, zoneless_as_utc);
    if (parsed ? loose != parsed
               : loose && !morva::UtcInstant::make(loose->date, loose->seconds, loose->fraction)) {
      std::abort();
    }
  }
  if (!parsed) return 0;
  const morva::UtcInstant& instant = *parsed;
  if (!morva::UtcInstant::make(instant.date, instant.seconds, instant.fraction)) std::abort();
  // An offset can carry the date into year -1 or 10000, which the formatter
  // writes signed and the four-digit grammar does not read.
  if (instant.date.year < 0 || instant.date.year > 9999) return 0;
  morva::DateText again = morva::format_date_text(instant);
  auto reparsed = morva::parse_date_text(again.view());
  if (!reparsed || *reparsed != instant) std::abort();
  return 0;
}
