#include "core/decimal_rounding.h"

#include "core/shortest_decimal.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace morva {

// Why the fast path gives the exact path's result, whenever it gives one.
//
// Let v be a normal double, |v| in [2^e, 2^(e+1)), and d <= 22 decimals, so
// that p = 10^d is exact. Let y = |v| × p (a real number) and y' = fl(y), the
// double the multiplication gives: |y' − y| <= ulp(y')/2. The exact path
// rounds S, the shortest decimal that reads back as v, which lies within
// ulp(v)/2 of v, so |S × p − y| <= ulp(v) × p / 2. As y' >= 2^e × p (rounding
// is monotonic), ulp(y') >= ulp(v) × p / 2 (up to a factor 1 − 2^-53), and
// so |S × p − y'| < 1.5 ulp(y') + (a few ulp(y') × 2^-52) < 2 ulp(y').
//
// The exact path's result is the double nearest to n / p, where n is S × p
// rounded half away from zero. If y' lies farther than 2 ulp(y') from every
// tie point k + 1/2, then S × p lies on the same side of every tie point as
// y' and is not one itself, so n is simply y' rounded to the nearest
// integer. The test below asks for a distance above y' × 2^-50 >= 4 ulp(y'),
// which also covers the rounding of the distance's own computation: the
// fraction f = y' − floor(y') is exact below 2^50, and f − 1/2 errs by at most
// 2^-54. For y' >= 1 that is below y' × 2^-54, leaving more than 3.75 ulp(y');
// for y' in [1/4, 1) the subtraction is exact (Sterbenz), and below 1/4 the
// distance exceeds 1/4.
//
// Near a tie k + 1/2 (k = floor(y')), with y' < 2^45 and d <= 21, the fast
// path still decides. The rounding interval of v, scaled by p, is narrower
// than 2 ulp(y') <= 2^-7, and y' lies within 8 ulp(y') of the tie (the test
// above failed), so the interval lies within 10 ulp(y') < 0.05 of the tie.
// It holds no integer and no decimal with d + 1 fractional digits but the
// tie's own T = (2k + 1) / (2p); every other decimal in it has more
// fractional digits, and so more significant digits (a power of ten inside it
// would be an integer when scaled, or far below the tie). So S = T exactly
// when T reads back as v. t = (2k + 1) / (2p) is one correctly rounded
// division of exact operands (2k + 1 < 2^46; 2p = 2^(d+1) × 5^d, 5^d < 2^53):
// the double T reads back as. If t = |v|, S is the tie and rounds away from
// zero: n = k + 1. If not, T lies outside the interval on the side of t
// (rounding is monotonic) and S on the other side of the tie: t > |v| gives
// n = k, t < |v| gives n = k + 1.
//
// n < 2^50 and p are exact, so n / p is one correctly rounded IEEE division:
// the same double the exact path's decimal reading gives. When S has at most
// d fractional digits, S × p is the integer n itself and n / p reads back as
// v, so an unchanged value stays bit for bit v. Zeros, subnormals, NaNs and
// infinities, d > 22, and y' >= 2^50 go to the exact path.
std::optional<double> round_to_decimals_fast(double value, std::uint32_t decimals) noexcept {
  if (decimals >= std::size(kExactPowersOfTen)) return std::nullopt;
  const double magnitude = std::fabs(value);
  const double scale = kExactPowersOfTen[decimals];
  const double scaled = magnitude * scale;
  // `!(x >= min)` also sends NaN to the exact path; `scaled < 2^50` infinity.
  if (!(magnitude >= std::numeric_limits<double>::min()) || !(scaled < 0x1p50)) {
    return std::nullopt;
  }
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  double rounded;
  if (std::fabs(fraction - 0.5) > scaled * 0x1p-50) [[likely]] {
    rounded = fraction > 0.5 ? whole + 1.0 : whole;
  } else if (scaled < 0x1p45 && decimals < std::size(kExactPowersOfTen) - 1) {
    // Near the tie whole + 1/2: is the shortest form the tie itself?
    const double tie = (2.0 * whole + 1.0) / (2.0 * scale);
    rounded = tie > magnitude ? whole : whole + 1.0;
  } else {
    return std::nullopt;
  }
  if (rounded == 0.0) return 0.0;  // a zero result is +0.0
  const double result = rounded / scale;
  return std::signbit(value) ? -result : result;
}

double round_to_decimals(double value, std::uint32_t decimals) noexcept {
  if (std::optional<double> fast = round_to_decimals_fast(value, decimals)) [[likely]] {
    return *fast;
  }
  return round_to_decimals_exactly(value, decimals);
}

double round_to_decimals_exactly(double value, std::uint32_t decimals) noexcept {
  if (!std::isfinite(value)) return value;
  if (value == 0.0) return 0.0;  // -0.0 too: a zero result is +0.0

  const ShortestDecimal decimal = shortest_decimal(value);
  const bool negative = decimal.negative;
  const char* digits = decimal.digits;
  const int count = decimal.count;
  const int exponent = decimal.exponent;  // value = d.ddd × 10^exponent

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
