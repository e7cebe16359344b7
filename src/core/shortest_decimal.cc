#include "core/shortest_decimal.h"

#include <charconv>

namespace morva {

ShortestDecimal shortest_decimal(double value) noexcept {
  // "-d.ddddde-XXX": at most 17 significant digits, a sign, a point and a
  // five-character exponent fit in 32 bytes.
  char form[32];
  const auto written = std::to_chars(form, form + sizeof form, value, std::chars_format::scientific);
  const char* p = form;
  ShortestDecimal decimal{*p == '-', 0, {}, 0};
  if (decimal.negative) ++p;
  for (; *p != 'e'; ++p) {
    if (*p != '.') decimal.digits[decimal.count++] = *p;
  }
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, decimal.exponent);
  return decimal;
}

}  // namespace morva
