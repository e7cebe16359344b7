// Decimal rounding of doubles, exact on the value's shortest round-trip
// decimal form (the digits Python's repr() shows). Pure C++: no Python.h.
#pragma once

#include <cstdint>
#include <optional>

namespace morva {

// `value` rounded to `decimals` places after the decimal point, ties away from
// zero, computed on the shortest decimal form of `value`:
//   round_to_decimals(2.675, 2)   == 2.68  (the binary value lies below 2.675)
//   round_to_decimals(0.1+0.2, 2) == 0.3
// When `decimals` is at least the number of fractional digits of that form,
// `value` comes back unchanged (bit for bit); NaN and ±inf come back unchanged
// too. A zero result is +0.0, whatever the sign of the input. The result is the double nearest
// to the rounded decimal. Any `decimals` from 0 to 2**32-1 is valid.
double round_to_decimals(double value, std::uint32_t decimals) noexcept;

// The two ways round_to_decimals computes its result, exposed so that tests
// hold them to each other. The exact path works on the shortest decimal
// digits (to_chars, then from_chars); the fast path, on the scaled double,
// answers only where the scaled value lies safely away from a rounding tie
// (the proof is beside it) and is nullopt elsewhere.
double round_to_decimals_exactly(double value, std::uint32_t decimals) noexcept;
std::optional<double> round_to_decimals_fast(double value, std::uint32_t decimals) noexcept;

}  // namespace morva
