#include "core/decimal_rounding.h"

#include <charconv>
#include <cmath>

namespace morva {

double round_to_decimals(double value, std::uint32_t decimals) noexcept {
  if (!std::isfinite(value)) return value;
  if (value == 0.0) return 0.0;  // -0.0 too: a zero result is +0.0

  // Shortest scientific form, "-d.ddddde-XXX": at most 17 significant digits,
  // a sign, a point and a five-character exponent fit in 32 bytes.
  char form[32];
  auto written = std::to_chars(form, form + sizeof form, value, std::chars_format::scientific);
  const char* p = form;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[17];  // significant digits of the shortest form
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;  // value = d.ddd × 10^exponent
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);

  // Fractional digits of the shortest form; nothing to round when they fit.
  long long fractional = static_cast<long long>(count) - 1 - exponent;
  if (fractional <= static_cast<long long>(decimals)) return value;

  // Keep the digits down to 10^-decimals; `keep` is below `count` here.
  long long keep = static_cast<long long>(exponent) + 1 + decimals;
  if (keep < 0) return 0.0;  // below half a unit of the last place
  bool round_up = digits[keep] >= '5';  // ties away from zero

  // The kept digits as an integer, then scaled: "<sign><digits>e-<decimals>".
  // One more digit than kept may appear from the carry; 17 + 1 + sign + "e-" +
  // ten exponent digits fit in 32 bytes.
  char text[32];
  char* out = text;
  if (negative) *out++ = '-';
  char* first = out;
  if (keep == 0) {
    if (!round_up) return 0.0;
    *out++ = '1';
  } else {
    for (long long i = 0; i < keep; ++i) *out++ = digits[i];
    if (round_up) {
      char* q = out - 1;
      while (q >= first && *q == '9') *q-- = '0';
      if (q >= first) {
        ++*q;
      } else {
        // 99.9 → 100: shift right to make room for the carried one.
        for (char* r = out; r > first; --r) *r = r[-1];
        *first = '1';
        ++out;
      }
    }
  }
  *out++ = 'e';
  *out++ = '-';
  out = std::to_chars(out, text + sizeof text, decimals).ptr;

  double result = 0.0;
  std::from_chars(text, out, result);
  return result == 0.0 ? 0.0 : result;
}

}  // namespace morva
