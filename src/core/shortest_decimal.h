// The shortest decimal form of a double: the fewest significant digits that
// read back as the same double (the digits Python's repr() shows), as
// std::to_chars gives them. Decimal rounding works on these digits, and the
// pickle format writes a float as them when they are few. Pure C++.
#pragma once

#include <cstdint>

namespace morva {

// Powers of ten that a double holds exactly: 10^0 to 10^22.
inline constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// value = ±d.ddd × 10^exponent, the digits d.ddd being digits[0 .. count).
struct ShortestDecimal {
  bool negative;
  int count;          // 1 to 17
  char digits[17];    // ASCII digits, the first not '0' unless the value is zero
  int exponent;       // the power of ten of the first digit

  // The digits as an integer m, with value = ±m × 10^(exponent - count + 1).
  constexpr std::uint64_t mantissa() const noexcept {
    std::uint64_t m = 0;
    for (int i = 0; i < count; ++i) m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    return m;
  }
  constexpr int last_exponent() const noexcept { return exponent - count + 1; }
};

// The shortest decimal form of a finite `value` (±0.0 is one digit, 0).
ShortestDecimal shortest_decimal(double value) noexcept;

}  // namespace morva
